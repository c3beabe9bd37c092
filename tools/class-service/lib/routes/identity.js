'use strict';
// Sign-in, registration, recovery, refresh and sign-out of teachers; creation and recovery of classes.
const crypto = require('node:crypto');
const { fail, uuid, text, isPlainObject, constantTimeEqual } = require('../util');
const {
  hashSecret,
  verifySecret,
  newRecoveryCode,
  normalizeRecoveryCode,
  newToken,
  tokenDigest,
} = require('../secrets');
const rules = require('../rules');

const DEVICE_LIMIT = 5;
const REFRESH_LIFETIME_MS = 30 * 24 * 3600 * 1000;

function register(svc) {
  const { router, store, views } = svc;
  const limiter = new rules.AttemptLimiter(svc.clock);
  svc.attempts = limiter;

  const findTeacherByNumber = (number) => {
    const key = String(number || '').toLowerCase();
    return Object.values(store.state.teachers).find((t) => !t.deletedAt && t.numberKey === key) || null;
  };
  svc.findTeacherByNumber = findTeacherByNumber;

  svc.revokeSession = (sessionId) => {
    if (!store.state.sessions[sessionId]) return;
    delete store.state.sessions[sessionId];
    svc.endTeacherStreams((s) => s.sessionId === sessionId);
    store.changed();
  };

  svc.revokeDevice = (deviceRecordId) => {
    for (const s of Object.values(store.state.sessions))
      if (s.deviceRecordId === deviceRecordId) svc.revokeSession(s.id);
    delete store.state.devices[deviceRecordId];
    store.changed();
  };

  // A new session on the caller's device; one session per device, at most DEVICE_LIMIT devices per account
  // (the device seen least recently makes room).
  svc.openSession = (teacher, body) => {
    const now = store.now();
    const clientDeviceId = text(body.deviceId).slice(0, 200);
    const deviceName = text(body.deviceName).trim().slice(0, 80) || '未命名电脑';
    let device = Object.values(store.state.devices).find(
      (d) => d.teacherId === teacher.id && clientDeviceId && d.clientDeviceId === clientDeviceId,
    );
    if (!device) {
      const mine = Object.values(store.state.devices)
        .filter((d) => d.teacherId === teacher.id)
        .sort((a, b) => a.lastSeenAt - b.lastSeenAt);
      while (mine.length >= DEVICE_LIMIT) svc.revokeDevice(mine.shift().id);
      device = {
        id: uuid(),
        teacherId: teacher.id,
        clientDeviceId,
        name: deviceName,
        platform: text(body.platform),
        trustedAt: now,
        lastSeenAt: now,
      };
      store.state.devices[device.id] = device;
    } else {
      device.lastSeenAt = now;
      device.platform = text(body.platform) || device.platform;
    }
    for (const s of Object.values(store.state.sessions)) if (s.deviceRecordId === device.id) svc.revokeSession(s.id);
    const refreshToken = newToken(svc.prefixes.refresh);
    const session = {
      id: uuid(),
      teacherId: teacher.id,
      deviceRecordId: device.id,
      refreshDigest: tokenDigest(refreshToken),
      retiredRefreshDigests: [],
      accessTokens: [],
      createdAt: now,
      refreshExpiresAt: now + REFRESH_LIFETIME_MS,
    };
    store.state.sessions[session.id] = session;
    const access = svc.issueAccessToken(session);
    store.changed();
    return sessionAnswer(session, access, refreshToken);
  };

  const sessionAnswer = (session, access, refreshToken) => ({
    accessToken: access.token,
    refreshToken,
    accessExpiresAt: svc.iso(access.expiresAt),
    refreshExpiresAt: svc.iso(session.refreshExpiresAt),
    tokenType: 'Bearer',
    sessionId: session.id,
    deviceId: session.deviceRecordId,
  });

  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  router.add('GET', '/health/live', () => ({ body: { status: 'ok' } }));

  router.add('POST', '/auth/teacher-number/check', { notIdempotent: true }, (ctx) => {
    const number = text(body(ctx).teacherNumber).trim();
    const available = rules.teacherNumberProblem(number) === null && !findTeacherByNumber(number);
    return { body: { available } };
  });

  router.add('POST', '/auth/register', async (ctx) => {
    const b = body(ctx);
    const teacherNumber = rules.requireTeacherNumber(text(b.teacherNumber).trim());
    const password = rules.requirePassword(b.password);
    const displayName = rules.requireName(
      b.displayName,
      30,
      '请填写姓名。',
      '姓名不能超过 30 个字。',
      'DISPLAY_NAME_INVALID',
    );
    const defaultSubject = rules.optionalText(b.defaultSubject, 20, '学科名称不能超过 20 个字。', 'SUBJECT_INVALID');
    if (findTeacherByNumber(teacherNumber))
      throw fail(409, 'TEACHER_NUMBER_TAKEN', '这个教师号已被注册，请换一个或直接登录。');
    const recoveryCode = newRecoveryCode();
    const [passwordHash, recoveryHash] = await Promise.all([
      hashSecret(password),
      hashSecret(normalizeRecoveryCode(recoveryCode)),
    ]);
    if (findTeacherByNumber(teacherNumber))
      throw fail(409, 'TEACHER_NUMBER_TAKEN', '这个教师号已被注册，请换一个或直接登录。');
    const teacher = {
      id: uuid(),
      teacherNumber,
      numberKey: teacherNumber.toLowerCase(),
      displayName,
      defaultSubject,
      passwordHash,
      recoveryHash,
      createdAt: store.now(),
      deletedAt: null,
    };
    store.state.teachers[teacher.id] = teacher;
    const session = svc.openSession(teacher, b);
    return { status: 201, body: { session, teacher: views.teacher(teacher), recoveryCode } };
  });

  router.add('POST', '/auth/password/login', { notIdempotent: true }, async (ctx) => {
    const b = body(ctx);
    const number = text(b.teacherNumber).trim();
    const subject = `login:${number.toLowerCase()}`;
    limiter.check(subject);
    const teacher = findTeacherByNumber(number);
    const ok = await verifySecret(text(b.password), teacher ? teacher.passwordHash : null);
    if (!teacher || !ok) {
      limiter.failed(subject);
      throw fail(401, 'INVALID_CREDENTIALS', '教师号或密码不正确。');
    }
    limiter.succeeded(subject);
    return { body: { session: svc.openSession(teacher, b), teacher: views.teacher(teacher) } };
  });

  router.add('POST', '/auth/recovery', async (ctx) => {
    const b = body(ctx);
    const number = text(b.teacherNumber).trim();
    const subject = `recovery:${number.toLowerCase()}`;
    limiter.check(subject);
    const newPassword = rules.requirePassword(b.newPassword);
    const teacher = findTeacherByNumber(number);
    const ok = await verifySecret(normalizeRecoveryCode(b.recoveryCode), teacher ? teacher.recoveryHash : null);
    if (!teacher || !ok) {
      limiter.failed(subject);
      throw fail(403, 'RECOVERY_CODE_INCORRECT', '教师号或恢复码不正确。');
    }
    limiter.succeeded(subject);
    const recoveryCode = newRecoveryCode();
    [teacher.passwordHash, teacher.recoveryHash] = await Promise.all([
      hashSecret(newPassword),
      hashSecret(normalizeRecoveryCode(recoveryCode)),
    ]);
    // Every computer signed in to the account is signed out.
    for (const s of Object.values(store.state.sessions)) if (s.teacherId === teacher.id) svc.revokeSession(s.id);
    const session = svc.openSession(teacher, b);
    return { body: { session, teacher: views.teacher(teacher), recoveryCode } };
  });

  router.add('POST', '/auth/refresh', { notIdempotent: true }, (ctx) => {
    const token = text(body(ctx).refreshToken);
    const digest = tokenDigest(token);
    const now = store.now();
    for (const session of Object.values(store.state.sessions)) {
      if (session.refreshDigest === digest) {
        if (session.refreshExpiresAt <= now || !store.teacher(session.teacherId)) break;
        const refreshToken = newToken(svc.prefixes.refresh);
        session.retiredRefreshDigests = [...session.retiredRefreshDigests, session.refreshDigest].slice(-20);
        session.refreshDigest = tokenDigest(refreshToken);
        session.refreshExpiresAt = now + REFRESH_LIFETIME_MS;
        const device = store.state.devices[session.deviceRecordId];
        if (device) device.lastSeenAt = now;
        const access = svc.issueAccessToken(session);
        store.changed();
        return { body: { session: sessionAnswer(session, access, refreshToken) } };
      }
      if (session.retiredRefreshDigests.includes(digest)) {
        // A refresh token that was already exchanged: someone replays it, so the session ends.
        svc.revokeSession(session.id);
        throw fail(401, 'REFRESH_TOKEN_REUSED', '教师账号登录已失效，请重新登录。');
      }
    }
    throw fail(401, 'UNAUTHORIZED', '教师账号登录已失效，请重新登录。');
  });

  router.add('POST', '/auth/logout', { notIdempotent: true }, (ctx) => {
    const digest = tokenDigest(text(body(ctx).refreshToken));
    const session = Object.values(store.state.sessions).find((s) => s.refreshDigest === digest);
    if (session) svc.revokeSession(session.id);
    return { body: { status: 'signed_out' } };
  });

  // ---- classes ----------------------------------------------------------------------------------------------

  const newClassNumber = () => {
    for (let i = 0; i < 1000; i += 1) {
      const n = String(100000 + crypto.randomInt(900000));
      if (!Object.values(store.state.classes).some((c) => c.number === n)) return n;
    }
    throw fail(503, 'CLASS_NUMBERS_EXHAUSTED', '暂时无法创建班级，请稍后重试。');
  };

  svc.issueDeviceToken = (klass) => {
    const token = newToken(svc.prefixes.device);
    klass.deviceTokenDigest = tokenDigest(token);
    klass.deviceTokenIssuedAt = store.now();
    return token;
  };

  svc.createClass = async ({ name, joinPassword, adminPassword, deviceId }) => {
    const recoveryCode = newRecoveryCode();
    const [joinPasswordHash, adminPasswordHash] = await Promise.all([
      hashSecret(joinPassword),
      hashSecret(adminPassword),
    ]);
    const now = store.now();
    const klass = {
      id: uuid(),
      name,
      number: newClassNumber(),
      createdAt: now,
      joinPasswordHash,
      adminPasswordHash,
      // Kept as is: the class's administrator can ask to see it again.
      recoveryCode,
      deviceId: text(deviceId).slice(0, 200),
      deviceTokenDigest: null,
      deviceTokenIssuedAt: null,
      roster: { revision: 0, students: [], updatedAt: null, updatedBy: null },
      history: [],
      eventsTrimmedThrough: 0,
    };
    store.state.classes[klass.id] = klass;
    const token = svc.issueDeviceToken(klass);
    store.emitClassEvent(klass.id, 'class.created', { classId: klass.id });
    return { klass, token, recoveryCode };
  };

  router.add('POST', '/classrooms', async (ctx) => {
    const b = body(ctx);
    const name = rules.requireClassName(b.className);
    const joinPassword = rules.requireJoinPassword(b.joinPassword);
    const adminPassword = rules.requireAdminPassword(b.adminPassword);
    const { klass, token, recoveryCode } = await svc.createClass({
      name,
      joinPassword,
      adminPassword,
      deviceId: b.deviceId,
    });
    return { status: 201, body: { token, class: views.classRecord(klass), recoveryCode } };
  });

  router.add('POST', '/classrooms/recover', async (ctx) => {
    const b = body(ctx);
    const number = text(b.classNumber).replace(/\s+/g, '');
    const subject = `class-recover:${number}`;
    limiter.check(subject);
    const klass = Object.values(store.state.classes).find((c) => c.number === number);
    if (!klass) {
      limiter.failed(subject);
      throw fail(404, 'CLASS_NOT_FOUND', '没有找到这个班级，请检查班级编号。');
    }
    const adminOk = await verifySecret(text(b.adminPassword), klass.adminPasswordHash);
    const given = normalizeRecoveryCode(b.recoveryCode);
    const codeOk = given !== '' && constantTimeEqual(given, normalizeRecoveryCode(klass.recoveryCode));
    if (!adminOk || !codeOk) {
      limiter.failed(subject);
      throw fail(
        403,
        adminOk ? 'RECOVERY_CODE_INCORRECT' : 'ADMIN_PASSWORD_INCORRECT',
        adminOk ? '班级恢复码不正确。' : '管理密码不正确，请重新输入。',
      );
    }
    limiter.succeeded(subject);
    // The classroom computer that held the class until now loses its token.
    const token = svc.issueDeviceToken(klass);
    klass.deviceId = text(b.deviceId).slice(0, 200);
    svc.endClassroomWaits(klass.id);
    store.emitClassEvent(klass.id, 'class.recovered', { classId: klass.id });
    return { body: { token, class: views.classRecord(klass) } };
  });
}

module.exports = { register };
