'use strict';
// The teacher's account: devices, password, recovery code, deletion.
const { fail, text, isPlainObject } = require('../util');
const { hashSecret, verifySecret, newRecoveryCode, normalizeRecoveryCode } = require('../secrets');
const rules = require('../rules');

function register(svc) {
  const { router, store, views } = svc;
  const T = { auth: 'teacher' };
  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  const checkCurrentPassword = async (ctx) => {
    const subject = `password:${ctx.teacher.id}`;
    svc.attempts.check(subject);
    if (!(await verifySecret(text(body(ctx).currentPassword), ctx.teacher.passwordHash))) {
      svc.attempts.failed(subject);
      throw fail(403, 'CURRENT_PASSWORD_INCORRECT', '当前密码不正确。');
    }
    svc.attempts.succeeded(subject);
  };

  const myDevice = (ctx) => {
    const device = store.state.devices[ctx.params.deviceId];
    if (!device || device.teacherId !== ctx.teacher.id) throw fail(404, 'DEVICE_NOT_FOUND', '没有找到这台电脑。');
    return device;
  };

  router.add('GET', '/account/devices', T, (ctx) => {
    const devices = Object.values(store.state.devices)
      .filter((d) => d.teacherId === ctx.teacher.id)
      .sort((a, b) => b.lastSeenAt - a.lastSeenAt)
      .map((d) => views.device(d, ctx.session.deviceRecordId));
    return { body: { devices, limit: 5 } };
  });

  router.add('PATCH', '/account/devices/:deviceId', T, (ctx) => {
    const device = myDevice(ctx);
    device.name = rules.requireName(
      body(ctx).name,
      80,
      '请填写电脑名称。',
      '电脑名称不能超过 80 个字。',
      'DEVICE_NAME_INVALID',
    );
    store.changed();
    return { body: { device: views.device(device, ctx.session.deviceRecordId) } };
  });

  router.add('DELETE', '/account/devices/:deviceId', T, (ctx) => {
    const device = myDevice(ctx);
    if (device.id === ctx.session.deviceRecordId) throw fail(409, 'CURRENT_DEVICE', '不能移除正在使用的这台电脑。');
    svc.revokeDevice(device.id);
    return { status: 204 };
  });

  router.add('POST', '/account/password/change', { ...T, notIdempotent: true }, async (ctx) => {
    await checkCurrentPassword(ctx);
    const newPassword = rules.requirePassword(body(ctx).newPassword);
    ctx.teacher.passwordHash = await hashSecret(newPassword);
    // Every other computer is signed out.
    for (const s of Object.values(store.state.sessions)) {
      if (s.teacherId === ctx.teacher.id && s.id !== ctx.session.id) svc.revokeSession(s.id);
    }
    store.changed();
    return { body: { status: 'changed' } };
  });

  router.add('POST', '/account/recovery-code/rotate', { ...T, notIdempotent: true }, async (ctx) => {
    await checkCurrentPassword(ctx);
    const recoveryCode = newRecoveryCode();
    ctx.teacher.recoveryHash = await hashSecret(normalizeRecoveryCode(recoveryCode));
    store.changed();
    return { body: { recoveryCode } };
  });

  router.add('DELETE', '/account', { ...T, notIdempotent: true }, async (ctx) => {
    const b = body(ctx);
    if (b.confirmation !== 'DELETE') throw fail(400, 'CONFIRMATION_REQUIRED', '请输入 DELETE 确认注销账号。');
    if (text(b.teacherNumber).trim().toLowerCase() !== ctx.teacher.numberKey) {
      throw fail(400, 'TEACHER_NUMBER_MISMATCH', '教师号与当前账号不一致。');
    }
    await checkCurrentPassword(ctx);
    svc.deleteTeacher(ctx.teacher);
    return { status: 204 };
  });

  // Leaves every class, withdraws the teacher's courseware, ends the teacher's open calls and signs out every
  // device. Rosters keep their history; the teacher's name shows as a deleted teacher there.
  svc.deleteTeacher = (teacher) => {
    const now = store.now();
    for (const cw of Object.values(store.state.courseware)) {
      if (cw.ownerId === teacher.id && !cw.deletedAt) svc.deleteCourseware(cw);
    }
    for (const call of Object.values(store.state.calls)) {
      if (call.teacherId === teacher.id && !call.cancelledAt && !call.arrivedAt && call.expiresAt > now) {
        call.cancelledAt = now;
        store.emitClassEvent(call.classId, 'call.cancelled', { callId: call.id });
      }
    }
    for (const m of store.teacherMemberships(teacher.id))
      svc.removeMembership(m.classId, teacher.id, 'class.teacher_left');
    for (const d of Object.values(store.state.devices)) if (d.teacherId === teacher.id) svc.revokeDevice(d.id);
    teacher.deletedAt = now;
    teacher.passwordHash = null;
    teacher.recoveryHash = null;
    teacher.numberKey = `deleted:${teacher.id}`;
    store.changed();
  };
}

module.exports = { register };
