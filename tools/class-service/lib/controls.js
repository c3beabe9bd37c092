'use strict';
// Test controls, present only when the service is started with --test-controls: the request log, injected
// faults, pushed class events, token expiry and the clock offset. Everything under /__control/.
const { fail, isPlainObject, uuid, ServiceError } = require('./util');

const LOG_KEPT = 5000;
const SECRET_FIELDS = new Set([
  'password',
  'currentPassword',
  'newPassword',
  'adminPassword',
  'joinPassword',
  'newJoinPassword',
  'refreshToken',
  'recoveryCode',
  'token',
  'accessToken',
]);

function redactBody(value) {
  if (Array.isArray(value)) return value.map(redactBody);
  if (isPlainObject(value)) {
    const out = {};
    for (const [k, v] of Object.entries(value))
      out[k] = SECRET_FIELDS.has(k) && typeof v === 'string' ? '[redacted]' : redactBody(v);
    return out;
  }
  return value;
}

function globToRegExp(glob) {
  let src = '';
  for (let i = 0; i < glob.length; i += 1) {
    const ch = glob[i];
    if (ch === '*' && glob[i + 1] === '*') {
      src += '.*';
      i += 1;
    } else if (ch === '*') src += '[^/]*';
    else src += ch.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${src}$`);
}

class TestControls {
  constructor(svc) {
    this.svc = svc;
    this.log = [];
    this.logSeq = 0;
    this.faults = [];
    this.stalledAnswers = new Set();
  }

  logRequest(req, url, raw, requestId) {
    const headers = { ...req.headers };
    if (headers.authorization) {
      const m = /^(\S+)\s+(.{0,4})/.exec(headers.authorization);
      headers.authorization = m ? `${m[1]} ${m[2]}[redacted]` : '[redacted]';
    }
    let body = null;
    const type = String(req.headers['content-type'] || '');
    if (raw.length) {
      if (type.startsWith('multipart/form-data')) {
        try {
          const { parseMultipart } = require('./multipart');
          const { sha256Hex } = require('./util');
          const form = parseMultipart(raw, type);
          const files = {};
          for (const [k, f] of Object.entries(form.files))
            files[k] = { filename: f.filename, size: f.data.length, sha256: sha256Hex(f.data) };
          body = { fields: form.fields, files };
        } catch {
          body = { unreadable: true, size: raw.length };
        }
      } else {
        try {
          body = redactBody(JSON.parse(raw.toString('utf8')));
        } catch {
          body = raw.toString('utf8').slice(0, 4096);
        }
      }
    }
    this.logSeq += 1;
    this.log.push({
      seq: this.logSeq,
      at: this.svc.iso(this.svc.now()),
      requestId,
      method: req.method,
      path: url.pathname + url.search,
      headers,
      body,
    });
    if (this.log.length > LOG_KEPT) this.log.splice(0, this.log.length - LOG_KEPT);
  }

  takeFault(method, pathname) {
    const apiPath = pathname.startsWith('/v1/') ? pathname.slice(3) : pathname;
    const index = this.faults.findIndex(
      (f) => (!f.method || f.method === method) && (f.re.test(pathname) || f.re.test(apiPath)),
    );
    if (index < 0) return null;
    const fault = this.faults[index];
    fault.hits += 1;
    if (fault.times > 0 && fault.hits >= fault.times) this.faults.splice(index, 1);
    return fault;
  }

  stalled(res) {
    this.stalledAnswers.add(res);
    res.on('close', () => this.stalledAnswers.delete(res));
  }

  addFault(def) {
    if (!isPlainObject(def) || typeof def.path !== 'string' || !def.path.startsWith('/')) {
      throw fail(400, 'FAULT_INVALID', 'a fault needs a path beginning with "/"');
    }
    const fault = {
      id: uuid(),
      method: def.method ? String(def.method).toUpperCase() : null,
      path: def.path,
      re: globToRegExp(def.path),
      status: def.status === undefined ? null : Number(def.status),
      code: def.code,
      message: def.message,
      body: def.body,
      retryAfter: def.retryAfter,
      delayMs: Number(def.delayMs) || 0,
      stall: def.stall === true,
      drop: def.drop === true,
      lostAnswer: def.lostAnswer === true,
      cutBody: def.cutBody === undefined ? undefined : Math.max(0, Number(def.cutBody) || 0),
      bytesPerSecond: Math.max(0, Number(def.bytesPerSecond) || 0),
      textsAs: def.textsAs,
      times: def.times === undefined ? 1 : Math.max(0, Number(def.times) || 0),
      hits: 0,
    };
    if (fault.status !== null && !(fault.status >= 100 && fault.status <= 599))
      throw fail(400, 'FAULT_INVALID', 'status must be 100..599');
    this.faults.push(fault);
    return fault;
  }

  describeFault(f) {
    const { re, ...rest } = f;
    return rest;
  }

  expireTokens(def) {
    const { store } = this.svc;
    const kind = def.kind || 'access';
    const now = this.svc.now();
    let count = 0;
    const sessions = Object.values(store.state.sessions).filter((s) => !def.teacherId || s.teacherId === def.teacherId);
    if (kind === 'access' || kind === 'all') {
      for (const s of sessions)
        for (const a of s.accessTokens)
          if (a.expiresAt > now) {
            a.expiresAt = now;
            count += 1;
          }
      this.svc.endTeacherStreams((st) => !def.teacherId || st.teacherId === def.teacherId);
    }
    if (kind === 'refresh' || kind === 'all') {
      for (const s of sessions) {
        this.svc.revokeSession(s.id);
        count += 1;
      }
    }
    if (kind === 'device' || kind === 'all') {
      for (const c of Object.values(store.state.classes)) {
        if (def.classId && c.id !== def.classId) continue;
        if (c.deviceTokenDigest) {
          c.deviceTokenDigest = null;
          count += 1;
        }
        this.svc.endClassroomWaits(c.id);
      }
    }
    if (!['access', 'refresh', 'device', 'all'].includes(kind))
      throw fail(400, 'KIND_INVALID', 'kind is access, refresh, device or all');
    store.changed();
    return count;
  }

  stateSummary() {
    const { store, views } = this.svc;
    const s = store.state;
    return {
      seq: String(s.seq),
      teachers: Object.values(s.teachers)
        .filter((t) => !t.deletedAt)
        .map(views.teacher),
      classes: Object.values(s.classes).map((c) => ({
        ...views.classRecord(c),
        head: String(store.classHead(c.id)),
        rosterRevision: c.roster.revision,
        teachers: store.classMembers(c.id).map((m) => m.teacherId),
      })),
      publications: Object.values(s.publications).map(views.publication),
      receipts: Object.values(s.receipts).map((r) => ({ ...r, updatedAt: this.svc.iso(r.updatedAt) })),
      calls: Object.values(s.calls).map(views.call),
      events: s.events.slice(-200).map(views.classEvent),
      sessions: Object.keys(s.sessions).length,
    };
  }

  async handle(req, res, url, raw) {
    const svc = this.svc;
    const parts = url.pathname.split('/').filter(Boolean).slice(1);
    const method = req.method;
    let body = {};
    try {
      if (raw.length) {
        try {
          body = JSON.parse(raw.toString('utf8'));
        } catch {
          throw fail(400, 'INVALID_JSON', 'body must be JSON');
        }
      }
      const route = `${method} ${parts.join('/')}`;
      let answer;
      if (route === 'GET requests') {
        const since = Number(url.searchParams.get('since') || 0);
        answer = { requests: this.log.filter((r) => r.seq > since), last: this.logSeq };
      } else if (route === 'DELETE requests') {
        this.log = [];
        answer = { cleared: true, last: this.logSeq };
      } else if (route === 'GET faults') {
        answer = { faults: this.faults.map((f) => this.describeFault(f)) };
      } else if (route === 'POST faults') {
        const list = Array.isArray(body) ? body : [body];
        answer = { faults: list.map((def) => this.describeFault(this.addFault(def))) };
      } else if (route === 'DELETE faults') {
        this.faults = [];
        answer = { cleared: true };
      } else if (method === 'DELETE' && parts[0] === 'faults' && parts.length === 2) {
        this.faults = this.faults.filter((f) => f.id !== parts[1]);
        answer = { removed: parts[1] };
      } else if (route === 'POST events') {
        if (
          !isPlainObject(body) ||
          !svc.store.state.classes[body.classId] ||
          typeof body.type !== 'string' ||
          !body.type
        ) {
          throw fail(400, 'EVENT_INVALID', 'an event needs an existing classId and a type');
        }
        const count = body.count === undefined ? 1 : Number(body.count);
        if (!Number.isInteger(count) || count < 1 || count > 10000)
          throw fail(400, 'EVENT_INVALID', 'count is 1..10000');
        let event = null;
        for (let i = 0; i < count; i += 1)
          event = svc.store.emitClassEvent(body.classId, body.type, isPlainObject(body.payload) ? body.payload : {});
        answer = { event: svc.views.classEvent(event) };
      } else if (route === 'POST expire-tokens') {
        answer = { expired: this.expireTokens(isPlainObject(body) ? body : {}) };
      } else if (route === 'GET clock') {
        answer = { offsetMs: svc.clock.offsetMs, now: svc.iso(svc.now()) };
      } else if (route === 'PUT clock' || route === 'POST clock') {
        const offset = Number(body.offsetMs);
        if (!Number.isFinite(offset)) throw fail(400, 'CLOCK_INVALID', 'offsetMs must be a number');
        svc.clock.offsetMs = offset;
        answer = { offsetMs: svc.clock.offsetMs, now: svc.iso(svc.now()) };
      } else if (route === 'GET state') {
        answer = this.stateSummary();
      } else if (route === 'GET seed') {
        answer = { seed: svc.store.state.seed ? svc.seedInfo() : null };
      } else {
        throw fail(404, 'NOT_FOUND', 'no such control');
      }
      svc.sendJson(res, 200, answer);
    } catch (err) {
      const e = err instanceof ServiceError ? err : fail(500, 'INTERNAL_ERROR', String(err && err.message));
      svc.sendJson(res, e.status, { error: { code: e.code, message: e.message, details: e.details || {} } });
    }
  }
}

module.exports = { TestControls, globToRegExp, redactBody };
