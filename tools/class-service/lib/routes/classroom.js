'use strict';
// The classroom computer's management of its class (every change checked against the admin password), and its
// download receipts.
const { fail, text, isPlainObject, UUID_RE } = require('../util');
const { hashSecret, verifySecret } = require('../secrets');
const rules = require('../rules');

const RECEIPT_STATUSES = ['downloading', 'verifying', 'paused', 'downloaded', 'failed', 'offline', 'queued'];

function register(svc) {
  const { router, store, views } = svc;
  const C = { auth: 'classroom' };
  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  const checkAdmin = async (ctx) => {
    const subject = `admin:${ctx.klass.id}`;
    svc.attempts.check(subject);
    if (!(await verifySecret(text(body(ctx).adminPassword), ctx.klass.adminPasswordHash))) {
      svc.attempts.failed(subject);
      throw fail(403, 'ADMIN_PASSWORD_INCORRECT', '管理密码不正确，请重新输入。');
    }
    svc.attempts.succeeded(subject);
  };

  const classroomTeachers = (classId) =>
    store
      .classMembers(classId)
      .sort((a, b) => a.joinedAt - b.joinedAt)
      .map((m) => ({
        id: m.teacherId,
        displayName: views.teacherRef(m.teacherId).displayName,
        subject: m.subject,
        joinedAt: svc.iso(m.joinedAt),
      }));

  router.add('GET', '/classroom/me', C, (ctx) => ({ body: { class: views.classRecord(ctx.klass) } }));

  router.add('PATCH', '/classroom/me', C, async (ctx) => {
    await checkAdmin(ctx);
    const name = rules.requireClassName(body(ctx).className);
    if (name !== ctx.klass.name) {
      ctx.klass.name = name;
      store.emitClassEvent(ctx.klass.id, 'class.updated', { classId: ctx.klass.id, name });
      store.changed();
    }
    return { body: { class: views.classRecord(ctx.klass) } };
  });

  router.add('GET', '/classroom/teachers', C, (ctx) => ({ body: { teachers: classroomTeachers(ctx.klass.id) } }));

  router.add('POST', '/classroom/admin/verify', { ...C, notIdempotent: true }, async (ctx) => {
    await checkAdmin(ctx);
    return { body: { verified: true } };
  });

  router.add('DELETE', '/classroom/teachers/:teacherId', C, async (ctx) => {
    await checkAdmin(ctx);
    if (!store.membership(ctx.klass.id, ctx.params.teacherId))
      throw fail(404, 'TEACHER_NOT_FOUND', '这位老师不在本班级中。');
    svc.removeMembership(ctx.klass.id, ctx.params.teacherId, 'class.teacher_removed');
    store.changed();
    return { status: 204 };
  });

  router.add('PUT', '/classroom/join-password', C, async (ctx) => {
    await checkAdmin(ctx);
    const joinPassword = rules.requireJoinPassword(body(ctx).newJoinPassword);
    ctx.klass.joinPasswordHash = await hashSecret(joinPassword);
    store.changed();
    return { status: 204 };
  });

  router.add('POST', '/classroom/recovery-code/view', { ...C, notIdempotent: true }, async (ctx) => {
    await checkAdmin(ctx);
    return { body: { recoveryCode: ctx.klass.recoveryCode } };
  });

  // Download receipts are kept per publication and version; the publication shows the classroom's state of its
  // current version only.
  router.add('PUT', '/classroom/publications/:publicationId/receipt', C, (ctx) => {
    const pub = store.state.publications[ctx.params.publicationId];
    if (!pub || pub.classId !== ctx.klass.id)
      throw fail(404, 'PUBLICATION_NOT_FOUND', '课件已被撤回或不属于当前班级。');
    const b = body(ctx);
    const versionId = text(b.versionId).toLowerCase();
    if (!UUID_RE.test(versionId)) throw fail(400, 'RECEIPT_INVALID', '回执中的版本编号不正确。');
    const cw = store.state.courseware[pub.coursewareId];
    if (!cw.versions.some((v) => v.id === versionId)) throw fail(404, 'VERSION_NOT_FOUND', '没有找到这个课件版本。');
    if (!RECEIPT_STATUSES.includes(b.status)) throw fail(400, 'RECEIPT_INVALID', '回执中的下载状态不正确。');
    const progress = Number.isFinite(Number(b.progress))
      ? Math.min(100, Math.max(0, Math.round(Number(b.progress))))
      : 0;
    const failure = ['failed', 'offline'].includes(b.status) && b.errorCode;
    const key = `${pub.id}:${versionId}`;
    const prior = store.state.receipts[key];
    const receipt = {
      publicationId: pub.id,
      versionId,
      status: b.status,
      progress,
      errorCode: failure ? text(b.errorCode).slice(0, 64) : '',
      errorMessage: failure ? text(b.errorMessage).slice(0, 240) : '',
      updatedAt: store.now(),
    };
    const same =
      prior &&
      prior.status === receipt.status &&
      prior.progress === receipt.progress &&
      prior.errorCode === receipt.errorCode &&
      prior.errorMessage === receipt.errorMessage;
    if (!same) {
      store.state.receipts[key] = receipt;
      store.emitClassEvent(pub.classId, 'courseware.download_updated', {
        publicationId: pub.id,
        versionId,
        status: receipt.status,
        progress,
        errorCode: receipt.errorCode,
      });
      store.changed();
    }
    return {
      body: { status: same ? 'unchanged' : 'recorded', receipt: { ...receipt, updatedAt: svc.iso(receipt.updatedAt) } },
    };
  });
}

module.exports = { register };
