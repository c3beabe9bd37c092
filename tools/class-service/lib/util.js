'use strict';
const crypto = require('node:crypto');

// An error that becomes a JSON error answer {"error": {code, message, requestId, details}}.
class ServiceError extends Error {
  constructor(status, code, message, details, headers) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
    this.headers = headers || {};
  }
}

const fail = (status, code, message, details, headers) => new ServiceError(status, code, message, details, headers);

function uuid() {
  return crypto.randomUUID();
}

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// The service's clock: the system clock plus an offset that tests may set.
class Clock {
  constructor() {
    this.offsetMs = 0;
  }
  now() {
    return Date.now() + this.offsetMs;
  }
}

// "+08:00" → minutes east of UTC.
function parseUtcOffset(text) {
  const m = /^([+-])(\d{2}):(\d{2})$/.exec(text || '');
  if (!m) throw new Error(`bad UTC offset ${text}; expected e.g. +08:00`);
  const minutes = Number(m[2]) * 60 + Number(m[3]);
  return m[1] === '-' ? -minutes : minutes;
}

// ISO 8601 text in the service's local offset, so the page shows wall-clock time from the text's own digits.
function isoLocal(ms, offsetMinutes) {
  if (ms === null || ms === undefined) return null;
  const shifted = new Date(ms + offsetMinutes * 60000);
  const body = shifted.toISOString().slice(0, 23);
  if (offsetMinutes === 0) return `${body}Z`;
  const sign = offsetMinutes < 0 ? '-' : '+';
  const abs = Math.abs(offsetMinutes);
  const hh = String(Math.floor(abs / 60)).padStart(2, '0');
  const mm = String(abs % 60).padStart(2, '0');
  return `${body}${sign}${hh}:${mm}`;
}

function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

function constantTimeEqual(a, b) {
  const ab = Buffer.from(String(a), 'utf8');
  const bb = Buffer.from(String(b), 'utf8');
  if (ab.length !== bb.length) {
    crypto.timingSafeEqual(ab, ab);
    return false;
  }
  return crypto.timingSafeEqual(ab, bb);
}

// Length in UTF-16 units, as the page measures its inputs.
const unitLength = (s) => String(s).length;
const codePointLength = (s) => Array.from(String(s)).length;

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function text(value) {
  return typeof value === 'string' ? value : '';
}

module.exports = {
  ServiceError,
  fail,
  uuid,
  UUID_RE,
  Clock,
  parseUtcOffset,
  isoLocal,
  sha256Hex,
  constantTimeEqual,
  unitLength,
  codePointLength,
  isPlainObject,
  text,
};
