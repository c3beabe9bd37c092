'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, uuid, ACCESS_PREFIX, REFRESH_PREFIX, DEVICE_PREFIX } = require('../support/service');

const device = () => ({ deviceId: uuid(), deviceName: '办公室电脑', platform: 'windows' });
const byteLength = (s) => Buffer.byteLength(s, 'utf8');

async function registered(s, teacherNumber = 'teacher_z') {
  const r = await s.api('POST', '/auth/register', {
    key: uuid(),
    body: { teacherNumber, password: 'secret123', displayName: '孙老师', defaultSubject: '英语', ...device() },
  });
  assert.equal(r.status, 201);
  return r.body;
}

test('tokens carry the configured prefixes and the lengths the client accepts', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  assert.ok(reg.session.accessToken.startsWith(ACCESS_PREFIX));
  assert.ok(reg.session.refreshToken.startsWith(REFRESH_PREFIX));
  assert.ok(byteLength(reg.session.refreshToken) >= 20 && byteLength(reg.session.refreshToken) <= 256);
  assert.ok(Date.parse(reg.session.accessExpiresAt) - Date.now() > 5 * 60 * 1000);
  assert.match(reg.session.accessExpiresAt, /\+08:00$/);
  assert.match(reg.recoveryCode, /^[A-Z2-9]{4}(-[A-Z2-9]{4}){3}$/);
  assert.deepEqual(Object.keys(reg.teacher).sort(), ['defaultSubject', 'displayName', 'id', 'teacherNumber']);
  const room = await s.api('POST', '/classrooms', {
    key: uuid(),
    body: { deviceId: uuid(), className: '一班', joinPassword: 'join123', adminPassword: 'admin1234' },
  });
  assert.ok(room.body.token.startsWith(DEVICE_PREFIX));
  assert.ok(byteLength(room.body.token) >= 20 && byteLength(room.body.token) <= 256);
  assert.match(room.body.class.number, /^\d{6}$/);
});

test('refresh rotates the refresh token; the old one is refused and its replay ends the session', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  const refresh = (refreshToken) => s.api('POST', '/auth/refresh', { body: { refreshToken } });

  const r1 = await refresh(reg.session.refreshToken);
  assert.equal(r1.status, 200);
  assert.ok(r1.body.session.refreshToken.startsWith(REFRESH_PREFIX));
  assert.notEqual(r1.body.session.refreshToken, reg.session.refreshToken);
  assert.ok(r1.body.session.accessToken.startsWith(ACCESS_PREFIX));
  assert.notEqual(r1.body.session.accessToken, reg.session.accessToken);
  const me = await s.api('GET', '/teacher/me', { token: r1.body.session.accessToken });
  assert.equal(me.status, 200);

  const r2 = await refresh(r1.body.session.refreshToken);
  assert.equal(r2.status, 200);

  // Replaying a token that was already exchanged ends the session: the newest token stops working too.
  const replay = await refresh(reg.session.refreshToken);
  assert.equal(replay.status, 401);
  assert.equal((await refresh(r2.body.session.refreshToken)).status, 401);
  assert.equal((await s.api('GET', '/teacher/me', { token: r2.body.session.accessToken })).status, 401);

  for (const bad of ['', 'vtr_unknown-token-unknown-token', undefined]) {
    assert.equal((await refresh(bad)).status, 401);
  }
});

test('sign-out ends the session; an expired access token is refused until a refresh', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  assert.equal((await s.api('GET', '/teacher/me', { token: reg.session.accessToken })).status, 200);
  await s.control('POST', '/expire-tokens', { kind: 'access' });
  const expired = await s.api('GET', '/teacher/me', { token: reg.session.accessToken });
  assert.equal(expired.status, 401);
  assert.equal(expired.body.error.code, 'UNAUTHORIZED');
  const fresh = await s.api('POST', '/auth/refresh', { body: { refreshToken: reg.session.refreshToken } });
  assert.equal((await s.api('GET', '/teacher/me', { token: fresh.body.session.accessToken })).status, 200);
  const out = await s.api('POST', '/auth/logout', { body: { refreshToken: fresh.body.session.refreshToken } });
  assert.deepEqual(out.body, { status: 'signed_out' });
  assert.equal(
    (await s.api('POST', '/auth/refresh', { body: { refreshToken: fresh.body.session.refreshToken } })).status,
    401,
  );
});

test('the clock offset moves token expiry', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  await s.control('PUT', '/clock', { offsetMs: 16 * 60 * 1000 });
  assert.equal((await s.api('GET', '/teacher/me', { token: reg.session.accessToken })).status, 401);
  await s.control('PUT', '/clock', { offsetMs: 0 });
  assert.equal((await s.api('GET', '/teacher/me', { token: reg.session.accessToken })).status, 200);
});

