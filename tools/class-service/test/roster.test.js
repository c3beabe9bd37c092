'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, classWithTeacher, uuid } = require('../support/service');

test('roster saves need the current revision; a stale one is refused with ROSTER_CONFLICT and changes nothing', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const path = `/teacher/classes/${w.klass.id}/roster`;
  const put = (body) => s.api('PUT', path, { token: w.access, key: uuid(), body });

  const empty = await s.api('GET', path, { token: w.access });
  assert.deepEqual(empty.body.roster, { revision: 0, students: [], updatedAt: null, updatedBy: { displayName: '' } });

  const r1 = await put({
    expectedRevision: 0,
    students: [
      { name: ' 张三 ', number: '01' },
      { name: '李四', group: '一组' },
    ],
    label: '导入新增名单：2 人',
  });
  assert.equal(r1.status, 200);
  assert.equal(r1.body.roster.revision, 1);
  const [zhang, li] = r1.body.roster.students;
  assert.deepEqual({ ...zhang, id: undefined }, { id: undefined, name: '张三', number: '01', group: '', active: true });
  assert.ok(zhang.id && li.id && zhang.id !== li.id);
  assert.equal(r1.body.roster.updatedBy.displayName, '李老师');

  // A second teacher saved in between: the first teacher's save on revision 0 conflicts.
  const stale = await put({ expectedRevision: 0, students: [], label: '清空班级名单' });
  assert.equal(stale.status, 409);
  assert.equal(stale.body.error.code, 'ROSTER_CONFLICT');
  assert.ok(stale.body.error.message.length > 0);
  assert.equal(stale.body.error.details.currentRevision, 1);
  for (const expectedRevision of [2, '1', undefined]) {
    const r = await put({ expectedRevision, students: [], label: '清空班级名单' });
    assert.equal(r.body.error.code, 'ROSTER_CONFLICT', String(expectedRevision));
  }
  assert.equal((await s.api('GET', path, { token: w.access })).body.roster.revision, 1);

  // Existing students keep their ids; "active" is false only when exactly false.
  const r2 = await put({
    expectedRevision: 1,
    students: [
      { id: zhang.id, name: '张三', number: '01', active: false },
      { id: li.id, name: '李四', active: 0 },
    ],
    label: '停用学生：张三',
  });
  assert.equal(r2.body.roster.revision, 2);
  assert.deepEqual(
    r2.body.roster.students.map((x) => [x.id, x.active]),
    [
      [zhang.id, false],
      [li.id, true],
    ],
  );

  // A save with identical students is still a save.
  const r3 = await put({ expectedRevision: 2, students: r2.body.roster.students, label: '修改学生：李四' });
  assert.equal(r3.body.roster.revision, 3);

  const history = (await s.api('GET', `${path}/history`, { token: w.access })).body.history;
  assert.deepEqual(
    history.map((h) => [h.resultingRevision, h.label, h.studentCount]),
    [
      [3, '修改学生：李四', 2],
      [2, '停用学生：张三', 2],
      [1, '导入新增名单：2 人', 0],
    ],
  );
  assert.equal(history[0].teacher.id, w.teacher.id);

  // Restore "before the change that made revision 2": both students active again, as a new revision.
  const staleRestore = await s.api('POST', `${path}/restore`, {
    token: w.access,
    key: uuid(),
    body: { revisionId: history[1].id, expectedRevision: 2 },
  });
  assert.equal(staleRestore.body.error.code, 'ROSTER_CONFLICT');
  const restored = await s.api('POST', `${path}/restore`, {
    token: w.access,
    key: uuid(),
    body: { revisionId: history[1].id, expectedRevision: 3 },
  });
  assert.equal(restored.status, 200);
  assert.equal(restored.body.roster.revision, 4);
  assert.deepEqual(
    restored.body.roster.students.map((x) => [x.id, x.active]),
    [
      [zhang.id, true],
      [li.id, true],
    ],
  );
  const h2 = (await s.api('GET', `${path}/history`, { token: w.access })).body.history;
  assert.equal(h2.length, 4);
  assert.equal(h2[0].resultingRevision, 4);

  // The classroom reads the same roster, without history.
  const classroom = await s.api('GET', '/classroom/roster', { token: w.device });
  assert.deepEqual(classroom.body.roster, restored.body.roster);
});

test('roster rules are enforced with messages the page can show', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const put = (students) =>
    s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
      token: w.access,
      key: uuid(),
      body: { expectedRevision: 0, students, label: '替换名单' },
    });
  const refused = [
    [[{ name: '  ' }], 'ROSTER_INVALID'],
    [[{ name: '名'.repeat(31) }], 'ROSTER_INVALID'],
    [[{ name: '甲', number: '1'.repeat(25) }], 'ROSTER_INVALID'],
    [[{ name: '甲', group: '组'.repeat(31) }], 'ROSTER_INVALID'],
    [
      [
        { name: '甲', number: '7' },
        { name: '乙', number: '7' },
      ],
      'ROSTER_INVALID',
    ],
    [[{ name: '同名', number: '1' }, { name: '同名' }], 'ROSTER_INVALID'],
    [Array.from({ length: 1001 }, (_, i) => ({ name: `学生${i}` })), 'ROSTER_INVALID'],
    [[{ id: 'no-such-student', name: '甲' }], 'ROSTER_STUDENT_UNKNOWN'],
  ];
  for (const [students, code] of refused) {
    const r = await put(students);
    assert.ok(r.status >= 400 && r.status < 500, JSON.stringify(students).slice(0, 60));
    assert.equal(r.body.error.code, code, JSON.stringify(students).slice(0, 60));
    assert.match(r.body.error.message, /[\u4e00-\u9fff]/);
  }
  const ok = await put([
    { name: '同名', number: '1' },
    { name: '同名', number: '2' },
    ...Array.from({ length: 998 }, (_, i) => ({ name: `学生${i}` })),
  ]);
  assert.equal(ok.status, 200);
  assert.equal(ok.body.roster.students.length, 1000);
});

test('a teacher outside the class cannot read or write its roster', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const other = await s.api('POST', '/auth/register', {
    key: uuid(),
    body: {
      teacherNumber: 'outsider',
      password: 'secret123',
      displayName: '外人',
      defaultSubject: '',
      deviceId: uuid(),
      deviceName: 'PC',
      platform: 'windows',
    },
  });
  const token = other.body.session.accessToken;
  assert.equal((await s.api('GET', `/teacher/classes/${w.klass.id}/roster`, { token })).status, 404);
  assert.equal(
    (
      await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
        token,
        key: uuid(),
        body: { expectedRevision: 0, students: [] },
      })
    ).status,
    404,
  );
});
