'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');
const { buildPptx } = require('../lib/pptx');

const registration = (teacherNumber) => ({
  teacherNumber,
  password: 'secret123',
  displayName: '周老师',
  defaultSubject: '语文',
  deviceId: uuid(),
  deviceName: 'PC',
  platform: 'windows',
});

test('a resubmitted form with the same key repeats the stored answer and creates nothing new', async (t) => {
  const s = await startService(t);
  const cases = [
    ['/auth/register', registration('teacher_r'), 201],
    ['/classrooms', { deviceId: uuid(), className: '一班', joinPassword: 'join123', adminPassword: 'admin1234' }, 201],
  ];
  for (const [path, body, status] of cases) {
    const key = uuid();
    const first = await s.api('POST', path, { key, body });
    const second = await s.api('POST', path, { key, body });
    assert.equal(first.status, status, path);
    assert.equal(second.status, status, path);
    assert.deepEqual(second.body, first.body, path);
    assert.equal(second.headers['idempotent-replayed'], 'true', path);
    assert.notEqual(second.headers['x-request-id'], first.headers['x-request-id'], path);
  }
  const state = (await s.control('GET', '/state')).body;
  assert.equal(state.teachers.length, 1);
  assert.equal(state.classes.length, 1);

  // Without the key the same form registers again (and is refused: the number is taken).
  const third = await s.api('POST', '/auth/register', { key: uuid(), body: cases[0][1] });
  assert.equal(third.status, 409);
  assert.equal(third.body.error.code, 'TEACHER_NUMBER_TAKEN');
});

test('the same key with a different body is refused; the scope includes the principal and the path', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const key = uuid();
  const first = await s.api('PATCH', '/teacher/me', {
    token: w.access,
    key,
    body: { displayName: '甲', defaultSubject: '数学' },
  });
  assert.equal(first.status, 200);
  const other = await s.api('PATCH', '/teacher/me', {
    token: w.access,
    key,
    body: { displayName: '乙', defaultSubject: '数学' },
  });
  assert.equal(other.status, 422);
  assert.equal(other.body.error.code, 'IDEMPOTENCY_KEY_REUSED');
  // The refusal does not replace what the key stands for.
  const original = await s.api('PATCH', '/teacher/me', {
    token: w.access,
    key,
    body: { displayName: '甲', defaultSubject: '数学' },
  });
  assert.equal(original.status, 200);
  assert.deepEqual(original.body, first.body);
  // The same key on another path is another request.
  const elsewhere = await s.api('POST', '/auth/register', { key, body: registration('teacher_q') });
  assert.equal(elsewhere.status, 201);
  const me = await s.api('GET', '/teacher/me', { token: w.access });
  assert.equal(me.body.teacher.displayName, '甲');
});

test('a 401 is never stored: the retry with a fresh token and the same key is carried out', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const key = uuid();
  const body = { expectedRevision: 0, students: [{ name: '王五' }], label: '添加学生：王五' };
  await s.control('POST', '/expire-tokens', { kind: 'access' });
  const denied = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, { token: w.access, key, body });
  assert.equal(denied.status, 401);
  const refreshed = await s.api('POST', '/auth/refresh', { body: { refreshToken: w.refresh } });
  assert.equal(refreshed.status, 200);
  const retry = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: refreshed.body.session.accessToken,
    key,
    body,
  });
  assert.equal(retry.status, 200);
  assert.equal(retry.body.roster.revision, 1);
  assert.equal(retry.headers['idempotent-replayed'], undefined);
});

test('injected 503 and 429 answers are not stored either', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  for (const status of [503, 429]) {
    await s.control('POST', '/faults', { method: 'PUT', path: '/teacher/classes/*/roster', status, retryAfter: 2 });
  }
  const key = uuid();
  const body = { expectedRevision: 0, students: [], label: '清空班级名单' };
  const a = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, { token: w.access, key, body });
  const b = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, { token: w.access, key, body });
  const c = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, { token: w.access, key, body });
  assert.deepEqual([a.status, b.status, c.status], [503, 429, 200]);
  assert.equal(a.headers['retry-after'], '2');
});

