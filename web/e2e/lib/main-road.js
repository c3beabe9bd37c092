// The first steps of the main road as reusable page actions, for tests that start where it leaves off.
// Everything runs in the computer's page through the page's own client modules; identity flows go through
// its native side. Each computer keeps its runtime in window.journey.rt.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

export const CLASS = { className: '三年级二班', joinPassword: 'join2026', adminPassword: 'admin2026x' };
export const COURSEWARE = {
  title: '分数的初步认识',
  subject: '数学',
  lessonDate: '2026-12-16',
  fileName: '分数的初步认识.pptx',
};

export function newTeacher() {
  return {
    teacherNumber: `t_${crypto.randomBytes(3).toString('hex')}`,
    password: 'lesson2026',
    displayName: '李老师',
    defaultSubject: '数学',
  };
}

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function checked(outcome, what) {
  assert.ok(outcome.ok, `${what} failed: ${JSON.stringify(outcome.failure)}`);
  return outcome.value;
}

/**
 * The classroom computer creates its class and loads its snapshot; resolves with the class. The class
 * recovery code stays in the page (window.journey.recoveryCode), as it would on the screen.
 */
export async function createClass(computer, form = CLASS) {
  const outcome = await computer.page.evaluate(async (fields) => {
    const { runtime, native, workspace, settle } = window.vellora;
    return settle(
      (async () => {
        const api = runtime.createNativeApiClient();
        const rt = runtime.createSessionRuntime(api, await native.loadDeviceIdentity());
        const answer = await api.createClassroom({ deviceId: rt.classroomDeviceId, ...fields }, crypto.randomUUID());
        await rt.activate('classroom');
        window.journey.rt = rt;
        window.journey.recoveryCode = answer.recoveryCode;
        window.journey.state = await workspace.fetchClassroomSnapshot(api, await native.listCoursewareCache());
        return answer.class;
      })(),
    );
  }, form);
  return checked(outcome, 'createClassroom');
}

/** A teacher registers on the computer and joins the class; resolves with the teacher record. */
export async function registerAndJoin(computer, teacher, klass, joinPassword = CLASS.joinPassword) {
  const outcome = await computer.page.evaluate(
    async ({ form, classNumber, password }) => {
      const { runtime, native, settle } = window.vellora;
      return settle(
        (async () => {
          const api = runtime.createNativeApiClient();
          const rt = runtime.createSessionRuntime(api, await native.loadDeviceIdentity());
          const body = { ...form, deviceId: rt.deviceId, deviceName: rt.deviceName, platform: 'windows' };
          const answer = await api.registerTeacherAccount(body, crypto.randomUUID());
          await rt.activateTeacher(answer);
          window.journey.rt = rt;
          await api.joinClass(
            { classNumber, joinPassword: password, subject: form.defaultSubject },
            crypto.randomUUID(),
          );
          return answer.teacher;
        })(),
      );
    },
    { form: teacher, classNumber: klass.number, password: joinPassword },
  );
  return checked(outcome, 'register and join');
}

/** The teacher uploads `bytes` as a .pptx published to the class; resolves with the teacher's publication. */
export async function publish(computer, bytes, classId, meta = COURSEWARE) {
  const outcome = await computer.page.evaluate(
    async ({ base64, fields, target }) => {
      const { settle } = window.vellora;
      const { rt } = window.journey;
      return settle(
        (async () => {
          const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const file = new File([data], fields.fileName);
          const form = {
            file,
            title: fields.title,
            subject: fields.subject,
            lessonDate: fields.lessonDate,
            classIds: [target],
          };
          await rt.api.uploadCourseware(form, { idempotencyKey: crypto.randomUUID() });
          const listed = await rt.api.listClassCourseware(target);
          return listed.courseware.find((item) => item.title === fields.title);
        })(),
      );
    },
    { base64: bytes.toString('base64'), fields: meta, target: classId },
  );
  return checked(outcome, 'uploadCourseware');
}

/** The classroom brings its workspace up to date; resolves with the mapped courseware list. */
export async function syncClassroom(computer) {
  const outcome = await computer.page.evaluate(async () => {
    const { workspace, native, settle } = window.vellora;
    const { rt } = window.journey;
    return settle(
      (async () => {
        const state = window.journey.state;
        window.journey.state = await workspace.syncClassroom(rt.api, state, native.listCoursewareCache, state.cursor);
        return window.journey.state.files;
      })(),
    );
  });
  return checked(outcome, 'classroom sync');
}

/**
 * One download_courseware call for a mapped courseware item; resolves with {outcome, progress} where
 * outcome is the settled answer and progress the events the page received while it ran.
 */
