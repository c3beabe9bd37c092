'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');

const big = (s) => BigInt(s);

async function saveRoster(s, w, expectedRevision, students, label = '添加学生：张三') {
  return s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision, students, label },
  });
}

test('snapshot, then incremental answers that carry exactly the changed parts and never move the cursor back', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const snap = await s.api('GET', '/classroom/sync', { token: w.device });
  assert.equal(snap.status, 200);
  assert.match(snap.headers['content-type'], /application\/json/);
  assert.equal(snap.body.mode, 'full');
  assert.match(snap.body.cursor, /^[1-9]\d{0,19}$/);
  assert.deepEqual(Object.keys(snap.body.snapshot).sort(), ['calls', 'class', 'courseware', 'roster']);
  assert.equal(snap.body.snapshot.class.teacherCount, 1);
  const c0 = snap.body.cursor;

  // Nothing happened: same cursor, no events, no changes.
  const idle = await s.api('GET', `/classroom/sync?cursor=${c0}`, { token: w.device });
  assert.deepEqual(
    { mode: idle.body.mode, cursor: idle.body.cursor, events: idle.body.events, changes: idle.body.changes },
    { mode: 'incremental', cursor: c0, events: [], changes: {} },
  );

  // A roster change: only the roster comes back, with its event.
  assert.equal((await saveRoster(s, w, 0, [{ name: '张三', number: '01', group: '', active: true }])).status, 200);
  const r1 = await s.api('GET', `/classroom/sync?cursor=${c0}`, { token: w.device });
  assert.equal(r1.body.mode, 'incremental');
  assert.ok(big(r1.body.cursor) > big(c0));
  assert.deepEqual(Object.keys(r1.body.changes), ['roster']);
  assert.equal(r1.body.changes.roster.revision, 1);
  assert.deepEqual(
    r1.body.events.map((e) => e.type),
    ['roster.updated'],
  );
  assert.equal(r1.body.events[0].eventId, r1.body.cursor);
  assert.equal(r1.body.events[0].classId, w.klass.id);

  // A publication and a call: complete current lists for both.
  const up = await upload(s, w.access, [w.klass.id]);
  assert.equal(up.res.status, 201);
  const studentId = r1.body.changes.roster.students[0].id;
  const call = await s.api('POST', `/teacher/classes/${w.klass.id}/calls`, {
    token: w.access,
    key: uuid(),
    body: { studentIds: [studentId], content: '请到办公室', location: '', speechRequested: true, expiresMinutes: 5 },
  });
  assert.equal(call.status, 201);
  const r2 = await s.api('GET', `/classroom/sync?cursor=${r1.body.cursor}`, { token: w.device });
  assert.ok(big(r2.body.cursor) > big(r1.body.cursor));
  assert.deepEqual(Object.keys(r2.body.changes).sort(), ['calls', 'courseware']);
  assert.equal(r2.body.changes.courseware.length, 1);
  assert.equal(r2.body.changes.calls.length, 1);
  assert.deepEqual(
    r2.body.events.map((e) => e.type),
    ['courseware.published', 'call.created'],
  );
  // Events are in order and lie strictly between the two cursors.
  const ids = r2.body.events.map((e) => big(e.eventId));
  assert.ok(
    ids.every((id, i) => id > big(r1.body.cursor) && id <= big(r2.body.cursor) && (i === 0 || id > ids[i - 1])),
  );

  // Asking again from the older cursor gives the same position; the head agrees.
  const again = await s.api('GET', `/classroom/sync?cursor=${r1.body.cursor}`, { token: w.device });
  assert.equal(again.body.cursor, r2.body.cursor);
  const head = await s.api('GET', '/classroom/sync/head', { token: w.device });
  assert.deepEqual(head.body, { cursor: r2.body.cursor });
});

test('an unknown cursor gets a full answer at the current position', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const head = (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;
  for (const cursor of [`${head}0`, '99999999999999999999', 'abc']) {
    const r = await s.api('GET', `/classroom/sync?cursor=${cursor}`, { token: w.device });
    assert.equal(r.status, 200, cursor);
    assert.equal(r.body.mode, 'full', cursor);
    assert.equal(r.body.cursor, head, cursor);
    assert.ok(r.body.snapshot.class, cursor);
  }
});

