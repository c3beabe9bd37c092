'use strict';
// Seed data for a newcomer: one teacher, one class with a few students, one published .pptx. The credentials are
// generated on first start and kept with the state so that later starts print the same ones.
const crypto = require('node:crypto');
const { uuid } = require('./util');
const { hashSecret, newRecoveryCode, normalizeRecoveryCode } = require('./secrets');
const { buildPptx } = require('./pptx');

const randomDigits = (n) => Array.from({ length: n }, () => crypto.randomInt(10)).join('');
const randomPassword = () => `Vl${crypto.randomBytes(6).toString('base64url').replace(/[-_]/g, 'x')}${randomDigits(2)}`;

async function seedService(svc) {
  const { store } = svc;
  if (!store.state.seed) {
    const now = store.now();
    const teacherPassword = randomPassword();
    const teacherRecoveryCode = newRecoveryCode();
    const teacher = {
      id: uuid(),
      teacherNumber: 'demo_teacher',
      numberKey: 'demo_teacher',
      displayName: '王老师',
      defaultSubject: '数学',
      passwordHash: await hashSecret(teacherPassword),
      recoveryHash: await hashSecret(normalizeRecoveryCode(teacherRecoveryCode)),
      createdAt: now,
      deletedAt: null,
    };
    store.state.teachers[teacher.id] = teacher;
    const joinPassword = randomDigits(8);
    const adminPassword = randomPassword();
    const { klass, recoveryCode } = await svc.createClass({
      name: '三年级二班',
      joinPassword,
      adminPassword,
      deviceId: '',
    });
    store.state.memberships.push({ classId: klass.id, teacherId: teacher.id, subject: '数学', joinedAt: store.now() });
    store.emitClassEvent(klass.id, 'class.teacher_joined', { classId: klass.id, teacherId: teacher.id });
    const names = [
      ['张小明', '01', '第一组'],
      ['李华', '02', '第一组'],
      ['王芳', '03', '第二组'],
      ['赵磊', '04', '第二组'],
      ['陈静', '05', '第三组'],
    ];
    svc.commitRoster(
      klass,
      teacher.id,
      names.map(([name, number, group]) => ({ id: uuid(), name, number, group, active: true })),
      '导入新增名单：5 人',
    );
    const data = buildPptx({ title: '分数的初步认识', subtitle: '三年级数学 · 示例课件' });
    const today = svc.iso(store.now()).slice(0, 10);
    const { cw, version, pubs } = svc.publishUpload(teacher, {
      file: { data },
      filename: '分数的初步认识.pptx',
      kind: 'pptx',
      title: '分数的初步认识',
      subject: '数学',
      lessonDate: today,
      classIds: [klass.id],
    });
    store.state.seed = {
      teacher: {
        id: teacher.id,
        teacherNumber: teacher.teacherNumber,
        password: teacherPassword,
        recoveryCode: teacherRecoveryCode,
      },
      class: { id: klass.id, name: klass.name, number: klass.number, joinPassword, adminPassword, recoveryCode },
      courseware: {
        id: cw.id,
        publicationId: pubs[0].id,
        versionId: version.id,
        title: '分数的初步认识',
        originalName: version.originalName,
        sizeBytes: version.sizeBytes,
        sha256: version.sha256,
      },
    };
    store.changed();
  }
  svc.seedInfo = () => JSON.parse(JSON.stringify(store.state.seed));
  return svc.seedInfo();
}

function describeSeed(seed) {
  return [
    'Seed data:',
    `  teacher   number ${seed.teacher.teacherNumber}  password ${seed.teacher.password}  recovery code ${seed.teacher.recoveryCode}`,
    `  class     ${seed.class.name}  number ${seed.class.number}  join password ${seed.class.joinPassword}`,
    `            admin password ${seed.class.adminPassword}  recovery code ${seed.class.recoveryCode}`,
    `  courseware ${seed.courseware.title} (${seed.courseware.originalName}, ${seed.courseware.sizeBytes} bytes) published to ${seed.class.name}`,
    '',
  ].join('\n');
}

module.exports = { seedService, describeSeed };
