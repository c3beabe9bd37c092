'use strict';
// The service's own certificate authority and its 127.0.0.1 certificate, made with the openssl command line on
// first start and kept in the state folder. Clients trust ca.pem and nothing else.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');

const CA_DAYS = '3650';
const SERVER_DAYS = '397';
const RENEW_BEFORE_MS = 30 * 24 * 3600 * 1000;

function writeFileAtomic(file, data, mode = 0o644) {
  const tmp = `${file}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`;
  const fd = fs.openSync(tmp, 'w', mode);
  try {
    fs.writeFileSync(fd, data);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
  try {
    const dir = fs.openSync(path.dirname(file), 'r');
    try {
      fs.fsyncSync(dir);
    } finally {
      fs.closeSync(dir);
    }
  } catch {
    /* folder sync is best effort */
  }
}

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
}

function certificateUsable(certPem, caPem) {
  try {
    const cert = new crypto.X509Certificate(certPem);
    const ca = new crypto.X509Certificate(caPem);
    if (!cert.checkIssued(ca) || !cert.verify(ca.publicKey)) return false;
    if (!cert.checkIP('127.0.0.1')) return false;
    return Date.parse(cert.validTo) - Date.now() > RENEW_BEFORE_MS;
  } catch {
    return false;
  }
}

// Returns {key, cert, ca, caFile}; generates whatever is missing or stale.
function ensureTlsMaterial(stateDir) {
  fs.mkdirSync(stateDir, { recursive: true });
  const caFile = path.join(stateDir, 'ca.pem');
  const caKeyFile = path.join(stateDir, 'ca-key.pem');
  const keyFile = path.join(stateDir, 'server-key.pem');
  const certFile = path.join(stateDir, 'server.pem');
  const work = fs.mkdtempSync(path.join(stateDir, '.tls-'));
  try {
    let caPem = fs.existsSync(caFile) && fs.existsSync(caKeyFile) ? fs.readFileSync(caFile, 'utf8') : null;
    if (caPem) {
      try {
        const ca = new crypto.X509Certificate(caPem);
        if (!ca.ca || Date.parse(ca.validTo) - Date.now() < RENEW_BEFORE_MS) caPem = null;
      } catch {
        caPem = null;
      }
    }
    if (!caPem) {
      openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'ca-key.pem'], work);
      const suffix = crypto.randomBytes(4).toString('hex');
      openssl(
        [
          'req',
          '-x509',
          '-new',
          '-key',
          'ca-key.pem',
          '-sha256',
          '-days',
          CA_DAYS,
          '-subj',
          `/CN=Vellora local class service CA ${suffix}`,
          '-addext',
          'basicConstraints=critical,CA:TRUE,pathlen:0',
          '-addext',
          'keyUsage=critical,keyCertSign,cRLSign',
          '-out',
          'ca.pem',
        ],
        work,
      );
      writeFileAtomic(caKeyFile, fs.readFileSync(path.join(work, 'ca-key.pem')), 0o600);
      caPem = fs.readFileSync(path.join(work, 'ca.pem'), 'utf8');
      writeFileAtomic(caFile, caPem);
      try {
        fs.unlinkSync(certFile);
      } catch {
        /* absent */
      }
    }
    const haveServer =
      fs.existsSync(keyFile) && fs.existsSync(certFile) && certificateUsable(fs.readFileSync(certFile, 'utf8'), caPem);
    if (!haveServer) {
      openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'server-key.pem'], work);
      openssl(['req', '-new', '-key', 'server-key.pem', '-subj', '/CN=127.0.0.1', '-out', 'server.csr'], work);
      fs.writeFileSync(
        path.join(work, 'server.ext'),
        [
          'basicConstraints=critical,CA:FALSE',
          'keyUsage=critical,digitalSignature,keyEncipherment',
          'extendedKeyUsage=serverAuth',
          'subjectAltName=IP:127.0.0.1,DNS:localhost',
          'subjectKeyIdentifier=hash',
          'authorityKeyIdentifier=keyid:always',
          '',
        ].join('\n'),
      );
      openssl(
        [
          'x509',
          '-req',
          '-in',
          'server.csr',
          '-CA',
          caFile,
          '-CAkey',
          caKeyFile,
          '-CAcreateserial',
          '-CAserial',
          path.join(work, 'ca.srl'),
          '-sha256',
          '-days',
          SERVER_DAYS,
          '-extfile',
          'server.ext',
          '-out',
          'server.pem',
        ],
        work,
      );
      writeFileAtomic(keyFile, fs.readFileSync(path.join(work, 'server-key.pem')), 0o600);
      writeFileAtomic(certFile, fs.readFileSync(path.join(work, 'server.pem')));
    }
    const cert = fs.readFileSync(certFile);
    const spki = crypto.createPublicKey(cert).export({ type: 'spki', format: 'der' });
    return {
      key: fs.readFileSync(keyFile),
      cert,
      // For browsers that are told to accept exactly this certificate's key.
      spkiSha256: crypto.createHash('sha256').update(spki).digest('base64'),
      ca: caPem,
      caFile,
      certFile,
    };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { ensureTlsMaterial, writeFileAtomic };
