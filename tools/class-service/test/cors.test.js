'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, classWithTeacher, uuid } = require('../support/service');

const preflight = (s, origin, requestHeaders = 'authorization, content-type, idempotency-key') =>
  s.request('OPTIONS', '/v1/teacher/classes/join', {
    headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': requestHeaders },
  });

test('preflights from the embedded origin and loopback harness origins are allowed', async (t) => {
  const s = await startService(t);
  for (const origin of ['vellora://localhost', 'http://127.0.0.1:5173', 'http://localhost:4173']) {
    const r = await preflight(s, origin);
    assert.equal(r.status, 204, origin);
    assert.equal(r.headers['access-control-allow-origin'], origin);
    assert.equal(r.headers['access-control-allow-methods'], 'GET, POST, PUT, PATCH, DELETE');
    const allowed = r.headers['access-control-allow-headers'].split(',').map((h) => h.trim());
    for (const h of ['authorization', 'content-type', 'idempotency-key', 'last-event-id', 'accept'])
      assert.ok(allowed.includes(h), h);
    assert.ok(r.headers['x-request-id']);
  }
});

test('other origins get no CORS grant', async (t) => {
  const s = await startService(t);
  for (const origin of [
    'https://example.com',
    'http://127.0.0.1.evil.test:80',
    'vellora://other',
    'http://127.0.0.1:abc',
  ]) {
    const r = await preflight(s, origin);
    assert.equal(r.headers['access-control-allow-origin'], undefined, origin);
    const real = await s.api('POST', '/auth/teacher-number/check', {
      headers: { origin },
      body: { teacherNumber: 'abcd' },
    });
    assert.equal(real.headers['access-control-allow-origin'], undefined, origin);
  }
});

test('real answers, errors included, carry the origin grant, the exposed headers and a request id', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const origin = 'vellora://localhost';
  const answers = [
    await s.api('POST', '/auth/teacher-number/check', { headers: { origin }, body: { teacherNumber: 'freeone' } }),
    await s.api('GET', '/teacher/me', { headers: { origin }, token: w.access }),
    await s.api('GET', '/teacher/me', { headers: { origin }, token: 'vta_wrong' }),
    await s.api('GET', '/no/such/route', { headers: { origin } }),
    await s.api('PUT', `/teacher/classes/${w.klass.id}/roster`, {
      headers: { origin },
      token: w.access,
      key: uuid(),
      body: { expectedRevision: 9, students: [] },
    }),
  ];
  assert.deepEqual(
    answers.map((a) => a.status),
    [200, 200, 401, 404, 409],
  );
  const ids = new Set();
  for (const a of answers) {
    assert.equal(a.headers['access-control-allow-origin'], origin);
    assert.equal(a.headers['access-control-expose-headers'], 'x-request-id, retry-after');
    assert.match(a.headers['content-type'], /^application\/json/);
    assert.ok(a.headers['x-request-id']);
    ids.add(a.headers['x-request-id']);
  }
  assert.equal(ids.size, answers.length);
  // The error body names the same request id as the header.
  assert.equal(answers[2].body.error.requestId, answers[2].headers['x-request-id']);
  assert.deepEqual(Object.keys(answers[2].body.error).sort(), ['code', 'details', 'message', 'requestId']);
});

test('the allow-list can be replaced on the command line', async (t) => {
  const s = await startService(t, { args: ['--allow-origin', 'http://127.0.0.1:9000'] });
  assert.equal(
    (await preflight(s, 'http://127.0.0.1:9000')).headers['access-control-allow-origin'],
    'http://127.0.0.1:9000',
  );
  assert.equal((await preflight(s, 'vellora://localhost')).headers['access-control-allow-origin'], undefined);
});
