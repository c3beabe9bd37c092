'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');

const head = async (s, w) => (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;

// A wait as long as the service holds one: an answer before it has run out was not the end of the hold, on
// however busy a machine.
const HOLD_S = 30;
const HOLD_REQUEST = { timeoutMs: (HOLD_S + 30) * 1000 };

test('the long poll is held open and wakes up when a courseware is published to the class', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const from = await head(s, w);
  const started = Date.now();
  let answered = false;
  const waiting = s
    .api('GET', `/classroom/events/wait?cursor=${from}&wait=${HOLD_S}`, {
      token: w.device,
      headers: { accept: 'application/json' },
      ...HOLD_REQUEST,
    })
    .finally(() => {
      answered = true;
    });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(answered, false, 'held while nothing is new');
  const { res } = await upload(s, w.access, [w.klass.id]);
  assert.equal(res.status, 201);
  const r = await waiting;
  const elapsed = Date.now() - started;
  assert.ok(elapsed < HOLD_S * 1000, `woken by the publication, not by the end of the hold (${elapsed} ms)`);
  assert.equal(r.status, 200);
  assert.match(r.headers['content-type'], /application\/json/);
  assert.ok(r.raw.length <= 65536);
  assert.equal(r.body.status, 'changed');
  assert.equal(typeof r.body.cursor, 'string');
  assert.match(r.body.cursor, /^\d{1,20}$/);
  assert.ok(BigInt(r.body.cursor) > BigInt(from));
  assert.equal(r.body.recovery, false);
  assert.equal(r.body.event.type, 'courseware.published');
  assert.equal(r.body.event.classId, w.klass.id);
  assert.equal(r.body.event.payload.publicationId, res.body.publications[0].id);

  // The incremental sync from the old cursor shows the publication and reaches the same position.
  const sync = await s.api('GET', `/classroom/sync?cursor=${from}`, { token: w.device });
  assert.equal(sync.body.cursor, r.body.cursor);
  assert.equal(sync.body.changes.courseware[0].id, res.body.publications[0].id);
});

test('a wait with nothing new ends idle at the same cursor; a cursor behind the head answers at once', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const from = await head(s, w);
  const started = Date.now();
  const idle = await s.api('GET', `/classroom/events/wait?cursor=${from}&wait=1`, { token: w.device });
  assert.ok(Date.now() - started >= 900);
  assert.deepEqual(idle.body, { status: 'idle', cursor: from, recovery: false, event: null });

  const quick = Date.now();
  const behind = await s.api('GET', `/classroom/events/wait?cursor=0&wait=${HOLD_S}`, {
    token: w.device,
    ...HOLD_REQUEST,
  });
  assert.ok(Date.now() - quick < HOLD_S * 1000, 'not held');
  assert.equal(behind.body.status, 'changed');
  assert.equal(behind.body.cursor, from);
});

test('events the classroom applies by itself are reported only when nothing else is pending', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const { res } = await upload(s, w.access, [w.klass.id]);
  const pub = res.body.publications[0];
  const from = await head(s, w);
  const receipt = (status, progress) =>
    s.api('PUT', `/classroom/publications/${pub.id}/receipt`, {
      token: w.device,
      key: uuid(),
      body: { versionId: pub.version.id, status, progress },
    });
  assert.equal((await receipt('downloading', 0)).status, 200);
  const only = await s.api('GET', `/classroom/events/wait?cursor=${from}&wait=5`, { token: w.device });
  assert.equal(only.body.event.type, 'courseware.download_updated');

  // A roster change between two receipts: the wake-up names the roster change, at the newest position.
  await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [{ name: '甲' }], label: '添加学生：甲' },
  });
  await receipt('downloaded', 100);
  const mixed = await s.api('GET', `/classroom/events/wait?cursor=${from}&wait=5`, { token: w.device });
  assert.equal(mixed.body.event.type, 'roster.updated');
  assert.equal(mixed.body.cursor, await head(s, w));
});

test('an abandoned wait does not disturb the service or the next wait', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const from = await head(s, w);
  await new Promise((resolve) => {
    const req = https.request(`${s.origin}/v1/classroom/events/wait?cursor=${from}&wait=30`, {
      headers: { authorization: `Bearer ${w.device}` },
      agent: s.agent,
    });
    req.on('error', () => resolve());
    req.end();
    setTimeout(() => {
      req.destroy();
      resolve();
    }, 300);
  });
  const waiting = s.api('GET', `/classroom/events/wait?cursor=${from}&wait=20`, { token: w.device });
  await new Promise((r) => setTimeout(r, 200));
  await s.control('POST', '/events', { classId: w.klass.id, type: 'class.updated', payload: { note: 'pushed' } });
  const r = await waiting;
  assert.equal(r.body.status, 'changed');
  assert.equal(r.body.event.type, 'class.updated');
  assert.deepEqual(r.body.event.payload, { note: 'pushed' });
});

test('the long poll refuses a malformed cursor and a missing or foreign device token', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const bad = await s.api('GET', '/classroom/events/wait?cursor=12a&wait=5', { token: w.device });
  assert.equal(bad.status, 400);
  for (const token of [undefined, w.access, `${w.device}x`]) {
    const r = await s.api('GET', '/classroom/events/wait?cursor=0&wait=5', { token });
    assert.equal(r.status, 401);
    assert.equal(r.body.error.code, 'UNAUTHORIZED');
  }
});
