'use strict';
// Passwords, recovery codes and tokens. Passwords and recovery codes are kept as salted scrypt hashes; bearer
// tokens as SHA-256 digests (they carry 256 bits of randomness, so a plain digest is enough to look them up).
const crypto = require('node:crypto');
const { constantTimeEqual, sha256Hex } = require('./util');

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };

function scrypt(secret, salt) {
  return new Promise((resolve, reject) => {
    crypto.scrypt(
      secret,
      salt,
      SCRYPT.keylen,
      { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p, maxmem: 64 * 1024 * 1024 },
      (err, key) => (err ? reject(err) : resolve(key)),
    );
  });
}

async function hashSecret(secret) {
  const salt = crypto.randomBytes(16);
  const key = await scrypt(String(secret).normalize('NFC'), salt);
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${key.toString('base64')}`;
}

// Always spends the same work, also when there is no stored hash, so timing does not tell whether an account exists.
const DUMMY_SALT = crypto.randomBytes(16);
async function verifySecret(secret, stored) {
  const parts = typeof stored === 'string' ? stored.split('$') : [];
  if (parts.length !== 6 || parts[0] !== 'scrypt') {
    await scrypt(String(secret), DUMMY_SALT);
    return false;
  }
  const salt = Buffer.from(parts[4], 'base64');
  const expected = Buffer.from(parts[5], 'base64');
  const key = await scrypt(String(secret).normalize('NFC'), salt);
  return key.length === expected.length && crypto.timingSafeEqual(key, expected);
}

const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Four groups of four characters from an alphabet without look-alikes (80 bits).
function newRecoveryCode() {
  const bytes = crypto.randomBytes(16);
  let out = '';
  for (let i = 0; i < 16; i += 1) {
    if (i > 0 && i % 4 === 0) out += '-';
    out += CODE_ALPHABET[bytes[i] % CODE_ALPHABET.length];
  }
  return out;
}

// Recovery codes are compared without blanks and hyphens and regardless of letter case.
function normalizeRecoveryCode(code) {
  return String(code || '')
    .replace(/[\s-]/g, '')
    .toUpperCase();
}

function newToken(prefix) {
  return prefix + crypto.randomBytes(32).toString('base64url');
}

const tokenDigest = (token) => sha256Hex(`token:${token}`);

module.exports = {
  hashSecret,
  verifySecret,
  newRecoveryCode,
  normalizeRecoveryCode,
  newToken,
  tokenDigest,
  constantTimeEqual,
};