export async function downloadInPage(computer, file) {
  return computer.page.evaluate(async (item) => {
    const { native, settle } = window.vellora;
    const progress = [];
    const stop = native.onDownloadProgress((payload) => progress.push(payload));
    const outcome = await settle(
      native.downloadCourseware({
        publicationId: item.publicationId,
        versionId: item.versionId,
        originalName: item.originalName,
        sha256: item.sha256,
        sizeBytes: item.sizeBytes,
      }),
    );
    stop();
    return { outcome, progress };
  }, file);
}

/**
 * The classroom's download queue, over a plain state record as the root holds it, downloads `file`
 * (`classroom` fields over the held classroom's); with `receipt`, the version's last receipt goes out too.
 * Resolves with the item after it, the cache entries, the notices and the progress events the page
 * received, each marked `afterAnswer` when it came after the download's answer.
 */
export async function queueDownloadInPage(computer, file, { classroom = {}, receipt = false } = {}) {
  return computer.page.evaluate(
    async ({ file, classroom, receipt }) => {
      const { native, sync } = window.vellora;
      const { rt } = window.journey;
      const progress = [];
      let answered = false;
      const state = {
        mode: 'classroom',
        online: true,
        files: [file],
        classroom: { ...window.journey.state.classroom, ...classroom },
        cacheEntries: [],
        notices: [],
        notify: (message) => state.notices.push(message),
        setFiles: (update) => {
          state.files = typeof update === 'function' ? update(state.files) : update;
        },
        setCacheEntries: (update) => {
          state.cacheEntries = typeof update === 'function' ? update(state.cacheEntries) : update;
        },
      };
      const workspace = {
        getSnapshot: () => state,
        setFiles: state.setFiles,
        setCacheEntries: state.setCacheEntries,
      };
      const queue = sync.createDownloadQueue({
        runtime: rt,
        native,
        workspace,
        mode: () => state.mode,
        isOnline: () => state.online,
        notify: state.notify,
      });
      const stop = native.onDownloadProgress((payload) => {
        progress.push({ ...payload, afterAnswer: answered });
        queue.onProgress(payload);
      });
      await queue.downloadFile(file);
      answered = true;
      stop();
      // Receipts are sent one after another per version; wait for the last one.
      if (receipt) await queue.sendDownloadReceipt(state.files[0], 'downloaded', 100);
      return { item: state.files[0], entries: state.cacheEntries, notices: state.notices, progress };
    },
    { file, classroom, receipt },
  );
}

/** The service's seed (started with --seed): its teacher, class and courseware with their credentials. */
export function seedOf(env) {
  const seed = env.service.line.seed;
  assert.ok(seed?.teacher && seed?.class, 'the class service was started without --seed');
  return seed;
}

/** The seeded class's students, in the roster's order. */
export const SEEDED_STUDENTS = Object.freeze(['张小明', '李华', '王芳', '赵磊', '陈静']);

/** The names in the roster table, in order, as shown. */
async function shownNames(page) {
  return page
    .locator('.roster-table tbody tr')
    .evaluateAll((rows) => rows.map((row) => row.querySelectorAll('td')[1].innerText.trim().split('\n').at(-1)));
}

/** Waits (bounded) until the roster table shows `expected`, in order. */
export async function waitForNames(page, expected) {
  const deadline = Date.now() + 20_000;
  let names = [];
  while (Date.now() < deadline) {
    names = await shownNames(page);
    if (JSON.stringify(names) === JSON.stringify(expected)) return;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(names, expected);
}

/** The seeded teacher signs in on the computer; the native side keeps the session for the next start. */
export async function signInSeededTeacher(computer, seed) {
  const outcome = await computer.page.evaluate(async ({ teacherNumber, password }) => {
    const { runtime, native, settle } = window.vellora;
    return settle(
      (async () => {
        const api = runtime.createNativeApiClient();
        const rt = runtime.createSessionRuntime(api, await native.loadDeviceIdentity());
        const body = { teacherNumber, password, deviceId: rt.deviceId, deviceName: rt.deviceName, platform: 'windows' };
        const answer = await api.loginTeacher(body);
        await rt.activateTeacher(answer);
        window.journey.rt = rt;
        return answer.teacher;
      })(),
    );
  }, seed.teacher);
  return checked(outcome, 'loginTeacher');
}

/** The computer recovers the seeded class and becomes its classroom computer. */
export async function recoverSeededClass(computer, seed) {
  const outcome = await computer.page.evaluate(async ({ number, adminPassword, recoveryCode }) => {
    const { runtime, native, settle } = window.vellora;
    return settle(
      (async () => {
        const api = runtime.createNativeApiClient();
        const rt = runtime.createSessionRuntime(api, await native.loadDeviceIdentity());
        const body = { deviceId: rt.classroomDeviceId, classNumber: number, adminPassword, recoveryCode };
        const answer = await api.recoverClassroom(body, crypto.randomUUID());
        await rt.activate('classroom');
        window.journey.rt = rt;
        return answer.class;
      })(),
    );
  }, seed.class);
  return checked(outcome, 'recoverClassroom');
}
