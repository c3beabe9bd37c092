'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');

const rawGet = (s, path, token) =>
  new Promise((resolve) => {
    const req = https.request(
      `${s.origin}${path}`,
      { headers: { authorization: `Bearer ${token}` }, agent: s.agent },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({
            status: res.statusCode,
            headers: res.headers,
            body: Buffer.concat(chunks),
            complete: res.complete,
          }),
        );
        res.on('error', (err) =>
          resolve({
            status: res.statusCode,
            headers: res.headers,
            body: Buffer.concat(chunks),
            error: err,
            complete: false,
          }),
        );
        res.on('aborted', () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete: false }),
        );
      },
    );
    req.on('error', (err) => resolve({ error: err }));
    req.end();
  });

test('without --test-controls there is no control path', async (t) => {
  const s = await startService(t, { controls: false });
  const r = await s.request('GET', '/__control/requests');
  assert.equal(r.status, 404);
});

test('the request log records method, path, headers and body, with secrets masked', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  await s.control('DELETE', '/requests');
  const key = uuid();
  await s.api('PATCH', '/classroom/me', {
    token: w.device,
    key,
    body: { className: '新名字', adminPassword: 'admin1234' },
  });
  await upload(s, w.access, [w.klass.id]);
  const log = (await s.control('GET', '/requests')).body.requests;
  assert.equal(log.length, 2);
  const [patch, post] = log;
  assert.equal(patch.method, 'PATCH');
  assert.equal(patch.path, '/v1/classroom/me');
  assert.equal(patch.headers['idempotency-key'], key);
  assert.equal(patch.headers.authorization, 'Bearer vcd_[redacted]');
  assert.deepEqual(patch.body, { className: '新名字', adminPassword: '[redacted]' });
  assert.ok(!JSON.stringify(log).includes(w.device));
  assert.equal(post.path, '/v1/teacher/courseware');
  assert.equal(post.body.fields.title, '分数的初步认识');
  assert.equal(post.body.files.file.filename, 'lesson.pptx');
  assert.match(post.body.files.file.sha256, /^[0-9a-f]{64}$/);
  const since = (await s.control('GET', `/requests?since=${patch.seq}`)).body.requests;
  assert.deepEqual(
    since.map((r) => r.seq),
    [post.seq],
  );
});

test('faults: status with Retry-After, delay, dropped connection, stall, cut body; each used the set number of times', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const head = '/v1/classroom/sync/head';

  await s.control('POST', '/faults', { path: '/classroom/sync/head', status: 503, retryAfter: 7, times: 2 });
  const a = await s.api('GET', '/classroom/sync/head', { token: w.device });
  const b = await s.api('GET', '/classroom/sync/head', { token: w.device });
  const c = await s.api('GET', '/classroom/sync/head', { token: w.device });
  assert.deepEqual([a.status, b.status, c.status], [503, 503, 200]);
  assert.equal(a.headers['retry-after'], '7');
  assert.equal(a.body.error.code, 'INJECTED_FAULT');
  assert.ok(a.headers['x-request-id']);

  await s.control('POST', '/faults', { method: 'GET', path: head, delayMs: 600 });
  const started = Date.now();
  assert.equal((await s.api('GET', '/classroom/sync/head', { token: w.device })).status, 200);
  assert.ok(Date.now() - started >= 550);

  await s.control('POST', '/faults', { path: head, drop: true });
  const dropped = await rawGet(s, head, w.device);
  assert.ok(dropped.error, 'the connection is dropped without an answer');

  await s.control('POST', '/faults', { path: head, stall: true });
  const stalled = await new Promise((resolve) => {
    const req = https.request(
      `${s.origin}${head}`,
      { headers: { authorization: `Bearer ${w.device}` }, agent: s.agent },
      () => resolve('answered'),
    );
    req.on('error', () => {});
    req.end();
    setTimeout(() => {
      req.destroy();
      resolve('still waiting');
    }, 800);
  });
  assert.equal(stalled, 'still waiting');

  const { res } = await upload(s, w.access, [w.klass.id], { data: Buffer.alloc(50000, 7) });
  const pub = res.body.publications[0];
  await s.control('POST', '/faults', { path: '/classroom/publications/*/download', cutBody: 1000 });
  const cut = await rawGet(s, `/v1/classroom/publications/${pub.id}/download`, w.device);
  assert.equal(cut.status, 200);
  assert.equal(cut.headers['content-length'], '50000');
  assert.equal(cut.body.length, 1000, 'exactly the first 1000 bytes arrive');
  assert.ok(cut.body.equals(Buffer.alloc(1000, 7)));
  assert.equal(cut.complete, false);
  const whole = await rawGet(s, `/v1/classroom/publications/${pub.id}/download`, w.device);
  assert.equal(whole.body.length, 50000);

  assert.deepEqual((await s.control('GET', '/faults')).body.faults, []);
  await s.control('POST', '/faults', { path: '/**', status: 500, times: 0 });
  assert.equal((await s.api('GET', '/teacher/me', { token: w.access })).status, 500);
  assert.equal((await s.api('GET', '/teacher/me', { token: w.access })).status, 500);
  await s.control('DELETE', '/faults');
  assert.equal((await s.api('GET', '/teacher/me', { token: w.access })).status, 200);
});

