'use strict';
// Idempotency-Key replay. Scope: (principal or "anon", method, path, key). Only answers of requests that were
// really carried out are kept: never a 401, 408, 429 or 5xx, so a retry after those runs again. The same key
// with a different request body is refused; a key whose first request is still running is answered 409.
const crypto = require('node:crypto');
const { fail } = require('./util');

const KEY_RE = /^[A-Za-z0-9-]{1,80}$/;
const KEEP_MS = 24 * 3600 * 1000;
const KEEP_MAX = 10000;

function fingerprint(parts) {
  return crypto.createHash('sha256').update(JSON.stringify(parts)).digest('hex');
}

function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) out[k] = canonical(value[k]);
    return out;
  }
  return value;
}

class IdempotencyStore {
  constructor(clock) {
    this.clock = clock;
    this.entries = new Map();
  }

  static validKey(key) {
    return KEY_RE.test(key);
  }

  static storable(status) {
    return status < 500 && status !== 401 && status !== 408 && status !== 429;
  }

  scope(principal, method, path, key) {
    return JSON.stringify([principal || 'anon', method, path, key]);
  }

  prune() {
    const cutoff = this.clock.now() - KEEP_MS;
    for (const [k, v] of this.entries) {
      if (this.entries.size <= KEEP_MAX && v.storedAt >= cutoff) break;
      if (!v.pending) this.entries.delete(k);
    }
  }

  // → {replay: answer} or {begin: token}
  begin(scope, print) {
    const entry = this.entries.get(scope);
    if (entry) {
      if (entry.pending) {
        throw fail(
          409,
          'IDEMPOTENCY_KEY_IN_USE',
          '相同的请求正在处理中，请稍后再试。',
          { retryAfterSeconds: 1 },
          { 'retry-after': '1' },
        );
      }
      if (entry.fingerprint !== print) {
        throw fail(422, 'IDEMPOTENCY_KEY_REUSED', '这个请求编号已用于另一项内容不同的操作，请重新提交。');
      }
      return { replay: entry };
    }
    this.entries.set(scope, { pending: true, fingerprint: print, storedAt: this.clock.now() });
    return { begin: true };
  }

  finish(scope, answer) {
    const entry = this.entries.get(scope);
    this.entries.delete(scope);
    if (entry && answer && IdempotencyStore.storable(answer.status)) {
      this.entries.set(scope, { ...answer, fingerprint: entry.fingerprint, storedAt: this.clock.now() });
      this.prune();
    }
  }
}

module.exports = { IdempotencyStore, fingerprint, canonical };
