'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startService, classWithTeacher, upload, uuid } = require('../support/service');

const ACCEPT =
  'application/vnd.ms-powerpoint,application/vnd.openxmlformats-officedocument.presentationml.presentation';
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

async function published(t) {
  const s = await startService(t);
  const w = await classWithTeacher(s);
  // Random bytes behind a real name make any misplaced byte visible.
  const data = crypto.randomBytes(70000);
  const { res } = await upload(s, w.access, [w.klass.id], { data, name: 'Lesson.PPTX' });
  assert.equal(res.status, 201);
  const pub = res.body.publications[0];
  const get = (headers = {}, id = pub.id) =>
    s.api('GET', `/classroom/publications/${id}/download`, {
      token: w.device,
      headers: { accept: ACCEPT, ...headers },
    });
  return { s, w, data, pub, get };
}

test('a full download carries the real bytes, their size and digest, and the version headers', async (t) => {
  const { data, pub, get } = await published(t);
  assert.equal(pub.version.sizeBytes, data.length);
  assert.equal(pub.version.sha256, sha(data));
  assert.equal(pub.version.originalName, 'Lesson.PPTX');
  assert.match(pub.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.match(pub.version.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const r = await get();
  assert.equal(r.status, 200);
  assert.ok(r.raw.equals(data));
  assert.equal(r.headers['content-length'], String(data.length));
  assert.equal(r.headers['x-courseware-version'], pub.version.id);
  assert.equal(r.headers['x-courseware-sha256'], sha(data));
  assert.equal(r.headers.etag, `"${sha(data)}"`);
  assert.equal(r.headers['accept-ranges'], 'bytes');
  assert.equal(r.headers['content-type'], pub.version.mediaType);
  assert.ok(r.headers['x-request-id']);
});

test('Range with a matching If-Range resumes (206); a stale If-Range restarts (200); past the end is 416', async (t) => {
  const { data, get } = await published(t);
  const etag = `"${sha(data)}"`;
  const cases = [
    // [headers, status, first byte, last byte]
    [{ range: 'bytes=100-', 'if-range': etag }, 206, 100, data.length - 1],
    [{ range: 'bytes=100-', 'if-range': `"${sha(data).toUpperCase()}"` }, 200, 0, data.length - 1],
    [{ range: 'bytes=100-', 'if-range': `"${'0'.repeat(64)}"` }, 200, 0, data.length - 1],
    [{ range: 'bytes=0-9' }, 206, 0, 9],
    [{ range: `bytes=${data.length - 1}-`, 'if-range': etag }, 206, data.length - 1, data.length - 1],
    [{ range: 'bytes=-10' }, 206, data.length - 10, data.length - 1],
    [{ range: 'bytes=5-2' }, 200, 0, data.length - 1],
  ];
  for (const [headers, status, first, last] of cases) {
    const r = await get(headers);
    const label = JSON.stringify(headers);
    assert.equal(r.status, status, label);
    assert.ok(r.raw.equals(data.subarray(first, last + 1)), label);
    assert.equal(r.headers['content-length'], String(last - first + 1), label);
    if (status === 206) assert.equal(r.headers['content-range'], `bytes ${first}-${last}/${data.length}`, label);
  }
  for (const range of [`bytes=${data.length}-`, `bytes=${data.length + 5}-`]) {
    const r = await get({ range, 'if-range': etag });
    assert.equal(r.status, 416, range);
    assert.equal(r.headers['content-range'], `bytes */${data.length}`);
  }
  // Stitching a partial download with its resumption gives the file.
  const head = (await get({ range: 'bytes=0-32767' })).raw;
  const tail = (await get({ range: `bytes=${head.length}-`, 'if-range': etag })).raw;
  assert.equal(sha(Buffer.concat([head, tail])), sha(data));
});

test('a new version keeps the publication id; an old partial then restarts with the new version', async (t) => {
  const { s, w, data, pub, get } = await published(t);
  const data2 = crypto.randomBytes(1000);
  const v2 = await upload(s, w.access, [w.klass.id], {
    data: data2,
    path: `/teacher/courseware/${pub.coursewareId}/versions`,
    name: 'lesson-v2.ppt',
  });
  assert.equal(v2.res.status, 201);
  const pub2 = v2.res.body.publications[0];
  assert.equal(pub2.id, pub.id);
  assert.notEqual(pub2.version.id, pub.version.id);
  assert.equal(pub2.version.number, 2);
  assert.equal(pub2.version.mediaType, 'application/vnd.ms-powerpoint');
  const r = await get({ range: 'bytes=100-', 'if-range': `"${sha(data)}"` });
  assert.equal(r.status, 200);
  assert.equal(r.headers['x-courseware-version'], pub2.version.id);
  assert.ok(r.raw.equals(data2));
  const details = await s.api('GET', `/teacher/courseware/${pub.coursewareId}`, { token: w.access });
  assert.deepEqual(
    details.body.courseware.versions.map((v) => [v.number, v.sizeBytes]),
    [
      [2, 1000],
      [1, data.length],
    ],
  );
});

test('a withdrawn, unknown or foreign publication is 404; a bad device token is 401', async (t) => {
  const { s, w, pub, get } = await published(t);
  assert.equal((await get({}, uuid())).status, 404);
  const other = await s.api('POST', '/classrooms', {
    key: uuid(),
    body: { deviceId: uuid(), className: '二班', joinPassword: 'join123', adminPassword: 'admin1234' },
  });
  const foreign = await s.api('GET', `/classroom/publications/${pub.id}/download`, { token: other.body.token });
  assert.equal(foreign.status, 404);
  const denied = await s.api('GET', `/classroom/publications/${pub.id}/download`, {
    token: 'vcd_notatokenatallnotatoken',
  });
  assert.equal(denied.status, 401);
  const withdrawn = await s.api('DELETE', `/teacher/classes/${w.klass.id}/courseware/${pub.coursewareId}`, {
    token: w.access,
    key: uuid(),
  });
  assert.equal(withdrawn.status, 204);
  const gone = await get();
  assert.equal(gone.status, 404);
  assert.equal(gone.body.error.code, 'PUBLICATION_NOT_FOUND');
});

test('download receipts show as the classroom state of the current version and reach the sync', async (t) => {
  const { s, w, pub } = await published(t);
  const receipt = (body) =>
    s.api('PUT', `/classroom/publications/${pub.id}/receipt`, {
      token: w.device,
      key: uuid(),
      body: { versionId: pub.version.id, ...body },
    });
  const from = (await s.api('GET', '/classroom/sync/head', { token: w.device })).body.cursor;
  assert.equal((await receipt({ status: 'downloading', progress: 40 })).body.status, 'recorded');
  assert.equal((await receipt({ status: 'downloaded', progress: 100 })).body.status, 'recorded');
  assert.equal((await receipt({ status: 'downloaded', progress: 100 })).body.status, 'unchanged');
  const list = await s.api('GET', `/teacher/classes/${w.klass.id}/courseware`, { token: w.access });
  assert.deepEqual(
    { ...list.body.courseware[0].classroom, updatedAt: undefined },
    { status: 'downloaded', progress: 100, errorCode: '', updatedAt: undefined },
  );
  const sync = await s.api('GET', `/classroom/sync?cursor=${from}`, { token: w.device });
  assert.deepEqual(
    sync.body.events.map((e) => [e.type, e.payload.status]),
    [
      ['courseware.download_updated', 'downloading'],
      ['courseware.download_updated', 'downloaded'],
    ],
  );
  assert.equal(sync.body.changes.courseware[0].classroom.status, 'downloaded');
  const bad = await receipt({ status: 'finished', progress: 100 });
  assert.equal(bad.status, 400);
  // A new version starts without a classroom state.
  await upload(s, w.access, [w.klass.id], { path: `/teacher/courseware/${pub.coursewareId}/versions` });
  const after = await s.api('GET', `/teacher/classes/${w.klass.id}/courseware`, { token: w.access });
  assert.equal(after.body.courseware[0].classroom, undefined);
});
