'use strict';
// Courseware: uploads with versions, publications per class (each with its own current version), withdrawal.
const { fail, uuid, text, sha256Hex } = require('../util');
const rules = require('../rules');

const MEDIA_TYPES = {
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
};
const MAX_FILE_BYTES = 2 ** 31;

function courseKind(name) {
  const base = String(name).split(/[\\/]/).pop();
  const dot = base.lastIndexOf('.');
  if (dot <= 0) return null;
  const ext = base.slice(dot + 1).toLowerCase();
  return MEDIA_TYPES[ext] ? ext : null;
}

function validLessonDate(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.getUTCFullYear() === Number(m[1]) && d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]);
}

function register(svc) {
  const { router, store, views } = svc;
  const T = { auth: 'teacher' };

  const readForm = (ctx) => {
    const { fields, files } = ctx.form;
    const file = files.file;
    if (!file) throw fail(400, 'FILE_REQUIRED', '请选择要上传的课件文件。');
    const filename = file.filename.split(/[\\/]/).pop().trim();
    const kind = courseKind(filename);
    if (!kind) throw fail(400, 'FILE_TYPE_UNSUPPORTED', '只能上传 PPT 或 PPTX 格式的课件。');
    if (file.data.length < 1) throw fail(400, 'FILE_EMPTY', '课件文件是空的，请重新选择。');
    if (file.data.length > MAX_FILE_BYTES) throw fail(413, 'FILE_TOO_LARGE', '课件文件过大。');
    const title = rules.requireName(
      fields.title,
      80,
      '请填写课件标题。',
      '课件标题不能超过 80 个字。',
      'TITLE_INVALID',
    );
    const subject = rules.optionalText(fields.subject, 20, '学科名称不能超过 20 个字。', 'SUBJECT_INVALID');
    const lessonDate = text(fields.lessonDate).trim();
    if (!validLessonDate(lessonDate)) throw fail(400, 'LESSON_DATE_INVALID', '上课日期格式不正确。');
    let classIds;
    try {
      classIds = JSON.parse(text(fields.classIds) || '[]');
    } catch {
      classIds = null;
    }
    if (!Array.isArray(classIds) || !classIds.every((id) => typeof id === 'string')) {
      throw fail(400, 'CLASS_IDS_INVALID', '发布班级的格式不正确。');
    }
    classIds = [...new Set(classIds)];
    if (classIds.length === 0) throw fail(400, 'CLASS_REQUIRED', '请至少选择一个发布班级。');
    for (const classId of classIds) {
      if (!store.state.classes[classId] || !store.membership(classId, ctx.teacher.id)) {
        throw fail(403, 'NOT_CLASS_MEMBER', '你不在所选的班级中，不能向它发布课件。');
      }
    }
    return { file, filename, kind, title, subject, lessonDate, classIds };
  };

  const addVersion = (cw, form, teacherId) => {
    const number = cw.versions.reduce((n, v) => Math.max(n, v.number), 0) + 1;
    const version = {
      id: uuid(),
      number,
      sizeBytes: form.file.data.length,
      sha256: sha256Hex(form.file.data),
      originalName: form.filename,
      mediaType: MEDIA_TYPES[form.kind],
      uploadedAt: store.now(),
      uploadedBy: teacherId,
      title: form.title,
      subject: form.subject,
      lessonDate: form.lessonDate,
    };
    store.blobs.put(version.id, form.file.data);
    cw.versions.push(version);
    return version;
  };

  // Points the class's publication of cw at version (creating it when the class has none).
  const publish = (cw, version, classId) => {
    const now = store.now();
    let pub = Object.values(store.state.publications).find((p) => p.coursewareId === cw.id && p.classId === classId);
    const isNew = !pub;
    if (isNew) {
      pub = { id: uuid(), coursewareId: cw.id, classId, versionId: version.id, publishedAt: now, updatedAt: now };
      store.state.publications[pub.id] = pub;
    } else {
      pub.versionId = version.id;
      pub.updatedAt = now;
    }
    store.emitClassEvent(classId, isNew ? 'courseware.published' : 'courseware.updated', {
      publicationId: pub.id,
      coursewareId: cw.id,
      versionId: version.id,
      versionNumber: version.number,
    });
    return pub;
  };

  const withdraw = (pub) => {
    delete store.state.publications[pub.id];
    for (const key of Object.keys(store.state.receipts))
      if (key.startsWith(`${pub.id}:`)) delete store.state.receipts[key];
    store.emitClassEvent(pub.classId, 'courseware.withdrawn', {
      publicationId: pub.id,
      coursewareId: pub.coursewareId,
    });
  };

  svc.deleteCourseware = (cw) => {
    for (const pub of Object.values(store.state.publications)) if (pub.coursewareId === cw.id) withdraw(pub);
    for (const v of cw.versions) store.blobs.remove(v.id);
    cw.deletedAt = store.now();
    store.changed();
  };

  const details = (cw) => {
    const latest = cw.versions[cw.versions.length - 1];
    return {
      id: cw.id,
      title: latest.title,
      subject: latest.subject,
      lessonDate: latest.lessonDate,
      owner: views.teacherRef(cw.ownerId),
      createdAt: svc.iso(cw.createdAt),
      currentVersionId: latest.id,
      versions: [...cw.versions].reverse().map(views.version),
      publications: Object.values(store.state.publications)
        .filter((p) => p.coursewareId === cw.id)
        .map((p) => ({ id: p.id, classId: p.classId, versionId: p.versionId })),
    };
  };

  const ownCourseware = (ctx, what) => {
    const cw = store.state.courseware[ctx.params.coursewareId];
    if (!cw || cw.deletedAt) throw fail(404, 'COURSEWARE_NOT_FOUND', '没有找到这个课件。');
    if (cw.ownerId !== ctx.teacher.id) throw fail(403, 'NOT_COURSEWARE_OWNER', `只有课件的上传者可以${what}。`);
    return cw;
  };

  svc.publishUpload = (teacher, form) => {
    const cw = { id: uuid(), ownerId: teacher.id, createdAt: store.now(), deletedAt: null, versions: [] };
    const version = addVersion(cw, form, teacher.id);
    store.state.courseware[cw.id] = cw;
    const pubs = form.classIds.map((classId) => publish(cw, version, classId));
    store.changed();
    return { cw, version, pubs };
  };

  router.add('GET', '/teacher/classes/:classId/courseware', T, (ctx) => {
    svc.requireMemberClass(ctx);
    return { body: { courseware: views.classPublications(ctx.params.classId) } };
  });

  router.add('GET', '/teacher/courseware/:coursewareId', T, (ctx) => ({
    body: { courseware: details(ownCourseware(ctx, '查看版本记录')) },
  }));

  router.add('POST', '/teacher/courseware', { ...T, multipart: true }, (ctx) => {
    const form = readForm(ctx);
    const { cw, pubs } = svc.publishUpload(ctx.teacher, form);
    return { status: 201, body: { courseware: details(cw), publications: pubs.map(views.publication) } };
  });

  router.add('POST', '/teacher/courseware/:coursewareId/versions', { ...T, multipart: true }, (ctx) => {
    const cw = ownCourseware(ctx, '上传新版本');
    const form = readForm(ctx);
    const version = addVersion(cw, form, ctx.teacher.id);
    const pubs = form.classIds.map((classId) => publish(cw, version, classId));
    store.changed();
    return { status: 201, body: { courseware: details(cw), publications: pubs.map(views.publication) } };
  });

  router.add('DELETE', '/teacher/classes/:classId/courseware/:coursewareId', T, (ctx) => {
    svc.requireMemberClass(ctx);
    const cw = ownCourseware(ctx, '撤回课件');
    const pub = Object.values(store.state.publications).find(
      (p) => p.coursewareId === cw.id && p.classId === ctx.params.classId,
    );
    if (!pub) throw fail(404, 'PUBLICATION_NOT_FOUND', '这个课件没有发布到该班级。');
    withdraw(pub);
    store.changed();
    return { status: 204 };
  });

  router.add('DELETE', '/teacher/courseware/:coursewareId', T, (ctx) => {
    svc.deleteCourseware(ownCourseware(ctx, '删除课件'));
    return { status: 204 };
  });
}

module.exports = { register, courseKind, MEDIA_TYPES };