test('recovery resets the password, replaces the code and signs out every other computer', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  const other = await s.api('POST', '/auth/password/login', {
    body: { teacherNumber: 'teacher_z', password: 'secret123', ...device() },
  });
  assert.equal(other.status, 200);
  const recovered = await s.api('POST', '/auth/recovery', {
    key: uuid(),
    body: {
      teacherNumber: 'teacher_z',
      recoveryCode: ` ${reg.recoveryCode.toLowerCase()} `,
      newPassword: 'better456',
      ...device(),
    },
  });
  assert.equal(recovered.status, 200);
  assert.notEqual(recovered.body.recoveryCode, reg.recoveryCode);
  assert.equal(
    (await s.api('POST', '/auth/refresh', { body: { refreshToken: other.body.session.refreshToken } })).status,
    401,
  );
  const again = await s.api('POST', '/auth/recovery', {
    key: uuid(),
    body: { teacherNumber: 'teacher_z', recoveryCode: reg.recoveryCode, newPassword: 'better789', ...device() },
  });
  assert.equal(again.status, 403);
  const login = (password) =>
    s.api('POST', '/auth/password/login', { body: { teacherNumber: 'teacher_z', password, ...device() } });
  assert.equal((await login('secret123')).status, 401);
  assert.equal((await login('better456')).status, 200);
});

test('teacher numbers: format, reserved words and case-insensitive uniqueness', async (t) => {
  const s = await startService(t);
  await registered(s, 'Teacher_Z');
  const check = async (teacherNumber) =>
    (await s.api('POST', '/auth/teacher-number/check', { body: { teacherNumber } })).body.available;
  assert.equal(await check('teacher_z'), false);
  assert.equal(await check('ROOT'), false);
  assert.equal(await check('1234'), false);
  assert.equal(await check('abc'), false);
  assert.equal(await check('new_one1'), true);
  const dup = await s.api('POST', '/auth/register', {
    key: uuid(),
    body: { teacherNumber: 'TEACHER_z', password: 'secret123', displayName: '甲', defaultSubject: '', ...device() },
  });
  assert.equal(dup.status, 409);
  const weak = await s.api('POST', '/auth/register', {
    key: uuid(),
    body: { teacherNumber: 'weak_one', password: 'onlyletters', displayName: '甲', defaultSubject: '', ...device() },
  });
  assert.equal(weak.status, 400);
});

test('at most five devices: a sixth sign-in signs out the device seen least recently', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  const logins = [];
  const computers = [];
  for (let i = 0; i < 5; i += 1) {
    computers.push(device());
    const r = await s.api('POST', '/auth/password/login', {
      body: { teacherNumber: 'teacher_z', password: 'secret123', ...computers[i] },
    });
    assert.equal(r.status, 200);
    logins.push(r.body.session);
  }
  // The registering device was seen first, so it made room for the sixth.
  assert.equal(
    (await s.api('POST', '/auth/refresh', { body: { refreshToken: reg.session.refreshToken } })).status,
    401,
  );
  const list = await s.api('GET', '/account/devices', { token: logins[4].accessToken });
  assert.equal(list.body.devices.length, 5);
  assert.equal(list.body.devices.filter((d) => d.current).length, 1);
  // Signing in again on a known device replaces its session instead of adding a device.
  const again = await s.api('POST', '/auth/password/login', {
    body: { teacherNumber: 'teacher_z', password: 'secret123', ...computers[0] },
  });
  assert.equal(again.status, 200);
  assert.equal(again.body.session.deviceId, logins[0].deviceId);
  assert.equal((await s.api('GET', '/teacher/me', { token: logins[0].accessToken })).status, 401);
  assert.equal((await s.api('GET', '/teacher/me', { token: logins[1].accessToken })).status, 200);
  assert.equal(
    (await s.api('GET', '/account/devices', { token: again.body.session.accessToken })).body.devices.length,
    5,
  );
});

test('a password change keeps the current session and signs out the others', async (t) => {
  const s = await startService(t);
  const reg = await registered(s);
  const other = await s.api('POST', '/auth/password/login', {
    body: { teacherNumber: 'teacher_z', password: 'secret123', ...device() },
  });
  const token = reg.session.accessToken;
  const wrong = await s.api('POST', '/account/password/change', {
    token,
    body: { currentPassword: 'nope', newPassword: 'better456' },
  });
  assert.equal(wrong.status, 403);
  assert.equal(wrong.body.error.code, 'CURRENT_PASSWORD_INCORRECT');
  const weak = await s.api('POST', '/account/password/change', {
    token,
    body: { currentPassword: 'secret123', newPassword: 'short' },
  });
  assert.equal(weak.status, 400);
  const ok = await s.api('POST', '/account/password/change', {
    token,
    body: { currentPassword: 'secret123', newPassword: 'better456' },
  });
  assert.equal(ok.status, 200);
  assert.equal((await s.api('GET', '/teacher/me', { token })).status, 200);
  assert.equal((await s.api('GET', '/teacher/me', { token: other.body.session.accessToken })).status, 401);
  const rotated = await s.api('POST', '/account/recovery-code/rotate', {
    token,
    body: { currentPassword: 'better456' },
  });
  assert.match(rotated.body.recoveryCode, /^[A-Z2-9]{4}(-[A-Z2-9]{4}){3}$/);
  const oldCode = await s.api('POST', '/auth/recovery', {
    key: uuid(),
    body: { teacherNumber: 'teacher_z', recoveryCode: reg.recoveryCode, newPassword: 'again789x', ...device() },
  });
  assert.equal(oldCode.status, 403, 'the old recovery code stopped working');
});
