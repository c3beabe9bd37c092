'use strict';
// Input rules the service enforces, with the messages it answers.
const { fail, codePointLength, text } = require('./util');

const RESERVED_NUMBERS = new Set([
  'admin',
  'administrator',
  'api',
  'quorlet',
  'classroom',
  'root',
  'support',
  'system',
  'teacher',
]);

function teacherNumberProblem(number) {
  if (typeof number !== 'string' || !/^[A-Za-z0-9_]{4,20}$/.test(number) || !/[A-Za-z]/.test(number)) {
    return '教师号需为 4–20 位字母、数字或下划线，且至少包含一个字母。';
  }
  if (RESERVED_NUMBERS.has(number.toLowerCase())) return '这个教师号不能使用，请换一个。';
  return null;
}

function requireTeacherNumber(number) {
  const problem = teacherNumberProblem(number);
  if (problem) throw fail(400, 'TEACHER_NUMBER_INVALID', problem);
  return number;
}

function requirePassword(password, code = 'PASSWORD_INVALID') {
  const p = text(password);
  const n = codePointLength(p);
  if (n < 8 || n > 128 || !/[A-Za-z]/.test(p) || !/[0-9]/.test(p)) {
    throw fail(400, code, '密码需为 8–128 位，且同时包含字母和数字。');
  }
  return p;
}

function requireName(value, max, emptyMessage, longMessage, code = 'INVALID_INPUT') {
  const v = text(value).trim();
  if (!v) throw fail(400, code, emptyMessage);
  if (codePointLength(v) > max) throw fail(400, code, longMessage);
  return v;
}

function optionalText(value, max, message, code = 'INVALID_INPUT') {
  const v = text(value).trim();
  if (codePointLength(v) > max) throw fail(400, code, message);
  return v;
}

function requireClassName(value) {
  return requireName(value, 30, '请填写班级名称。', '班级名称不能超过 30 个字。', 'CLASS_NAME_INVALID');
}

function requireJoinPassword(value) {
  const v = text(value);
  if (codePointLength(v) < 6 || codePointLength(v) > 128)
    throw fail(400, 'JOIN_PASSWORD_INVALID', '加入密码至少需要 6 位。');
  return v;
}

function requireAdminPassword(value) {
  const v = text(value);
  if (codePointLength(v) < 8 || codePointLength(v) > 128)
    throw fail(400, 'ADMIN_PASSWORD_INVALID', '管理密码至少需要 8 位。');
  return v;
}

// Failed password checks per subject: after 10 within 10 minutes the subject is refused for a while with 429.
class AttemptLimiter {
  constructor(clock, { max = 10, windowMs = 10 * 60 * 1000 } = {}) {
    this.clock = clock;
    this.max = max;
    this.windowMs = windowMs;
    this.failures = new Map();
  }

  check(subject) {
    const now = this.clock.now();
    const list = (this.failures.get(subject) || []).filter((t) => now - t < this.windowMs);
    this.failures.set(subject, list);
    if (list.length >= this.max) {
      const wait = Math.max(1, Math.ceil((list[0] + this.windowMs - now) / 1000));
      throw fail(
        429,
        'TOO_MANY_ATTEMPTS',
        '尝试次数过多，请稍后再试。',
        { retryAfterSeconds: wait },
        { 'retry-after': String(wait) },
      );
    }
  }

  failed(subject) {
    const list = this.failures.get(subject) || [];
    list.push(this.clock.now());
    this.failures.set(subject, list);
  }

  succeeded(subject) {
    this.failures.delete(subject);
  }
}

module.exports = {
  teacherNumberProblem,
  requireTeacherNumber,
  requirePassword,
  requireName,
  optionalText,
  requireClassName,
  requireJoinPassword,
  requireAdminPassword,
  AttemptLimiter,
};