test('an upload resent with a new multipart boundary is the same upload', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const key = uuid();
  const data = buildPptx({ title: 'x' });
  const first = await upload(s, w.access, [w.klass.id], { key, data });
  const second = await upload(s, w.access, [w.klass.id], { key, data });
  assert.equal(first.res.status, 201);
  assert.deepEqual(second.res.body, first.res.body);
  const list = await s.api('GET', `/teacher/classes/${w.klass.id}/courseware`, { token: w.access });
  assert.equal(list.body.courseware.length, 1);
  // Another file under the same key is refused.
  const changed = await upload(s, w.access, [w.klass.id], { key, data: buildPptx({ title: 'y' }) });
  assert.equal(changed.res.status, 422);
});

test("a student call takes the composer's id, and resending it creates no second call", async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const saved = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [{ name: '赵六' }], label: '添加学生：赵六' },
  });
  const callId = uuid();
  const body = {
    studentIds: [saved.body.roster.students[0].id],
    content: '请到门口',
    location: '门口',
    speechRequested: false,
    expiresMinutes: 1,
  };
  const first = await s.api('POST', `/teacher/classes/${w.klass.id}/calls`, { token: w.access, key: callId, body });
  const again = await s.api('POST', `/teacher/classes/${w.klass.id}/calls`, { token: w.access, key: callId, body });
  assert.equal(first.status, 201);
  assert.equal(first.body.call.id, callId);
  assert.deepEqual(again.body, first.body);
  const calls = await s.api('GET', `/teacher/classes/${w.klass.id}/calls?limit=100`, { token: w.access });
  assert.equal(calls.body.calls.length, 1);
});

test('keys are checked: bad keys are refused, never-keyed operations ignore them', async (t) => {
  const s = await startService(t);
  const bad = await s.api('POST', '/auth/register', { key: 'has_underscore', body: registration('teacher_k') });
  assert.equal(bad.status, 400);
  assert.equal(bad.body.error.code, 'IDEMPOTENCY_KEY_INVALID');
  const ok = await s.api('POST', '/auth/register', { key: 'a'.repeat(80), body: registration('teacher_k') });
  assert.equal(ok.status, 201);
  const key = uuid();
  const login = (password) =>
    s.api('POST', '/auth/password/login', {
      key,
      body: { teacherNumber: 'TEACHER_K', password, deviceId: uuid(), deviceName: 'PC', platform: 'windows' },
    });
  assert.equal((await login('wrong1234')).status, 401);
  assert.equal(
    (await login('secret123')).status,
    200,
    'a sign-in is never replayed and the number ignores letter case',
  );
});

test('a refusal is kept under its key: the same request again is refused again, a changed one under that key as reused', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const saved = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [{ name: '赵六' }], label: '添加学生：赵六' },
  });
  const path = `/teacher/classes/${w.klass.id}/calls`;
  const body = {
    studentIds: [saved.body.roster.students[0].id],
    content: '',
    location: '',
    speechRequested: false,
    expiresMinutes: 1,
  };
  const key = uuid();
  const refused = await s.api('POST', path, { token: w.access, key, body });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.error.code, 'CALL_CONTENT_REQUIRED');
  const again = await s.api('POST', path, { token: w.access, key, body });
  assert.equal(again.status, 400);
  assert.equal(again.headers['idempotent-replayed'], 'true');
  const changed = await s.api('POST', path, { token: w.access, key, body: { ...body, content: '请到门口' } });
  assert.equal(changed.status, 422);
  assert.equal(changed.body.error.code, 'IDEMPOTENCY_KEY_REUSED');
  // Under a key of its own the changed call is made.
  const made = await s.api('POST', path, { token: w.access, key: uuid(), body: { ...body, content: '请到门口' } });
  assert.equal(made.status, 201);
});
