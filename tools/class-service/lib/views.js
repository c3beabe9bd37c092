'use strict';
// Service records as the client reads them.

const DELETED_TEACHER_NAME = '已注销教师';

function createViews(svc) {
  const { store } = svc;
  const iso = (ms) => svc.iso(ms);

  const teacherRef = (id) => {
    const t = store.state.teachers[id];
    if (!t) return { id: id || '', displayName: '' };
    return { id: t.id, displayName: t.deletedAt ? DELETED_TEACHER_NAME : t.displayName };
  };

  const teacher = (t) => ({
    id: t.id,
    teacherNumber: t.teacherNumber,
    displayName: t.displayName,
    defaultSubject: t.defaultSubject,
  });

  const classRecord = (c, teacherId) => {
    const out = {
      id: c.id,
      name: c.name,
      number: c.number,
      teacherCount: store.classMembers(c.id).length,
      createdAt: iso(c.createdAt),
      joinedAt: null,
    };
    if (teacherId) {
      const m = store.membership(c.id, teacherId);
      if (m) {
        out.subject = m.subject;
        out.joinedAt = iso(m.joinedAt);
      }
    }
    return out;
  };

  const version = (v) => ({
    id: v.id,
    number: v.number,
    sizeBytes: v.sizeBytes,
    uploadedAt: iso(v.uploadedAt),
    originalName: v.originalName,
    sha256: v.sha256,
    mediaType: v.mediaType,
  });

  const findVersion = (cw, versionId) => cw.versions.find((v) => v.id === versionId);

  const publication = (p) => {
    const cw = store.state.courseware[p.coursewareId];
    const v = findVersion(cw, p.versionId);
    const out = {
      id: p.id,
      coursewareId: p.coursewareId,
      classId: p.classId,
      title: v.title,
      subject: v.subject,
      lessonDate: v.lessonDate,
      publishedAt: iso(p.publishedAt),
      updatedAt: iso(p.updatedAt),
      owner: teacherRef(cw.ownerId),
      version: version(v),
    };
    const r = store.state.receipts[`${p.id}:${p.versionId}`];
    if (r)
      out.classroom = {
        status: r.status,
        progress: r.progress,
        errorCode: r.errorCode || '',
        updatedAt: iso(r.updatedAt),
      };
    return out;
  };

  const classPublications = (classId) =>
    store
      .classPublications(classId)
      .sort((a, b) => b.updatedAt - a.updatedAt || (a.id < b.id ? -1 : 1))
      .map(publication);

  const roster = (c) => ({
    revision: c.roster.revision,
    students: c.roster.students.map((s) => ({ ...s })),
    updatedAt: iso(c.roster.updatedAt),
    updatedBy: c.roster.updatedBy
      ? { id: c.roster.updatedBy, displayName: teacherRef(c.roster.updatedBy).displayName }
      : { displayName: '' },
  });

  const rosterHistory = (c) =>
    c.history.map((h) => ({
      id: h.id,
      resultingRevision: h.resultingRevision,
      createdAt: iso(h.createdAt),
      teacher: teacherRef(h.teacherId),
      label: h.label,
      studentCount: h.studentCount,
    }));

  const delivery = (d) => ({
    deliveredAt: iso(d.deliveredAt),
    displayedAt: iso(d.displayedAt),
    acknowledgedAt: iso(d.acknowledgedAt),
    dismissedAt: iso(d.dismissedAt),
    spokenAt: iso(d.spokenAt),
    receiverInstanceId: d.receiverInstanceId,
    audioStatus: d.audioStatus,
    audioError: d.audioError,
  });

  const call = (c) => ({
    id: c.id,
    classId: c.classId,
    students: c.students.map((s) => ({ ...s })),
    teacher: teacherRef(c.teacherId),
    content: c.content,
    location: c.location,
    speechRequested: c.speechRequested,
    expiresMinutes: c.expiresMinutes,
    createdAt: iso(c.createdAt),
    expiresAt: iso(c.expiresAt),
    cancelledAt: iso(c.cancelledAt),
    arrivedAt: iso(c.arrivedAt),
    deliveries: [delivery(c.delivery)],
  });

  const CALLS_LISTED = 100;
  const classCalls = (classId, limit = CALLS_LISTED) =>
    store
      .classCalls(classId)
      .sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? -1 : 1))
      .slice(0, limit)
      .map(call);

  const device = (d, currentId) => ({
    id: d.id,
    name: d.name,
    platform: d.platform,
    current: d.id === currentId,
    lastSeenAt: iso(d.lastSeenAt),
    trustedAt: iso(d.trustedAt),
  });

  const classEvent = (e) => ({
    classId: e.classId,
    eventId: String(e.id),
    type: e.type,
    payload: e.payload,
    createdAt: iso(e.createdAt),
  });

  return {
    teacherRef,
    teacher,
    classRecord,
    version,
    publication,
    classPublications,
    roster,
    rosterHistory,
    delivery,
    call,
    classCalls,
    device,
    classEvent,
  };
}

module.exports = { createViews, DELETED_TEACHER_NAME };
