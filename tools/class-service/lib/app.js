'use strict';
// The service: HTTPS on loopback, API under /v1, CORS for the page's origins, request ids on every answer,
// idempotent replay, and (with test controls) a request log and injected faults.
const https = require('node:https');
const { URL } = require('node:url');
const { Router } = require('./router');
const { Store } = require('./store');
const { createViews } = require('./views');
const { IdempotencyStore, fingerprint, canonical } = require('./idempotency');
const { ServiceError, fail, uuid, Clock, parseUtcOffset, isoLocal } = require('./util');
const { tokenDigest } = require('./secrets');
const { ensureTlsMaterial } = require('./tls');
const { loadProgramConfig } = require('./config');
const { TestControls } = require('./controls');

const JSON_BODY_LIMIT = 9 * 1024 * 1024;
const DEFAULT_ALLOWED_ORIGINS = ['vellora://localhost', 'http://127.0.0.1:*', 'http://localhost:*'];
const ALLOW_METHODS = 'GET, POST, PUT, PATCH, DELETE';
const ALLOW_HEADERS = 'authorization, content-type, idempotency-key, last-event-id, accept';
const EXPOSE_HEADERS = 'x-request-id, retry-after';
const ACCESS_LIFETIME_MS = 15 * 60 * 1000;

function originAllowed(origin, allowList) {
  if (!origin) return false;
  return allowList.some((entry) => {
    if (entry === '*') return true;
    if (entry.endsWith(':*')) {
      const base = entry.slice(0, -2);
      return origin === base || (origin.startsWith(`${base}:`) && /^\d{1,5}$/.test(origin.slice(base.length + 1)));
    }
    return origin === entry;
  });
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(fail(413, 'PAYLOAD_TOO_LARGE', '请求内容过大。'));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on('error', (err) => {
      if (!failed) {
        failed = true;
        reject(err);
      }
    });
  });
}

function bearerToken(req) {
  const m = /^Bearer[ \t]+(\S+)[ \t]*$/i.exec(req.headers.authorization || '');
  return m ? m[1] : '';
}

const sleep = (ms) =>
  new Promise((resolve) => {
    setTimeout(resolve, ms);
  });