test('a textsAs fault answers the real answer with every text value replaced, names, numbers and the stored answer kept', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const real = (await s.api('GET', '/teacher/me', { token: w.access })).body;
  await s.control('POST', '/faults', { path: '/teacher/**', textsAs: { a: 1 }, times: 0 });
  const rewritten = (await s.api('GET', '/teacher/me', { token: w.access })).body;
  // The same shape, with {a: 1} wherever the real answer holds a text.
  const expected = (value) => {
    if (typeof value === 'string') return { a: 1 };
    if (Array.isArray(value)) return value.map(expected);
    if (value && typeof value === 'object')
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expected(v)]));
    return value;
  };
  assert.deepEqual(rewritten, expected(real));
  assert.ok(JSON.stringify(real).includes('"'), 'the real answer has texts to replace');
  // An error answer is rewritten too; other paths are not.
  const missing = await s.api('GET', '/teacher/classes/00000000-0000-4000-8000-000000000000/roster', {
    token: w.access,
  });
  assert.deepEqual(missing.body.error.message, { a: 1 });
  assert.equal(typeof (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor, 'string');
  await s.control('DELETE', '/faults');
  assert.deepEqual((await s.api('GET', '/teacher/me', { token: w.access })).body, real);
});

test('a download fault with bytesPerSecond sends the file no faster than that, whole and resumable', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const data = Buffer.from(Array.from({ length: 48000 }, (_, i) => i % 251));
  const { res } = await upload(s, w.access, [w.klass.id], { data });
  const pub = res.body.publications[0];
  const rate = 32000;
  await s.control('POST', '/faults', { path: '/classroom/publications/*/download', bytesPerSecond: rate, times: 2 });
  for (const [range, expected] of [
    [undefined, data],
    ['bytes=40000-', data.subarray(40000)],
  ]) {
    const answer = await new Promise((resolve, reject) => {
      const started = Date.now();
      const headers = { authorization: `Bearer ${w.device}`, ...(range ? { range } : {}) };
      const req = https.request(
        `${s.origin}/v1/classroom/publications/${pub.id}/download`,
        { headers, agent: s.agent },
        (r) => {
          const chunks = [];
          let received = 0;
          let ahead = 0;
          r.on('data', (c) => {
            received += c.length;
            // What has arrived can never be more than the rate allows since the request went out.
            ahead = Math.max(ahead, received - (rate * (Date.now() - started)) / 1000);
            chunks.push(c);
          });
          r.on('end', () =>
            resolve({ status: r.statusCode, body: Buffer.concat(chunks), ahead, complete: r.complete }),
          );
          r.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end();
    });
    assert.equal(answer.status, range ? 206 : 200);
    assert.ok(answer.complete && answer.body.equals(expected), 'the bytes arrive whole');
    assert.ok(answer.ahead <= 0, `no faster than ${rate} bytes a second (ahead by ${answer.ahead})`);
  }
  const fast = await rawGet(s, `/v1/classroom/publications/${pub.id}/download`, w.device);
  assert.ok(fast.body.equals(data));
});

test('expiring the device token makes classroom calls 401; a recovery gives the class a new one', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  await s.control('POST', '/expire-tokens', { kind: 'device', classId: w.klass.id });
  assert.equal((await s.api('GET', '/classroom/sync', { token: w.device })).status, 401);
  const recovered = await s.api('POST', '/classrooms/recover', {
    key: uuid(),
    body: { deviceId: uuid(), classNumber: w.klass.number, adminPassword: 'admin1234', recoveryCode: 'nope' },
  });
  assert.equal(recovered.status, 403);
  const code = await (async () => {
    // The code is only shown to a classroom holding the token, so read it before expiring in a second class.
    const room = await s.api('POST', '/classrooms', {
      key: uuid(),
      body: { deviceId: uuid(), className: '二班', joinPassword: 'join123', adminPassword: 'admin1234' },
    });
    const view = await s.api('POST', '/classroom/recovery-code/view', {
      token: room.body.token,
      body: { adminPassword: 'admin1234' },
    });
    assert.equal(view.body.recoveryCode, room.body.recoveryCode);
    return { room, code: view.body.recoveryCode };
  })();
  const again = await s.api('POST', '/classrooms/recover', {
    key: uuid(),
    body: {
      deviceId: uuid(),
      classNumber: code.room.body.class.number,
      adminPassword: 'admin1234',
      recoveryCode: code.code,
    },
  });
  assert.equal(again.status, 200);
  assert.equal(again.body.class.id, code.room.body.class.id);
  assert.equal(
    (await s.api('GET', '/classroom/sync/head', { token: code.room.body.token })).status,
    401,
    'the previous computer is unbound',
  );
  assert.equal((await s.api('GET', '/classroom/sync/head', { token: again.body.token })).status, 200);
});

