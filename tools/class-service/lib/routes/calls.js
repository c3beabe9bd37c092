'use strict';
// Student calls: a teacher asks named students to come; the classroom computer reports what it did with the call.
const { fail, uuid, text, codePointLength, isPlainObject, UUID_RE } = require('../util');

const STAGES = ['received', 'displayed', 'acknowledged', 'dismissed'];
const AUDIO = ['spoken', 'failed', 'muted'];

function register(svc) {
  const { router, store, views } = svc;
  const T = { auth: 'teacher' };
  const C = { auth: 'classroom' };
  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  const ended = (call, now) => Boolean(call.cancelledAt || call.arrivedAt || call.expiresAt <= now);

  router.add('GET', '/teacher/classes/:classId/calls', T, (ctx) => {
    svc.requireMemberClass(ctx);
    const limit = Math.min(200, Math.max(1, Number.parseInt(ctx.query.get('limit') || '100', 10) || 100));
    return { body: { calls: views.classCalls(ctx.params.classId, limit) } };
  });

  router.add('POST', '/teacher/classes/:classId/calls', T, (ctx) => {
    const klass = svc.requireMemberClass(ctx);
    const b = body(ctx);
    const ids = Array.isArray(b.studentIds) ? [...new Set(b.studentIds.map(String))] : [];
    if (ids.length === 0) throw fail(400, 'CALL_STUDENTS_REQUIRED', '请至少选择一名学生。');
    const active = new Map(klass.roster.students.filter((s) => s.active).map((s) => [s.id, s]));
    const students = ids.map((id) => {
      const s = active.get(id);
      if (!s) throw fail(400, 'CALL_STUDENT_UNKNOWN', '所选学生不在当前班级名单中，请刷新后重试。');
      return { id: s.id, name: s.name, number: s.number };
    });
    const content = text(b.content).trim();
    if (!content) throw fail(400, 'CALL_CONTENT_REQUIRED', '请填写呼叫内容。');
    if (codePointLength(content) > 240) throw fail(400, 'CALL_CONTENT_TOO_LONG', '呼叫内容不能超过 240 个字。');
    const location = text(b.location).trim();
    if (codePointLength(location) > 60) throw fail(400, 'CALL_LOCATION_TOO_LONG', '地点不能超过 60 个字。');
    const minutes = Number(b.expiresMinutes);
    if (!Number.isInteger(minutes) || minutes < 1 || minutes > 60)
      throw fail(400, 'CALL_EXPIRY_INVALID', '呼叫有效时间需在 1 到 60 分钟之间。');
    // The composer's own id becomes the call's id, so a resent call is the same call.
    const key = (ctx.idempotencyKey || '').toLowerCase();
    const id = UUID_RE.test(key) && !store.state.calls[key] ? key : uuid();
    const now = store.now();
    const speechRequested = b.speechRequested === true;
    const call = {
      id,
      classId: klass.id,
      teacherId: ctx.teacher.id,
      students,
      content,
      location,
      speechRequested,
      expiresMinutes: minutes,
      createdAt: now,
      expiresAt: now + minutes * 60000,
      cancelledAt: null,
      arrivedAt: null,
      delivery: {
        deliveredAt: null,
        displayedAt: null,
        acknowledgedAt: null,
        dismissedAt: null,
        spokenAt: null,
        receiverInstanceId: '',
        audioStatus: speechRequested ? 'pending' : 'not_requested',
        audioError: '',
      },
    };
    store.state.calls[id] = call;
    store.emitClassEvent(klass.id, 'call.created', { callId: id });
    store.changed();
    return { status: 201, body: { call: views.call(call) } };
  });

  router.add('POST', '/teacher/calls/:callId/:action', T, (ctx) => {
    const call = store.state.calls[ctx.params.callId];
    if (!call || !store.membership(call.classId, ctx.teacher.id))
      throw fail(404, 'CALL_NOT_FOUND', '没有找到这条呼叫。');
    if (call.teacherId !== ctx.teacher.id) throw fail(403, 'NOT_CALL_SENDER', '只有发出呼叫的老师可以操作这条呼叫。');
    const now = store.now();
    const action = ctx.params.action;
    if (action === 'cancel') {
      if (call.cancelledAt) return { body: { call: views.call(call) } };
      if (ended(call, now) || call.delivery.acknowledgedAt)
        throw fail(409, 'CALL_NOT_CANCELLABLE', '这条呼叫已结束或已被教室确认，不能撤回。');
      call.cancelledAt = now;
      store.emitClassEvent(call.classId, 'call.cancelled', { callId: call.id });
    } else if (action === 'arrive') {
      if (call.arrivedAt) return { body: { call: views.call(call) } };
      if (call.cancelledAt || !call.delivery.displayedAt)
        throw fail(409, 'CALL_NOT_ARRIVABLE', '教室还没有显示这条呼叫，暂时不能标记为已到达。');
      call.arrivedAt = now;
      store.emitClassEvent(call.classId, 'call.arrived', { callId: call.id });
    } else {
      throw fail(404, 'NOT_FOUND', '请求的接口不存在。');
    }
    store.changed();
    return { body: { call: views.call(call) } };
  });

  router.add('GET', '/classroom/calls', C, (ctx) => ({ body: { calls: views.classCalls(ctx.klass.id) } }));

  router.add('PUT', '/classroom/calls/:callId/receipt', C, (ctx) => {
    const call = store.state.calls[ctx.params.callId];
    if (!call || call.classId !== ctx.klass.id) throw fail(404, 'CALL_NOT_FOUND', '没有找到这条呼叫。');
    const b = body(ctx);
    const d = call.delivery;
    const now = store.now();
    const before = JSON.stringify(d);
    if (b.stage !== undefined) {
      if (!STAGES.includes(b.stage)) throw fail(400, 'RECEIPT_INVALID', '回执内容不正确。');
      if (ended(call, now) && b.stage !== 'dismissed') {
        return { body: { status: 'ignored', delivery: views.delivery(d) } };
      }
      const receiver = text(b.receiverInstanceId).slice(0, 100);
      // Each later stage implies the earlier ones.
      if (!d.deliveredAt) d.deliveredAt = now;
      if (b.stage !== 'received' && receiver) d.receiverInstanceId = receiver;
      if (b.stage === 'received' && !d.receiverInstanceId && receiver) d.receiverInstanceId = receiver;
      if (['displayed', 'acknowledged'].includes(b.stage) && !d.displayedAt) d.displayedAt = now;
      if (b.stage === 'acknowledged' && !d.acknowledgedAt) d.acknowledgedAt = now;
      if (b.stage === 'dismissed' && !d.dismissedAt) d.dismissedAt = now;
    } else if (b.audioStatus !== undefined) {
      if (!AUDIO.includes(b.audioStatus)) throw fail(400, 'RECEIPT_INVALID', '回执内容不正确。');
      if (ended(call, now)) return { body: { status: 'ignored', delivery: views.delivery(d) } };
      d.audioStatus = b.audioStatus;
      d.audioError = b.audioStatus === 'failed' ? text(b.audioError).slice(0, 240) : '';
      if (b.audioStatus === 'spoken' && !d.spokenAt) d.spokenAt = now;
    } else {
      throw fail(400, 'RECEIPT_INVALID', '回执内容不正确。');
    }
    const changed = JSON.stringify(d) !== before;
    if (changed) {
      store.emitClassEvent(call.classId, 'call.updated', { callId: call.id, delivery: views.delivery(d) });
      store.changed();
    }
    return { body: { status: changed ? 'recorded' : 'unchanged', delivery: views.delivery(d) } };
  });
}

module.exports = { register };
