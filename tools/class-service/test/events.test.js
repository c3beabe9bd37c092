'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');

// Opens the teacher stream and collects parsed events; next(type) waits for the next event of that type.
// Their time-outs only bound a stream that never brings the event, on however busy a machine.
const EVENT_WAIT_MS = 20_000;
function openStream(s, token, { lastEventId, origin } = {}) {
  const events = [];
  const waiters = [];
  let buffer = '';
  let response = null;
  let request = null;
  const headers = { accept: 'text/event-stream', authorization: `Bearer ${token}` };
  if (lastEventId !== undefined) headers['last-event-id'] = lastEventId;
  if (origin) headers.origin = origin;
  const ready = new Promise((resolve, reject) => {
    const req = https.request(`${s.origin}/v1/teacher/events`, { headers, agent: s.agent }, (res) => {
      response = res;
      resolve(res);
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk.replace(/\r\n/g, '\n');
        let i;
        while ((i = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, i);
          buffer = buffer.slice(i + 2);
          const e = { type: 'message', data: '', id: null, comment: false };
          for (const line of block.split('\n')) {
            if (line.startsWith(':')) {
              e.comment = true;
              continue;
            }
            const j = line.indexOf(':');
            const name = j < 0 ? line : line.slice(0, j);
            const value = j < 0 ? '' : line.slice(j + 1).replace(/^ /, '');
            if (name === 'event') e.type = value;
            else if (name === 'data') e.data += value;
            else if (name === 'id') e.id = value;
          }
          if (e.comment && !e.data) e.type = 'comment';
          e.payload = e.data ? JSON.parse(e.data) : {};
          events.push(e);
          for (const w of [...waiters]) w();
        }
      });
    });
    req.on('error', reject);
    req.end();
    request = req;
  });
  const stream = {
    events,
    ready,
    get response() {
      return response;
    },
    close() {
      if (request) request.destroy();
    },
    next(type, timeoutMs = EVENT_WAIT_MS) {
      const seen = events.filter((e) => e.type === type).length;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${type} event`)), timeoutMs);
        const check = () => {
          const list = events.filter((e) => e.type === type);
          if (list.length > seen) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            resolve(list[seen]);
          }
        };
        waiters.push(check);
      });
    },
    async nth(type, n, timeoutMs = EVENT_WAIT_MS) {
      const deadline = Date.now() + timeoutMs;
      while (events.filter((e) => e.type === type).length < n) {
        if (Date.now() > deadline) throw new Error(`fewer than ${n} ${type} events`);
        await new Promise((r) => setTimeout(r, 20));
      }
      return events.filter((e) => e.type === type)[n - 1];
    },
  };
  return stream;
}

test('the stream starts with "ready" and then delivers class events with text ids the head agrees with', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const stream = openStream(s, w.access, { origin: 'vellora://localhost' });
  t.after(() => stream.close());
  const res = await stream.ready;
  assert.equal(res.statusCode, 200);
  assert.match(res.headers['content-type'], /^text\/event-stream/);
  assert.equal(res.headers['access-control-allow-origin'], 'vellora://localhost');
  const ready = await stream.nth('ready', 1);
  assert.equal(stream.events[0].type, 'ready');
  const boot = await s.api('GET', '/teacher/bootstrap', { token: w.access });
  assert.equal(ready.payload.cursor, boot.body.cursor);

  const { res: up } = await upload(s, w.access, [w.klass.id]);
  const published = await stream.nth('class-event', 1);
  assert.equal(published.payload.type, 'courseware.published');
  assert.equal(published.payload.classId, w.klass.id);
  assert.equal(published.payload.eventId, published.id);
  assert.match(published.id, /^[1-9]\d*$/);
  assert.equal(published.payload.payload.publicationId, up.body.publications[0].id);

  // The classroom's receipt reaches the teacher as a download state.
  const pub = up.body.publications[0];
  await s.api('PUT', `/classroom/publications/${pub.id}/receipt`, {
    token: w.device,
    key: uuid(),
    body: { versionId: pub.version.id, status: 'downloaded', progress: 100 },
  });
  const state = await stream.nth('class-event', 2);
  assert.equal(state.payload.type, 'courseware.download_updated');
  assert.deepEqual(
    { ...state.payload.payload, errorCode: undefined },
    { publicationId: pub.id, versionId: pub.version.id, status: 'downloaded', progress: 100, errorCode: undefined },
  );

  const head = await s.api('GET', '/teacher/sync/head', { token: w.access });
  assert.equal(head.body.cursor, state.id);
});

test('Last-Event-ID replays what was missed; an unknown one asks for a full sync', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const known = (await s.api('GET', '/teacher/sync/head', { token: w.access })).body.cursor;
  await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
    token: w.access,
    key: uuid(),
    body: { expectedRevision: 0, students: [{ name: '甲' }], label: '添加学生：甲' },
  });
  await upload(s, w.access, [w.klass.id]);
  const resumed = openStream(s, w.access, { lastEventId: known });
  t.after(() => resumed.close());
  const second = await resumed.nth('class-event', 2);
  assert.deepEqual(
    resumed.events.filter((e) => e.type === 'class-event').map((e) => e.payload.type),
    ['roster.updated', 'courseware.published'],
  );
  assert.ok(BigInt(second.id) > BigInt(known));

  for (const lastEventId of ['0042', 'abc', '99999999999999999999']) {
    const odd = openStream(s, w.access, { lastEventId });
    const required = await odd.nth('sync-required', 1);
    assert.equal(required.id, second.id, lastEventId);
    odd.close();
  }
});

test('events of classes the teacher is not in never reach the stream; a refused token gets 401', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const other = await classWithTeacher(s, { teacherNumber: 'teacher_b' });
  const stream = openStream(s, w.access);
  t.after(() => stream.close());
  await stream.nth('ready', 1);
  await s.control('POST', '/events', { classId: other.klass.id, type: 'class.updated', payload: {} });
  await s.control('POST', '/events', { classId: w.klass.id, type: 'class.updated', payload: { mine: true } });
  const e = await stream.nth('class-event', 1);
  assert.deepEqual(e.payload.payload, { mine: true });
  assert.equal(stream.events.filter((x) => x.type === 'class-event').length, 1);

  const denied = await s.api('GET', '/teacher/events', { token: 'vta_nope', headers: { accept: 'text/event-stream' } });
  assert.equal(denied.status, 401);
});

test('heartbeats keep the stream alive; expiring the access token ends it', async (t) => {
  const s = await startService(t, { args: ['--heartbeat', '1'] });
  const w = await classWithTeacher(s);
  const stream = openStream(s, w.access);
  t.after(() => stream.close());
  await stream.nth('ready', 1);
  await stream.nth('comment', 1);
  const ended = new Promise((resolve) => stream.response.on('end', resolve));
  await s.control('POST', '/expire-tokens', { kind: 'access' });
  await ended;
});
