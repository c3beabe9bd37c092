'use strict';
// Keeping in step: the classroom's snapshot and incremental sync, its head, its long poll, and the teacher's
// event stream. All positions are event ids of the service's one event sequence, written in decimal.
const DIGITS = /^\d{1,20}$/;
const CANONICAL = /^(0|[1-9]\d*)$/;
const MAX_INCREMENTAL_EVENTS = 500;
const LONG_POLL_EVENT_BUDGET = 60000;

// Event types the classroom applies without fetching anything (it made them itself or does not show them).
const CLASSROOM_SILENT = new Set(['call.updated', 'courseware.download_updated']);

function register(svc) {
  const { router, store, views } = svc;
  const C = { auth: 'classroom' };
  const waits = new Set();

  const snapshot = (klass) => ({
    class: views.classRecord(klass),
    courseware: views.classPublications(klass.id),
    roster: views.roster(klass),
    calls: views.classCalls(klass.id),
  });

  // Resolves when the class has an event after `after`, when ms have passed, or when the client goes away.
  const waitForEvent = (classId, after, ms, res) =>
    new Promise((resolve) => {
      if (ms <= 0) {
        resolve('timeout');
        return;
      }
      let timer = null;
      const entry = { classId, done: null };
      const finish = (why) => {
        if (!entry.done) return;
        entry.done = null;
        clearTimeout(timer);
        store.off('class-event', onEvent);
        res.off('close', onClose);
        waits.delete(entry);
        resolve(why);
      };
      const onEvent = (e) => {
        if (e.classId === classId && BigInt(e.id) > after) finish('event');
      };
      const onClose = () => finish('closed');
      entry.done = finish;
      timer = setTimeout(() => finish('timeout'), ms);
      store.on('class-event', onEvent);
      res.on('close', onClose);
      waits.add(entry);
    });

  svc.endClassroomWaits = (classId) => {
    for (const w of [...waits]) if (w.classId === classId && w.done) w.done('ended');
  };

  const known = (klass, cursor) =>
    cursor >= BigInt(klass.eventsTrimmedThrough || 0) && cursor <= BigInt(store.classHead(klass.id));

  const fullAnswer = (klass) => ({
    mode: 'full',
    cursor: String(store.classHead(klass.id)),
    events: [],
    snapshot: snapshot(klass),
  });

  router.add('GET', '/classroom/sync/head', C, (ctx) => ({ body: { cursor: String(store.classHead(ctx.klass.id)) } }));

  router.add('GET', '/classroom/sync', C, async (ctx) => {
    const raw = ctx.query.get('cursor');
    if (raw === null || raw === '') return { body: fullAnswer(ctx.klass) };
    if (!DIGITS.test(raw)) return { body: fullAnswer(ctx.klass) };
    const cursor = BigInt(raw);
    if (!known(ctx.klass, cursor)) return { body: fullAnswer(ctx.klass) };
    const wait = Math.min(30, Math.max(0, Number.parseInt(ctx.query.get('wait') || '0', 10) || 0));
    if (wait > 0 && cursor >= BigInt(store.classHead(ctx.klass.id))) {
      await waitForEvent(ctx.klass.id, cursor, wait * 1000, ctx.res);
      if (ctx.res.destroyed) return undefined;
    }
    const klass = store.state.classes[ctx.klass.id];
    const events = store.classEventsAfter(klass.id, Number(cursor));
    if (events.length > MAX_INCREMENTAL_EVENTS) return { body: fullAnswer(klass) };
    const changes = {};
    for (const e of events) {
      if (e.type.startsWith('courseware.')) changes.courseware = true;
      else if (e.type.startsWith('roster.')) changes.roster = true;
      else if (e.type.startsWith('call.')) changes.calls = true;
      else if (e.type.startsWith('class.')) changes.class = true;
    }
    if (changes.courseware) changes.courseware = views.classPublications(klass.id);
    if (changes.roster) changes.roster = views.roster(klass);
    if (changes.calls) changes.calls = views.classCalls(klass.id);
    if (changes.class) changes.class = views.classRecord(klass);
    const head = events.length ? String(events[events.length - 1].id) : String(cursor);
    return { body: { mode: 'incremental', cursor: head, events: events.map(views.classEvent), changes } };
  });

  // The classroom's long poll. A change is reported with the class's newest position; the event sent along is
  // the newest one the classroom has to fetch for, or, when every pending event is one the classroom applies
  // without fetching, the newest of those.
  router.add('GET', '/classroom/events/wait', C, async (ctx) => {
    const raw = ctx.query.get('cursor') || '';
    if (!DIGITS.test(raw)) {
      const { fail } = require('../util');
      throw fail(400, 'CURSOR_INVALID', '事件游标格式不正确。');
    }
    const cursor = BigInt(raw);
    const waitParam = Number.parseInt(ctx.query.get('wait') || '50', 10);
    const wait = Math.min(55, Math.max(0, Number.isFinite(waitParam) ? waitParam : 50));
    const classId = ctx.klass.id;
    const answer = () => {
      const klass = store.state.classes[classId];
      if (cursor < BigInt(klass.eventsTrimmedThrough || 0)) {
        return { status: 'changed', cursor: String(store.classHead(classId)), recovery: true, event: null };
      }
      const events = store.classEventsAfter(classId, Number(cursor));
      if (events.length === 0) return null;
      const loud = events.filter((e) => !CLASSROOM_SILENT.has(e.type));
      const chosen = (loud.length ? loud : events)[(loud.length ? loud : events).length - 1];
      let event = views.classEvent(chosen);
      if (Buffer.byteLength(JSON.stringify(event)) > LONG_POLL_EVENT_BUDGET) event = null;
      return { status: 'changed', cursor: String(events[events.length - 1].id), recovery: false, event };
    };
    let result = answer();
    if (!result) {
      await waitForEvent(classId, cursor, wait * 1000, ctx.res);
      if (ctx.res.destroyed) return undefined;
      result = answer() || {
        status: 'idle',
        cursor: String(cursor > BigInt(store.classHead(classId)) ? cursor : BigInt(store.classHead(classId))),
        recovery: false,
        event: null,
      };
    }
    return { body: result };
  });

  // ---- the teacher's event stream -----------------------------------------------------------------------------

  const teacherStreams = new Set();
  svc.endTeacherStreams = (predicate) => {
    for (const s of [...teacherStreams]) if (predicate(s)) s.end();
  };

  router.add('GET', '/teacher/events', { auth: 'teacher' }, (ctx) => {
    const { res, teacher, session } = ctx;
    const teacherId = teacher.id;
    res.writeHead(200, {
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-store',
      'x-accel-buffering': 'no',
    });
    const write = (chunk) => {
      if (!res.destroyed && !res.writableEnded) res.write(chunk);
    };
    const send = (type, id, data) => {
      write(`event: ${type}\n${id !== null ? `id: ${id}\n` : ''}data: ${JSON.stringify(data)}\n\n`);
    };
    const head = svc.teacherHead(teacherId);
    send('ready', null, { cursor: head, heartbeatSeconds: Math.round(svc.heartbeatMs / 1000) });

    const last = String(ctx.req.headers['last-event-id'] || '').trim();
    if (last) {
      const ok =
        CANONICAL.test(last) &&
        last.length <= 20 &&
        (last === head ||
          (BigInt(last) >= BigInt(store.state.eventsTrimmedThrough) && BigInt(last) <= BigInt(store.state.seq)));
      if (!ok) {
        send('sync-required', head, { reason: 'cursor_unknown', cursor: head });
      } else {
        for (const e of store.state.events) {
          if (BigInt(e.id) > BigInt(last) && svc.teacherSees(teacherId, e))
            send('class-event', String(e.id), views.classEvent(e));
        }
      }
    }

    const onEvent = (e) => {
      if (svc.teacherSees(teacherId, e)) send('class-event', String(e.id), views.classEvent(e));
    };
    store.on('class-event', onEvent);
    const accessExpiresAt = ctx.accessExpiresAt;
    const heartbeat = setInterval(() => {
      // The stream lasts as long as the access token it was opened with.
      if (accessExpiresAt <= svc.now() || !store.state.sessions[session.id]) {
        stream.end();
        return;
      }
      write(': ping\n\n');
    }, svc.heartbeatMs);
    const expiry = setTimeout(() => stream.end(), Math.max(0, Math.min(accessExpiresAt - svc.now(), 2 ** 31 - 1)));
    const stream = {
      sessionId: session.id,
      teacherId,
      end() {
        cleanup();
        if (!res.writableEnded) res.end();
      },
    };
    const cleanup = () => {
      clearInterval(heartbeat);
      clearTimeout(expiry);
      store.off('class-event', onEvent);
      teacherStreams.delete(stream);
      svc.streams.delete(stream);
    };
    teacherStreams.add(stream);
    svc.streams.add(stream);
    res.on('close', cleanup);
    return undefined;
  });
}

module.exports = { register };
