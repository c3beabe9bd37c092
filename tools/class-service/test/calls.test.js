'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, classWithTeacher, uuid } = require('../support/service');

async function withCall(t, { speechRequested = true, expiresMinutes = 5 } = {}) {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const roster = await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: {
      expectedRevision: 0,
      students: [
        { name: '张三', number: '01' },
        { name: '李四', active: false },
      ],
      label: '导入新增名单：2 人',
    },
  });
  const [zhang, li] = roster.body.roster.students;
  const created = await s.api('POST', `/teacher/classes/${w.klass.id}/calls`, {
    token: w.access,
    key: uuid(),
    body: { studentIds: [zhang.id], content: '请到办公室', location: '三楼', speechRequested, expiresMinutes },
  });
  assert.equal(created.status, 201);
  const receipt = (body) =>
    s.api('PUT', `/classroom/calls/${created.body.call.id}/receipt`, { token: w.device, key: uuid(), body });
  return { s, w, zhang, li, call: created.body.call, receipt };
}

test('a new call: students as named, expiry from its minutes, a pending delivery', async (t) => {
  const { call, zhang } = await withCall(t);
  assert.deepEqual(call.students, [{ id: zhang.id, name: '张三', number: '01' }]);
  assert.equal(Date.parse(call.expiresAt) - Date.parse(call.createdAt), 5 * 60000);
  assert.equal(call.speechRequested, true);
  assert.equal(call.teacher.displayName, '李老师');
  assert.deepEqual([call.cancelledAt, call.arrivedAt], [null, null]);
  assert.equal(call.deliveries.length, 1);
  assert.equal(call.deliveries[0].audioStatus, 'pending');
  assert.equal(call.deliveries[0].deliveredAt, null);
});

test('call receipts: each stage is recorded once, a repeat answers the delivery again, the teacher sees the update', async (t) => {
  const { s, w, call, receipt } = await withCall(t);
  const receiver = uuid();
  const first = await receipt({ stage: 'received', receiverInstanceId: receiver });
  assert.equal(first.body.status, 'recorded');
  assert.ok(first.body.delivery.deliveredAt);
  const repeat = await receipt({ stage: 'received', receiverInstanceId: receiver });
  assert.equal(repeat.body.status, 'unchanged');
  assert.deepEqual(repeat.body.delivery, first.body.delivery);
  const shown = await receipt({ stage: 'displayed', receiverInstanceId: receiver });
  assert.ok(shown.body.delivery.displayedAt);
  assert.equal(shown.body.delivery.receiverInstanceId, receiver);
  const acked = await receipt({ stage: 'acknowledged', receiverInstanceId: receiver });
  assert.ok(acked.body.delivery.acknowledgedAt);
  const spoken = await receipt({ audioStatus: 'spoken', audioError: '' });
  assert.equal(spoken.body.delivery.audioStatus, 'spoken');
  assert.ok(spoken.body.delivery.spokenAt);
  const failed = await receipt({ audioStatus: 'failed', audioError: '没有可用的中文语音' });
  assert.deepEqual(
    [failed.body.delivery.audioStatus, failed.body.delivery.audioError],
    ['failed', '没有可用的中文语音'],
  );
  assert.equal((await receipt({ stage: 'landed' })).status, 400);

  const list = await s.api('GET', `/teacher/classes/${w.klass.id}/calls?limit=100`, { token: w.access });
  assert.deepEqual(list.body.calls[0].deliveries[0], failed.body.delivery);
  const state = (await s.control('GET', '/state')).body;
  const updates = state.events.filter((e) => e.type === 'call.updated');
  assert.equal(updates.length, 5);
  assert.equal(updates[0].payload.callId, call.id);
  assert.ok(updates[0].payload.delivery);

  // Acknowledged calls cannot be cancelled; an arrival is recorded once and ends the call for receipts.
  const cancel = await s.api('POST', `/teacher/calls/${call.id}/cancel`, { token: w.access, key: uuid() });
  assert.equal(cancel.status, 409);
  const arrive = await s.api('POST', `/teacher/calls/${call.id}/arrive`, { token: w.access, key: uuid() });
  assert.equal(arrive.status, 200);
  assert.ok(arrive.body.call.arrivedAt);
  const late = await receipt({ stage: 'received', receiverInstanceId: receiver });
  assert.equal(late.body.status, 'ignored');
});