test('--seed starts with a teacher, a class and a published courseware that both roles can use', async (t) => {
  const s = await startService(t, { args: ['--seed'] });
  const seed = s.line.seed;
  assert.ok(seed, 'the listening line carries the seed');
  const login = await s.api('POST', '/auth/password/login', {
    body: {
      teacherNumber: seed.teacher.teacherNumber,
      password: seed.teacher.password,
      deviceId: uuid(),
      deviceName: 'PC',
      platform: 'windows',
    },
  });
  assert.equal(login.status, 200);
  const boot = await s.api('GET', '/teacher/bootstrap', { token: login.body.session.accessToken });
  assert.equal(boot.body.classes[0].number, seed.class.number);
  assert.equal(boot.body.groups[0].courseware[0].id, seed.courseware.publicationId);
  assert.equal(boot.body.groups[0].roster.students.length, 5);
  const room = await s.api('POST', '/classrooms/recover', {
    key: uuid(),
    body: {
      deviceId: uuid(),
      classNumber: seed.class.number,
      adminPassword: seed.class.adminPassword,
      recoveryCode: seed.class.recoveryCode,
    },
  });
  assert.equal(room.status, 200);
  const snap = await s.api('GET', '/classroom/sync', { token: room.body.token });
  const pub = snap.body.snapshot.courseware[0];
  assert.equal(pub.version.sha256, seed.courseware.sha256);
  const file = await s.api('GET', `/classroom/publications/${pub.id}/download`, { token: room.body.token });
  assert.equal(file.raw.length, seed.courseware.sizeBytes);
  assert.equal(file.raw.subarray(0, 4).toString('hex'), '504b0304', 'a zip archive');
});

test('a lost answer: the request is carried out and its answer kept under its key, but never sent', async (t) => {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  const path = `/teacher/classes/${w.klass.id}/roster`;
  const body = { expectedRevision: 0, students: [{ name: '赵六' }], label: '添加学生：赵六' };
  const key = uuid();
  await s.control('POST', '/faults', { method: 'PUT', path, lostAnswer: true });

  const controller = new AbortController();
  let answered = false;
  const lost = s.api('PUT', path, { token: w.access, key, body, signal: controller.signal }).then(
    () => {
      answered = true;
    },
    (error) => error,
  );
  // The change is there (the roster's own reading), while its answer is not.
  let roster;
  for (let tries = 0; tries < 200; tries += 1) {
    roster = (await s.api('GET', path, { token: w.access })).body.roster;
    if (roster.revision === 1) break;
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.equal(roster.revision, 1);
  assert.deepEqual(
    roster.students.map((student) => student.name),
    ['赵六'],
  );
  assert.equal(answered, false);

  // The retry with the key gets the answer the first request was never sent, and changes nothing more.
  const retry = await s.api('PUT', path, { token: w.access, key, body });
  assert.equal(retry.status, 200);
  assert.equal(retry.headers['idempotent-replayed'], 'true');
  assert.equal(retry.body.roster.revision, 1);
  controller.abort();
  assert.equal((await lost).name, 'AbortError');
  assert.equal(answered, false);
});
