'use strict';
// The class roster: one list per class with a revision number; every save or restore makes a new revision and a
// history entry holding the list as it was before the change (newest 20 kept).
const { fail, uuid, text, unitLength, isPlainObject } = require('../util');

const HISTORY_KEPT = 20;
const MAX_STUDENTS = 1000;

function register(svc) {
  const { router, store, views } = svc;
  const T = { auth: 'teacher' };
  const body = (ctx) => (isPlainObject(ctx.body) ? ctx.body : {});

  const checkRevision = (klass, expected) => {
    if (typeof expected !== 'number' || expected !== klass.roster.revision) {
      throw fail(409, 'ROSTER_CONFLICT', '班级名单已被其他老师修改，已为你载入最新名单，请确认后重新操作。', {
        currentRevision: klass.roster.revision,
      });
    }
  };

  const invalid = (message) => fail(400, 'ROSTER_INVALID', message);

  const validateStudents = (klass, list) => {
    if (!Array.isArray(list)) throw invalid('名单格式不正确。');
    if (list.length > MAX_STUDENTS) throw invalid(`班级名单最多 ${MAX_STUDENTS} 人。`);
    const known = new Map(klass.roster.students.map((s) => [s.id, s]));
    const seenIds = new Set();
    const students = list.map((raw) => {
      if (!isPlainObject(raw)) throw invalid('名单格式不正确。');
      const name = text(raw.name).trim();
      if (!name) throw invalid('学生姓名不能为空。');
      if (unitLength(name) > 30) throw invalid(`学生姓名“${name}”超过 30 个字。`);
      const number = text(raw.number).trim();
      if (unitLength(number) > 24) throw invalid(`学号“${number}”超过 24 个字符。`);
      const group = text(raw.group).trim();
      if (unitLength(group) > 30) throw invalid(`分组“${group}”超过 30 个字。`);
      let id = raw.id === undefined || raw.id === null || raw.id === '' ? null : String(raw.id);
      if (id !== null) {
        if (!known.has(id)) throw fail(422, 'ROSTER_STUDENT_UNKNOWN', `名单中没有学生“${name}”，请刷新后重试。`);
        if (seenIds.has(id)) throw invalid(`学生“${name}”在名单中出现了两次。`);
        seenIds.add(id);
      } else {
        id = uuid();
      }
      return { id, name, number, group, active: raw.active !== false };
    });
    const numbers = new Set();
    for (const s of students) {
      if (!s.number) continue;
      if (numbers.has(s.number)) throw invalid(`学号“${s.number}”重复了。`);
      numbers.add(s.number);
    }
    const byName = new Map();
    for (const s of students) byName.set(s.name, (byName.get(s.name) || 0) + 1);
    for (const s of students) {
      if (byName.get(s.name) > 1 && !s.number) throw invalid(`有多名学生叫“${s.name}”，请为他们分别填写学号。`);
    }
    return students;
  };

  const commit = (klass, teacherId, students, label) => {
    const now = store.now();
    const roster = klass.roster;
    klass.history.unshift({
      id: uuid(),
      resultingRevision: roster.revision + 1,
      createdAt: now,
      teacherId,
      label,
      studentCount: roster.students.length,
      before: roster.students.map((s) => ({ ...s })),
    });
    klass.history = klass.history.slice(0, HISTORY_KEPT);
    klass.roster = { revision: roster.revision + 1, students, updatedAt: now, updatedBy: teacherId };
    store.emitClassEvent(klass.id, 'roster.updated', { classId: klass.id, revision: klass.roster.revision });
    store.changed();
  };
  svc.commitRoster = commit;

  router.add('GET', '/teacher/classes/:classId/roster', T, (ctx) => ({
    body: { roster: views.roster(svc.requireMemberClass(ctx)) },
  }));

  router.add('GET', '/teacher/classes/:classId/roster/history', T, (ctx) => ({
    body: { history: views.rosterHistory(svc.requireMemberClass(ctx)) },
  }));

  router.add('PUT', '/teacher/classes/:classId/roster', T, (ctx) => {
    const klass = svc.requireMemberClass(ctx);
    const b = body(ctx);
    checkRevision(klass, b.expectedRevision);
    const students = validateStudents(klass, b.students);
    const label = text(b.label).trim().slice(0, 100) || '修改班级名单';
    commit(klass, ctx.teacher.id, students, label);
    return { body: { roster: views.roster(klass) } };
  });

  router.add('POST', '/teacher/classes/:classId/roster/restore', T, (ctx) => {
    const klass = svc.requireMemberClass(ctx);
    const b = body(ctx);
    const entry = klass.history.find((h) => h.id === b.revisionId);
    if (!entry) throw fail(404, 'ROSTER_REVISION_NOT_FOUND', '没有找到这条名单修改记录。');
    checkRevision(klass, b.expectedRevision);
    commit(
      klass,
      ctx.teacher.id,
      entry.before.map((s) => ({ ...s })),
      `恢复到“${entry.label}”之前的名单`,
    );
    return { body: { roster: views.roster(klass) } };
  });

  router.add('GET', '/classroom/roster', { auth: 'classroom' }, (ctx) => ({
    body: { roster: views.roster(ctx.klass) },
  }));
}

module.exports = { register };
