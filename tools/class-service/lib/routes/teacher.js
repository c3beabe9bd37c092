'use strict';
// The teacher's profile, workspace, classes and membership.
const { fail, text, isPlainObject } = require('../util');
const { verifySecret } = require('../secrets');
const rules = require('../rules');

function register(svc) {
  const { router, store, views } = svc;
  const T = { auth: 'teacher' };
  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  svc.teacherSees = (teacherId, event) =>
    (event.audience && event.audience.includes(teacherId)) || store.membership(event.classId, teacherId) !== null;

  // The teacher stream's position: the newest event the teacher can see, in its one decimal spelling.
  svc.teacherHead = (teacherId) => {
    const events = store.state.events;
    for (let i = events.length - 1; i >= 0; i -= 1)
      if (svc.teacherSees(teacherId, events[i])) return String(events[i].id);
    return '0';
  };

  svc.requireMemberClass = (ctx, classId = ctx.params.classId) => {
    const klass = store.state.classes[classId];
    if (!klass || !store.membership(classId, ctx.teacher.id)) {
      throw fail(404, 'CLASS_NOT_FOUND', '没有找到这个班级，或你已不在这个班级中。');
    }
    return klass;
  };

  svc.removeMembership = (classId, teacherId, eventType) => {
    const before = store.state.memberships.length;
    store.state.memberships = store.state.memberships.filter(
      (m) => !(m.classId === classId && m.teacherId === teacherId),
    );
    if (store.state.memberships.length === before) return false;
    store.emitClassEvent(classId, eventType, { classId, teacherId }, [teacherId]);
    return true;
  };

  const teacherClasses = (teacherId) =>
    store
      .teacherMemberships(teacherId)
      .sort((a, b) => a.joinedAt - b.joinedAt)
      .map((m) => store.state.classes[m.classId])
      .filter(Boolean);

  router.add('GET', '/teacher/me', T, (ctx) => ({ body: { teacher: views.teacher(ctx.teacher) } }));

  router.add('PATCH', '/teacher/me', T, (ctx) => {
    const b = body(ctx);
    if (b.displayName !== undefined) {
      ctx.teacher.displayName = rules.requireName(
        b.displayName,
        30,
        '请填写姓名。',
        '姓名不能超过 30 个字。',
        'DISPLAY_NAME_INVALID',
      );
    }
    if (b.defaultSubject !== undefined) {
      ctx.teacher.defaultSubject = rules.optionalText(
        b.defaultSubject,
        20,
        '学科名称不能超过 20 个字。',
        'SUBJECT_INVALID',
      );
    }
    store.changed();
    return { body: { teacher: views.teacher(ctx.teacher) } };
  });

  router.add('GET', '/teacher/bootstrap', T, (ctx) => {
    const classes = teacherClasses(ctx.teacher.id);
    return {
      body: {
        teacher: views.teacher(ctx.teacher),
        classes: classes.map((c) => views.classRecord(c, ctx.teacher.id)),
        groups: classes.map((c) => ({
          classId: c.id,
          roster: views.roster(c),
          history: views.rosterHistory(c),
          calls: views.classCalls(c.id),
          courseware: views.classPublications(c.id),
        })),
        cursor: svc.teacherHead(ctx.teacher.id),
      },
    };
  });

  router.add('GET', '/teacher/sync/head', T, (ctx) => ({ body: { cursor: svc.teacherHead(ctx.teacher.id) } }));

  router.add('GET', '/teacher/classes', T, (ctx) => ({
    body: { classes: teacherClasses(ctx.teacher.id).map((c) => views.classRecord(c, ctx.teacher.id)) },
  }));

  router.add('POST', '/teacher/classes/join', T, async (ctx) => {
    const b = body(ctx);
    const number = text(b.classNumber).replace(/\s+/g, '');
    const subject = rules.optionalText(b.subject, 20, '学科名称不能超过 20 个字。', 'SUBJECT_INVALID');
    const limiterKey = `join:${ctx.teacher.id}:${number}`;
    svc.attempts.check(limiterKey);
    const klass = Object.values(store.state.classes).find((c) => c.number === number);
    if (!klass) throw fail(404, 'CLASS_NOT_FOUND', '没有找到这个班级，请检查班级编号。');
    if (!(await verifySecret(text(b.joinPassword), klass.joinPasswordHash))) {
      svc.attempts.failed(limiterKey);
      throw fail(403, 'JOIN_PASSWORD_INCORRECT', '加入密码不正确。');
    }
    svc.attempts.succeeded(limiterKey);
    let membership = store.membership(klass.id, ctx.teacher.id);
    if (!membership) {
      membership = {
        classId: klass.id,
        teacherId: ctx.teacher.id,
        subject: subject || ctx.teacher.defaultSubject,
        joinedAt: store.now(),
      };
      store.state.memberships.push(membership);
      store.emitClassEvent(klass.id, 'class.teacher_joined', { classId: klass.id, teacherId: ctx.teacher.id });
    } else if (subject && subject !== membership.subject) {
      membership.subject = subject;
      store.emitClassEvent(klass.id, 'class.teacher_updated', { classId: klass.id, teacherId: ctx.teacher.id });
    }
    store.changed();
    return {
      body: {
        class: views.classRecord(klass, ctx.teacher.id),
        membership: { subject: membership.subject, joinedAt: svc.iso(membership.joinedAt) },
      },
    };
  });

  router.add('DELETE', '/teacher/classes/:classId', T, (ctx) => {
    svc.requireMemberClass(ctx);
    svc.removeMembership(ctx.params.classId, ctx.teacher.id, 'class.teacher_left');
    return { status: 204 };
  });
}

module.exports = { register };