test('calls refuse inactive or unknown students and empty content; only the sender acts on a call', async (t) => {
  const { s, w, zhang, li, call } = await withCall(t);
  const post = (body) => s.api('POST', `/teacher/classes/${w.klass.id}/calls`, { token: w.access, key: uuid(), body });
  const base = { studentIds: [zhang.id], content: '来一下', location: '', speechRequested: false, expiresMinutes: 1 };
  for (const [change, code] of [
    [{ studentIds: [li.id] }, 'CALL_STUDENT_UNKNOWN'],
    [{ studentIds: [] }, 'CALL_STUDENTS_REQUIRED'],
    [{ content: '  ' }, 'CALL_CONTENT_REQUIRED'],
    [{ content: '字'.repeat(241) }, 'CALL_CONTENT_TOO_LONG'],
    [{ location: '地'.repeat(61) }, 'CALL_LOCATION_TOO_LONG'],
  ]) {
    const r = await post({ ...base, ...change });
    assert.equal(r.status, 400, code);
    assert.equal(r.body.error.code, code);
  }
  const other = await s.api('POST', '/auth/register', {
    key: uuid(),
    body: {
      teacherNumber: 'teacher_o',
      password: 'secret123',
      displayName: '吴老师',
      defaultSubject: '',
      deviceId: uuid(),
      deviceName: 'PC',
      platform: 'windows',
    },
  });
  const token = other.body.session.accessToken;
  await s.api('POST', '/teacher/classes/join', {
    token,
    key: uuid(),
    body: { classNumber: w.klass.number, joinPassword: 'join123', subject: '语文' },
  });
  const foreign = await s.api('POST', `/teacher/calls/${call.id}/cancel`, { token, key: uuid() });
  assert.equal(foreign.status, 403);
  const mine = await s.api('POST', `/teacher/calls/${call.id}/cancel`, { token: w.access, key: uuid() });
  assert.ok(mine.body.call.cancelledAt);
  const classroom = await s.api('GET', '/classroom/calls', { token: w.device });
  assert.ok(classroom.body.calls[0].cancelledAt);
});