test('a sync with wait is held until something newer exists, and answers at once when it already does', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const c0 = (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;
  // The longest hold the service grants: an answer before it has run out was not the end of the hold, on
  // however busy a machine.
  const holdS = 30;
  const holdRequest = { token: w.device, timeoutMs: (holdS + 30) * 1000 };
  const started = Date.now();
  let answered = false;
  const pending = s.api('GET', `/classroom/sync?cursor=${c0}&wait=${holdS}`, holdRequest).finally(() => {
    answered = true;
  });
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(answered, false, 'held while nothing is newer');
  await saveRoster(s, w, 0, [{ name: '李四', active: true }]);
  const r = await pending;
  const elapsed = Date.now() - started;
  assert.ok(elapsed < holdS * 1000, `woken by the roster change, not by the end of the hold (${elapsed} ms)`);
  assert.ok(big(r.body.cursor) > big(c0));
  assert.deepEqual(
    r.body.events.map((e) => e.type),
    ['roster.updated'],
  );

  const quick = Date.now();
  const r2 = await s.api('GET', `/classroom/sync?cursor=${c0}&wait=${holdS}`, holdRequest);
  assert.ok(Date.now() - quick < holdS * 1000, 'not held');
  assert.equal(r2.body.cursor, r.body.cursor);

  const idleStart = Date.now();
  const r3 = await s.api('GET', `/classroom/sync?cursor=${r.body.cursor}&wait=1`, { token: w.device });
  assert.ok(Date.now() - idleStart >= 900);
  assert.deepEqual(r3.body.changes, {});
  assert.equal(r3.body.cursor, r.body.cursor);
});

test('cursors only grow across a restart of the service with its state', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const before = (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;
  await s.stop();
  const { spawn } = require('node:child_process');
  const path = require('node:path');
  const readline = require('node:readline');
  const child = spawn(
    process.execPath,
    [path.join(__dirname, '..', 'server.js'), '--state', s.stateDir, '--port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  t.after(() => child.kill('SIGTERM'));
  const line = await new Promise((resolve) =>
    readline.createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l))),
  );
  const again = {
    ...s,
    origin: line.origin,
    agent: new (require('node:https').Agent)({ ca: require('node:fs').readFileSync(line.caFile) }),
  };
  assert.equal(line.caFile, s.caFile);
  const { request } = require('../support/service');
  const head = await request(again, 'GET', '/v1/classroom/sync/head', { token: w.device });
  assert.equal(head.status, 200, 'the device token survives a restart');
  assert.equal(head.body.cursor, before);
  const saved = await request(again, 'PUT', `/v1/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [], label: '清空班级名单' },
  });
  assert.equal(saved.status, 200);
  const after = await request(again, 'GET', '/v1/classroom/sync/head', { token: w.device });
  assert.ok(big(after.body.cursor) > big(before));
  again.agent.destroy();
});

test('a cursor older than the kept history: the long poll reports a recovery and the sync answers full', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const old = (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;
  const pushed = await s.control('POST', '/events', {
    classId: w.klass.id,
    type: 'class.updated',
    payload: {},
    count: 1001,
  });
  const head = pushed.body.event.eventId;
  const wake = await s.api('GET', `/classroom/events/wait?cursor=${old}&wait=5`, { token: w.device });
  assert.deepEqual(wake.body, { status: 'changed', cursor: head, recovery: true, event: null });
  const sync = await s.api('GET', `/classroom/sync?cursor=${old}`, { token: w.device });
  assert.equal(sync.body.mode, 'full');
  assert.equal(sync.body.cursor, head);
  // A cursor inside the kept history is still answered incrementally.
  const recent = (BigInt(head) - 10n).toString();
  const inc = await s.api('GET', `/classroom/sync?cursor=${recent}`, { token: w.device });
  assert.equal(inc.body.mode, 'incremental');
  assert.equal(inc.body.events.length, 10);
  assert.deepEqual(Object.keys(inc.body.changes), ['class']);
});