function createService(options) {
  const clock = new Clock();
  const program = loadProgramConfig(options.configPath);
  const offsetMinutes = parseUtcOffset(options.utcOffset || '+08:00');
  const store = new Store({ stateDir: options.stateDir, persist: options.persist !== false, clock });
  const svc = {
    options,
    clock,
    store,
    prefixes: program.tokenPrefixes,
    accessLifetimeMs: options.accessLifetimeMs || ACCESS_LIFETIME_MS,
    heartbeatMs: options.heartbeatMs || 20000,
    maxUploadBytes: options.maxUploadBytes || 256 * 1024 * 1024,
    allowedOrigins:
      options.allowedOrigins && options.allowedOrigins.length ? options.allowedOrigins : DEFAULT_ALLOWED_ORIGINS,
    iso: (ms) => isoLocal(ms, offsetMinutes),
    now: () => clock.now(),
    idempotency: new IdempotencyStore(clock),
    router: new Router(),
    streams: new Set(),
  };
  svc.views = createViews(svc);
  svc.controls = options.testControls ? new TestControls(svc) : null;

  for (const mod of [
    './routes/identity',
    './routes/account',
    './routes/teacher',
    './routes/courseware',
    './routes/roster',
    './routes/calls',
    './routes/classroom',
    './routes/sync',
    './routes/download',
  ]) {
    require(mod).register(svc);
  }

  // ---- authentication -------------------------------------------------------------------------------------

  svc.authenticateTeacher = (req) => {
    const token = bearerToken(req);
    if (!token.startsWith(svc.prefixes.access)) throw fail(401, 'UNAUTHORIZED', '教师账号登录已失效，请重新登录。');
    const digest = tokenDigest(token);
    const now = clock.now();
    for (const session of Object.values(store.state.sessions)) {
      const access = session.accessTokens.find((a) => a.digest === digest);
      if (!access) continue;
      const teacher = store.teacher(session.teacherId);
      if (!teacher || access.expiresAt <= now) break;
      const device = store.state.devices[session.deviceRecordId];
      if (device && now - device.lastSeenAt > 60000) {
        device.lastSeenAt = now;
        store.changed();
      }
      return { session, teacher, accessExpiresAt: access.expiresAt };
    }
    throw fail(401, 'UNAUTHORIZED', '教师账号登录已失效，请重新登录。');
  };

  svc.authenticateClassroom = (req) => {
    const token = bearerToken(req);
    if (token.startsWith(svc.prefixes.device)) {
      const digest = tokenDigest(token);
      for (const klass of Object.values(store.state.classes)) {
        if (klass.deviceTokenDigest === digest) return klass;
      }
    }
    throw fail(401, 'UNAUTHORIZED', '教室身份已失效，请使用恢复码重新绑定本机。');
  };

  svc.issueAccessToken = (session) => {
    const { newToken } = require('./secrets');
    const token = newToken(svc.prefixes.access);
    const expiresAt = clock.now() + svc.accessLifetimeMs;
    session.accessTokens = session.accessTokens.filter((a) => a.expiresAt > clock.now()).slice(-4);
    session.accessTokens.push({ digest: tokenDigest(token), expiresAt });
    return { token, expiresAt };
  };

  // ---- answers ----------------------------------------------------------------------------------------------

  function corsHeaders(req, res) {
    const origin = req.headers.origin;
    res.setHeader('vary', 'Origin');
    if (originAllowed(origin, svc.allowedOrigins)) {
      res.setHeader('access-control-allow-origin', origin);
      res.setHeader('access-control-expose-headers', EXPOSE_HEADERS);
      return true;
    }
    return false;
  }

  // Every text value of a JSON answer (not the member names) replaced by `value`: a service that answers
  // objects where texts belong.
  function replaceTexts(value, replacement) {
    if (typeof value === 'string') return replacement;
    if (Array.isArray(value)) return value.map((entry) => replaceTexts(entry, replacement));
    if (value !== null && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([name, entry]) => [name, replaceTexts(entry, replacement)]));
    }
    return value;
  }

  function sendJson(res, status, body, headers = {}) {
    if (res.headersSent || res.destroyed) return;
    const sent = res.faultTextsAs !== undefined ? replaceTexts(body, res.faultTextsAs) : body;
    const payload = status === 204 ? '' : JSON.stringify(sent === undefined ? {} : sent);
    res.statusCode = status;
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    res.setHeader('cache-control', 'no-store');
    if (status !== 204) {
      res.setHeader('content-type', 'application/json; charset=utf-8');
      res.setHeader('content-length', Buffer.byteLength(payload));
    }
    res.end(payload);
  }
  svc.sendJson = sendJson;

  function errorAnswer(err, requestId) {
    const status = err.status || 500;
    return {
      status,
      headers: err.headers || {},
      body: {
        error: {
          code: err.code || 'REQUEST_FAILED',
          message: err.message || `服务器暂时无法完成请求（HTTP ${status}）。`,
          requestId,
          details: err.details || {},
        },
      },
    };
  }

  // Cuts the answer's body after `limit` bytes by closing the connection.
  function cutAfter(res, limit) {
    let sent = 0;
    let cut = false;
    const write = res.write.bind(res);
    const end = res.end.bind(res);
    const finish = () => res.socket?.destroy();
    const take = (chunk, encoding) => {
      if (cut || chunk === undefined || chunk === null || typeof chunk === 'function') return;
      const buf = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8');
      const room = limit - sent;
      if (buf.length < room) {
        sent += buf.length;
        write(buf);
        return;
      }
      sent = limit;
      cut = true;
      if (room > 0) write(buf.subarray(0, room), finish);
      else finish();
      // Should the write callback never come, the connection still goes.
      setTimeout(finish, 200).unref();
    };
    res.write = (chunk, encoding, cb) => {
      take(chunk, encoding);
      if (typeof cb === 'function') cb();
      return true;
    };
    res.end = (chunk, encoding, cb) => {
      take(chunk, encoding);
      if (!cut) return end(cb);
      return res;
    };
  }

  // ---- the request pipeline ---------------------------------------------------------------------------------

  async function handle(req, res) {
    const requestId = uuid();
    res.setHeader('x-request-id', requestId);
    const url = new URL(req.url, 'https://127.0.0.1');
    const pathname = url.pathname;
    const method = req.method;
    const allowedOrigin = corsHeaders(req, res);

    if (method === 'OPTIONS') {
      if (allowedOrigin) {
        res.setHeader('access-control-allow-methods', ALLOW_METHODS);
        res.setHeader('access-control-allow-headers', ALLOW_HEADERS);
        res.setHeader('access-control-max-age', '600');
      }
      res.statusCode = 204;
      res.setHeader('content-length', '0');
      res.end();
      return;
    }

    const isControl = svc.controls && (pathname === '/__control' || pathname.startsWith('/__control/'));
    const apiPath = pathname.startsWith('/v1/') ? pathname.slice(3) : null;
    const matched = apiPath ? svc.router.match(method, apiPath) : null;
    const route = matched && matched.route;
    const limit = route && route.options.multipart ? svc.maxUploadBytes : JSON_BODY_LIMIT;

    let raw;
    try {
      raw = await readBody(req, limit);
    } catch (err) {
      if (err instanceof ServiceError) {
        const a = errorAnswer(err, requestId);
        sendJson(res, a.status, a.body, { connection: 'close' });
      } else {
        res.destroy();
      }
      return;
    }

    if (svc.controls && !isControl) svc.controls.logRequest(req, url, raw, requestId);
    if (isControl) {
      await svc.controls.handle(req, res, url, raw);
      return;
    }

    // A request carried out whose answer is never sent (kept under its key as any answer is).
    let answerLost = false;
    if (svc.controls) {
      const fault = svc.controls.takeFault(method, pathname);
      if (fault) {
        answerLost = fault.lostAnswer;
        if (fault.delayMs) await sleep(fault.delayMs);
        if (fault.drop) {
          req.socket.destroy();
          return;
        }
        if (fault.stall) {
          svc.controls.stalled(res);
          return;
        }
        if (fault.status) {
          const headers = {};
          if (fault.retryAfter !== undefined) headers['retry-after'] = String(fault.retryAfter);
          const body =
            fault.body !== undefined
              ? fault.body
              : {
                  error: {
                    code: fault.code || 'INJECTED_FAULT',
                    message: fault.message || '服务器暂时无法完成请求，请稍后重试。',
                    requestId,
                    details: {},
                  },
                };
          if (fault.cutBody !== undefined) cutAfter(res, fault.cutBody);
          sendJson(res, fault.status, body, headers);
          return;
        }
        if (fault.cutBody !== undefined) cutAfter(res, fault.cutBody);
        if (fault.bytesPerSecond) res.faultBytesPerSecond = fault.bytesPerSecond;
        if (fault.textsAs !== undefined) res.faultTextsAs = fault.textsAs;
      }
    }

    let answer;
    let idemScope = null;
    try {
      if (!apiPath) throw fail(404, 'NOT_FOUND', '请求的接口不存在。');
      if (!matched) throw fail(404, 'NOT_FOUND', '请求的接口不存在。');
      if (matched.methodNotAllowed) throw fail(405, 'METHOD_NOT_ALLOWED', '请求方法不受支持。');
      const ctx = {
        svc,
        req,
        res,
        url,
        requestId,
        params: matched.params,
        query: url.searchParams,
        raw,
        body: {},
        principal: 'anon',
      };
      const opts = route.options;
      if (opts.auth === 'teacher') {
        const who = svc.authenticateTeacher(req);
        Object.assign(ctx, who);
        ctx.principal = `teacher:${who.teacher.id}`;
      } else if (opts.auth === 'classroom') {
        ctx.klass = svc.authenticateClassroom(req);
        ctx.principal = `class:${ctx.klass.id}`;
      }
      if (opts.multipart) {
        const { parseMultipart } = require('./multipart');
        ctx.form = parseMultipart(raw, req.headers['content-type']);
      } else if (raw.length > 0) {
        try {
          ctx.body = JSON.parse(raw.toString('utf8'));
        } catch {
          throw fail(400, 'INVALID_JSON', '请求内容格式不正确。');
        }
      }
      const key = req.headers['idempotency-key'];
      if (method !== 'GET' && !opts.notIdempotent && key !== undefined) {
        if (!IdempotencyStore.validKey(key)) throw fail(400, 'IDEMPOTENCY_KEY_INVALID', '请求编号格式不正确。');
        ctx.idempotencyKey = key;
        const scope = svc.idempotency.scope(ctx.principal, method, apiPath + url.search, key);
        const print = opts.multipart ? fingerprint(formPrint(ctx.form)) : fingerprint(canonical(ctx.body));
        const started = svc.idempotency.begin(scope, print);
        if (started.begin) idemScope = scope;
        if (started.replay) {
          const r = started.replay;
          sendJson(res, r.status, r.body, { ...r.headers, 'idempotent-replayed': 'true' });
          return;
        }
      }
      const result = await route.handler(ctx);
      if (result === undefined) {
        // The handler answered by itself (streams, downloads).
        if (idemScope) svc.idempotency.finish(idemScope, null);
        return;
      }
      answer = { status: result.status || 200, body: result.body, headers: result.headers || {} };
    } catch (err) {
      if (!(err instanceof ServiceError)) {
        process.stderr.write(`class-service: ${method} ${pathname}: ${err && err.stack ? err.stack : err}\n`);
      }
      answer = errorAnswer(
        err instanceof ServiceError ? err : fail(500, 'INTERNAL_ERROR', '服务器内部错误，请稍后重试。'),
        requestId,
      );
    }
    if (idemScope) svc.idempotency.finish(idemScope, answer);
    if (answerLost) {
      svc.controls.stalled(res);
      return;
    }
    sendJson(res, answer.status, answer.body, answer.headers);
  }

  function formPrint(form) {
    const files = {};
    for (const [name, f] of Object.entries(form.files)) {
      files[name] = { filename: f.filename, sha256: require('./util').sha256Hex(f.data), size: f.data.length };
    }
    return canonical({ fields: form.fields, files });
  }

  // ---- life cycle ---------------------------------------------------------------------------------------------

  let server = null;
  const sockets = new Set();
  const service = {
    svc,
    caFile: null,
    certFile: null,
    origin: null,
    port: null,
    async listen(port = 8443) {
      const tls = ensureTlsMaterial(options.stateDir);
      service.caFile = tls.caFile;
      service.certFile = tls.certFile;
      service.certSpkiSha256 = tls.spkiSha256;
      server = https.createServer(
        { key: tls.key, cert: tls.cert, requestTimeout: 0, headersTimeout: 60000 },
        (req, res) => {
          handle(req, res).catch((err) => {
            process.stderr.write(`class-service: ${err && err.stack ? err.stack : err}\n`);
            if (!res.headersSent) {
              res.statusCode = 500;
              res.end();
            } else res.destroy();
          });
        },
      );
      server.keepAliveTimeout = 5000;
      // Every connection, also one whose TLS handshake has not finished (not yet the HTTP server's), so that
      // closing ends them all instead of waiting for a client that connected and said nothing.
      server.on('connection', (socket) => {
        sockets.add(socket);
        socket.once('close', () => sockets.delete(socket));
      });
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      service.port = server.address().port;
      service.origin = `https://127.0.0.1:${service.port}`;
      return service;
    },
    async close() {
      for (const stream of svc.streams) stream.end();
      if (server) {
        await new Promise((resolve) => {
          server.close(() => resolve());
          server.closeAllConnections();
          for (const socket of sockets) socket.destroy();
        });
      }
      store.flush();
    },
  };
  return service;
}

module.exports = { createService, originAllowed, sleep };
