'use strict';
// The publication download: the current version's bytes, resumable with Range and guarded by If-Range against
// the version's entity tag (its SHA-256 in double quotes).
const { pipeline } = require('node:stream');
const { fail } = require('../util');

// "bytes=N-", "bytes=N-M" or "bytes=-S" → {start, end} | 'unsatisfiable' | null (ignore the header).
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header).trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(m[1]);
  if (m[2] !== '' && Number(m[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  const end = m[2] === '' ? size - 1 : Number(m[2]);
  return { start, end: Math.min(end, size - 1) };
}

// A slow line for test faults: the bytes go out in tenths of a second's worth, each after its share of time.
function paced(bytesPerSecond) {
  const slice = Math.max(1, Math.floor(bytesPerSecond / 10));
  return async function* pace(source) {
    for await (const chunk of source) {
      for (let i = 0; i < chunk.length; i += slice) {
        const part = chunk.subarray(i, i + slice);
        await new Promise((resolve) => {
          setTimeout(resolve, (part.length / bytesPerSecond) * 1000);
        });
        yield part;
      }
    }
  };
}

function register(svc) {
  const { router, store } = svc;

  router.add('GET', '/classroom/publications/:publicationId/download', { auth: 'classroom' }, (ctx) => {
    const pub = store.state.publications[ctx.params.publicationId];
    if (!pub || pub.classId !== ctx.klass.id)
      throw fail(404, 'PUBLICATION_NOT_FOUND', '课件已被撤回或不属于当前班级。');
    const cw = store.state.courseware[pub.coursewareId];
    const version = cw.versions.find((v) => v.id === pub.versionId);
    if (!version || !store.blobs.has(version.id))
      throw fail(404, 'PUBLICATION_NOT_FOUND', '课件已被撤回或不属于当前班级。');
    const size = version.sizeBytes;
    const etag = `"${version.sha256}"`;
    const lastModified = new Date(version.uploadedAt).toUTCString();
    const headers = {
      'content-type': version.mediaType,
      'accept-ranges': 'bytes',
      etag,
      'last-modified': lastModified,
      'x-courseware-version': version.id,
      'x-courseware-sha256': version.sha256,
      'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(version.originalName)}`,
      'cache-control': 'private, no-cache',
    };
    let range = null;
    const rangeHeader = ctx.req.headers.range;
    if (rangeHeader !== undefined) {
      const ifRange = ctx.req.headers['if-range'];
      const current = ifRange === undefined || ifRange === etag || ifRange === lastModified;
      if (current) range = parseRange(rangeHeader, size);
    }
    if (range === 'unsatisfiable') {
      throw fail(
        416,
        'RANGE_NOT_SATISFIABLE',
        '下载断点已失效，请删除任务后重试。',
        { sizeBytes: size },
        {
          'content-range': `bytes */${size}`,
          'x-courseware-version': version.id,
          'x-courseware-sha256': version.sha256,
          etag,
        },
      );
    }
    const { res } = ctx;
    let start = 0;
    let end = size - 1;
    if (range) {
      ({ start, end } = range);
      res.statusCode = 206;
      headers['content-range'] = `bytes ${start}-${end}/${size}`;
    } else {
      res.statusCode = 200;
    }
    headers['content-length'] = String(end - start + 1);
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    const source = store.blobs.stream(version.id, start, end);
    if (res.faultBytesPerSecond) pipeline(source, paced(res.faultBytesPerSecond), res, () => {});
    else pipeline(source, res, () => {});
    return undefined;
  });
}

module.exports = { register, parseRange };