test('classroom management: admin password checks, rename, join password, removing a teacher', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const C = (method, path, body) =>
    s.api(method, path, { token: w.device, key: method === 'POST' ? undefined : uuid(), body });
  const wrong = await C('POST', '/classroom/admin/verify', { adminPassword: 'nope' });
  assert.equal(wrong.status, 403);
  assert.equal(wrong.body.error.message, '管理密码不正确，请重新输入。');
  assert.equal((await C('POST', '/classroom/admin/verify', { adminPassword: 'admin1234' })).status, 200);
  assert.equal((await C('PATCH', '/classroom/me', { className: '新班名', adminPassword: 'nope' })).status, 403);
  assert.equal(
    (await C('PATCH', '/classroom/me', { className: ' 新班名 ', adminPassword: 'admin1234' })).body.class.name,
    '新班名',
  );
  const classes = await s.api('GET', '/teacher/classes', { token: w.access });
  assert.equal(classes.body.classes[0].name, '新班名');

  assert.equal(
    (await C('PUT', '/classroom/join-password', { adminPassword: 'admin1234', newJoinPassword: '123' })).status,
    400,
  );
  assert.equal(
    (await C('PUT', '/classroom/join-password', { adminPassword: 'admin1234', newJoinPassword: 'newjoin1' })).status,
    204,
  );
  const teachers = await C('GET', '/classroom/teachers');
  assert.deepEqual(
    teachers.body.teachers.map((x) => [x.id, x.displayName, x.subject]),
    [[w.teacher.id, '李老师', '数学']],
  );

  const join = (joinPassword) =>
    s.api('POST', '/teacher/classes/join', {
      token: w.access,
      key: uuid(),
      body: {
        classNumber: ` ${w.klass.number.slice(0, 3)} ${w.klass.number.slice(3)} `,
        joinPassword,
        subject: '数学',
      },
    });
  assert.equal(
    (await join('join123')).body.error.code,
    'JOIN_PASSWORD_INCORRECT',
    'the old join password stopped working',
  );
  const missing = await s.api('POST', '/teacher/classes/join', {
    token: w.access,
    key: uuid(),
    body: { classNumber: '000000', joinPassword: 'x', subject: '' },
  });
  assert.equal(missing.body.error.code, 'CLASS_NOT_FOUND');

  assert.equal(
    (
      await s.api('DELETE', `/classroom/teachers/${w.teacher.id}`, {
        token: w.device,
        key: uuid(),
        body: { adminPassword: 'admin1234' },
      })
    ).status,
    204,
  );
  assert.equal((await s.api('GET', '/teacher/classes', { token: w.access })).body.classes.length, 0);
  assert.equal((await s.api('GET', `/teacher/classes/${w.klass.id}/courseware`, { token: w.access })).status, 404);
  const rejoined = await join('newjoin1');
  assert.equal(rejoined.status, 200);
  assert.equal(rejoined.body.membership.subject, '数学');
});

test('account: devices listed with the current one, renamed and revoked; deletion leaves history named', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const second = await s.api('POST', '/auth/password/login', {
    body: {
      teacherNumber: 'teacher_a',
      password: 'secret123',
      deviceId: uuid(),
      deviceName: '家里电脑',
      platform: 'windows',
    },
  });
  const devices = await s.api('GET', '/account/devices', { token: w.access });
  assert.equal(devices.body.limit, 5);
  assert.equal(devices.body.devices.length, 2);
  const current = devices.body.devices.find((d) => d.current);
  const home = devices.body.devices.find((d) => !d.current);
  assert.equal(home.name, '家里电脑');
  assert.equal((await s.api('DELETE', `/account/devices/${current.id}`, { token: w.access, key: uuid() })).status, 409);
  const renamed = await s.api('PATCH', `/account/devices/${home.id}`, {
    token: w.access,
    key: uuid(),
    body: { name: ' 书房 ' },
  });
  assert.equal(renamed.body.device.name, '书房');
  assert.equal((await s.api('DELETE', `/account/devices/${home.id}`, { token: w.access, key: uuid() })).status, 204);
  assert.equal((await s.api('GET', '/teacher/me', { token: second.body.session.accessToken })).status, 401);

  await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [{ name: '甲' }], label: '添加学生：甲' },
  });
  const refused = await s.api('DELETE', '/account', {
    token: w.access,
    body: { currentPassword: 'secret123', teacherNumber: 'teacher_a', confirmation: 'delete' },
  });
  assert.equal(refused.status, 400);
  const deleted = await s.api('DELETE', '/account', {
    token: w.access,
    body: { currentPassword: 'secret123', teacherNumber: 'TEACHER_A', confirmation: 'DELETE' },
  });
  assert.equal(deleted.status, 204);
  assert.equal((await s.api('GET', '/teacher/me', { token: w.access })).status, 401);
  const snap = await s.api('GET', '/classroom/sync', { token: w.device });
  assert.equal(snap.body.snapshot.class.teacherCount, 0);
  assert.equal(snap.body.snapshot.roster.updatedBy.displayName, '已注销教师');
  assert.equal(
    (await s.api('POST', '/auth/teacher-number/check', { body: { teacherNumber: 'teacher_a' } })).body.available,
    true,
  );
});
