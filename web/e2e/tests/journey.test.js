// The main road, end to end: a classroom computer creates its class and loads its snapshot; a teacher on
// another computer registers, joins the class and publishes a .pptx to it; the classroom's long poll wakes,
// the incremental sync shows the publication, the download queue downloads and verifies it (with progress
// events and receipts), its cache lists it and the teacher's event stream reports the download. Then the
// program page itself: the classroom library follows three publications by itself (two downloads at a
// time), opens one, rides out going offline mid-download, and the teacher's page falls back to polling
// while its stream is cut.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { archiveManagerStandIn } from '../lib/desktop-folders.js';
import { buildPptx, startEnvironment } from '../lib/environment.js';
import {
  COURSEWARE as ROAD_COURSEWARE,
  createClass,
  newTeacher,
  publish,
  queueDownloadInPage,
  registerAndJoin,
} from '../lib/main-road.js';
import { CONTEXT_CONFIG, readJson } from '../lib/paths.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DIGITS = /^\d{1,20}$/;
const [ACCESS_PREFIX] = readJson(CONTEXT_CONFIG).tokenPrefixes;

const CLASS = { className: '三年级二班', joinPassword: 'join2026', adminPassword: 'admin2026x' };
const TEACHER = {
  teacherNumber: `t_${crypto.randomBytes(3).toString('hex')}`,
  password: 'lesson2026',
  displayName: '李老师',
  defaultSubject: '数学',
};
const COURSEWARE = {
  title: '分数的初步认识',
  subject: '数学',
  lessonDate: '2026-12-16',
  fileName: '分数的初步认识.pptx',
};

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

/** Polls the service's request log until `match` finds an entry; bounded by `timeoutMs`. */
async function waitForRequest(env, match, { since = 0, timeoutMs = 10_000 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const { requests } = await env.requests(since);
    const found = requests.filter(match);
    if (found.length > 0) return found;
    if (Date.now() > until) {
      const seen = requests.map((r) => `${r.method} ${r.path}`).join(', ');
      throw new Error(`the service saw no such request within ${timeoutMs} ms (saw: ${seen})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const header = (entry, name) => entry.headers?.[name] ?? entry.headers?.[name.toLowerCase()];
const isNative = (entry) =>
  String(header(entry, 'user-agent') ?? '').includes('Vellora/desktop') && !header(entry, 'origin');

test('main road: class, teacher, publication, long poll, download, receipts', { timeout: 240_000 }, async (t) => {
  const env = await startEnvironment(t);
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  const C = classroom.page;
  const T = teacher.page;
  const pptx = buildPptx({ title: COURSEWARE.title, subtitle: '三年级数学' });

  // ---- the classroom computer creates its class ----------------------------------------------------------
  const created = await env.step(
    'classroom: create the class (establish_device_identity "classroom-create")',
    async () => {
      const result = await C.evaluate(async (form) => {
        const { runtime, native, settle } = window.vellora;
        const api = runtime.createNativeApiClient();
        const identity = await native.loadDeviceIdentity();
        const rt = runtime.createSessionRuntime(api, identity);
        const key = crypto.randomUUID();
        const body = { deviceId: rt.classroomDeviceId, ...form };
        const answer = await settle(api.createClassroom(body, key));
        if (answer.ok) await rt.activate('classroom');
        return {
          answer,
          key,
          baseUrl: api.baseUrl,
          deviceId: rt.classroomDeviceId,
          after: await native.loadDeviceIdentity(),
        };
      }, CLASS);
      assert.equal(result.baseUrl, env.apiBase, 'the harness page is built against the running service');
      assert.ok(result.answer.ok, `createClassroom failed: ${JSON.stringify(result.answer.failure)}`);
      const answer = result.answer.value;
      assert.equal(answer.class?.name, CLASS.className);
      assert.match(String(answer.class?.number), /^\d{6}$/);
      assert.ok(answer.recoveryCode, 'the answer carries the class recovery code');
      assert.equal(answer.token, undefined, 'the device token stays on the native side');
      assert.equal(result.after.hasClassroomIdentity, true, 'the device token is stored');

      const [sent] = await waitForRequest(env, (r) => r.method === 'POST' && r.path === '/v1/classrooms');
      assert.ok(isNative(sent), 'the identity flow is sent by the native side');
      assert.equal(header(sent, 'idempotency-key'), result.key);
      assert.equal(sent.body?.deviceId, result.deviceId);
      return answer;
    },
  );
  const classId = created.class.id;

  await env.step('classroom: start again and load the snapshot (bootstrapRuntime)', async () => {
    await env.openHarness(classroom);
    const result = await C.evaluate(async () => {
      const rt = await window.vellora.runtime.bootstrapRuntime();
      window.journey.rt = rt;
      window.journey.state = {
        classroom: rt.classroom,
        classes: rt.classes,
        files: rt.files,
        school: rt.school,
        cursor: rt.cursor,
      };
      return {
        mode: rt.mode,
        authenticated: rt.authenticated,
        startupError: rt.startupError ? String(rt.startupError.message ?? rt.startupError) : '',
        authenticationError: rt.authenticationError ?? '',
        classroom: rt.classroom,
        files: rt.files,
        cursor: rt.cursor,
      };
    });
    assert.equal(result.startupError, '', 'the snapshot loads');
    assert.equal(result.authenticationError, '');
    assert.equal(result.mode, 'classroom');
    assert.equal(result.authenticated, true);
    assert.equal(result.classroom?.id, classId);
    assert.equal(result.classroom?.name, CLASS.className);
    assert.deepEqual(result.files, []);
    assert.match(result.cursor, DIGITS);
    const [sent] = await waitForRequest(env, (r) => r.method === 'GET' && r.path === '/v1/classroom/sync');
    assert.ok(isNative(sent), 'the snapshot is fetched through the classroom bridge');
    assert.match(String(header(sent, 'authorization')), /^Bearer \S+/);
  });

  // ---- the teacher registers and joins ---------------------------------------------------------------------
  await env.step('teacher: the number is free (direct call from the page)', async () => {
    const answer = await T.evaluate(async (number) => {
      const api = window.vellora.runtime.createNativeApiClient();
      return api.checkTeacherNumber(number);
    }, TEACHER.teacherNumber);
    assert.deepEqual(answer, { available: true });
    const [sent] = await waitForRequest(env, (r) => r.path === '/v1/auth/teacher-number/check' && r.method === 'POST');
    assert.equal(header(sent, 'origin'), env.pageOrigin, 'sent by the page, cross-origin');
  });

  const registered = await env.step('teacher: register (establish_device_identity "teacher-register")', async () => {
    const result = await T.evaluate(
      async ({ form, accessPrefix }) => {
        const { runtime, native, settle } = window.vellora;
        const api = runtime.createNativeApiClient();
        const identity = await native.loadDeviceIdentity();
        const rt = runtime.createSessionRuntime(api, identity);
        window.journey.rt = rt;
        const body = { ...form, deviceId: rt.deviceId, deviceName: rt.deviceName, platform: 'windows' };
        const answer = await settle(api.registerTeacherAccount(body, crypto.randomUUID()));
        if (!answer.ok) return { answer };
        const session = answer.value.session ?? {};
        const facts = {
          teacher: answer.value.teacher,
          recoveryCode: Boolean(answer.value.recoveryCode),
          accessTokenPrefixed: typeof session.accessToken === 'string' && session.accessToken.startsWith(accessPrefix),
          refreshTokenInAnswer: 'refreshToken' in session,
        };
        await rt.activateTeacher(answer.value);
        const workspace = await rt.loadTeacherWorkspace();
        return {
          answer: { ok: true },
          facts,
          after: await native.loadDeviceIdentity(),
          profile: workspace.profile,
          classes: workspace.classes,
        };
      },
      { form: TEACHER, accessPrefix: ACCESS_PREFIX },
    );
    assert.ok(result.answer.ok, `registerTeacherAccount failed: ${JSON.stringify(result.answer.failure)}`);
    assert.equal(result.facts.teacher?.teacherNumber?.toLowerCase(), TEACHER.teacherNumber.toLowerCase());
    assert.equal(result.facts.recoveryCode, true);
    assert.equal(result.facts.accessTokenPrefixed, true, 'the access token reaches the page, with its prefix');
    assert.equal(result.facts.refreshTokenInAnswer, false, 'the refresh token stays on the native side');
    assert.equal(result.after.hasTeacherSession, true, 'the refresh token is stored');
    assert.deepEqual(result.classes, []);
    const [sent] = await waitForRequest(env, (r) => r.method === 'POST' && r.path === '/v1/auth/register');
    assert.ok(isNative(sent), 'the identity flow is sent by the native side');
    const [bootstrap] = await waitForRequest(env, (r) => r.method === 'GET' && r.path === '/v1/teacher/bootstrap');
    assert.equal(header(bootstrap, 'origin'), env.pageOrigin, 'the workspace is loaded by the page directly');
    return result;
  });
  assert.ok(registered.facts.teacher.id);

  await env.step('teacher: join the class (direct call from the page)', async () => {
    const result = await T.evaluate(
      async ({ classNumber, joinPassword, subject }) => {
        const rt = window.journey.rt;
        const answer = await rt.api.joinClass({ classNumber, joinPassword, subject }, crypto.randomUUID());
        const workspace = await rt.loadTeacherWorkspace();
        return { answer, classes: workspace.classes };
      },
      { classNumber: created.class.number, joinPassword: CLASS.joinPassword, subject: TEACHER.defaultSubject },
    );
    assert.equal(result.answer.class?.id, classId);
    assert.equal(result.answer.membership?.subject, TEACHER.defaultSubject);
    assert.deepEqual(
      result.classes.map((c) => c.id),
      [classId],
    );
  });

  await env.step('teacher: open the event stream (connectTeacherEvents, direct from the page)', async () => {
    const ready = await T.evaluate(async () => {
      const { rt } = window.journey;
      const seen = { events: [], statuses: [], ready: null };
      window.journey.stream = seen;
      window.journey.stopStream = window.vellora.sync.connectTeacherEvents({
        api: rt.api,
        onStatus: (status, error, detail) => {
          seen.statuses.push(error ? `${status}: ${error.message}` : status);
          if (status === 'connected') seen.ready = detail;
        },
        onEvent: (event) => {
          seen.events.push(event);
          return '';
        },
      });
      const until = Date.now() + 15000;
      while (!seen.ready && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 50));
      return { ready: seen.ready, statuses: seen.statuses };
    });
    assert.ok(ready.ready, `no "ready" from the stream: ${ready.statuses.join(', ')}`);
    assert.match(String(ready.ready.cursor), DIGITS);
  });

  // ---- the classroom waits; the teacher publishes ---------------------------------------------------------
  const waitingFrom = await env.step(
    'classroom: catch up with the join, then wait (classroom_event_wait)',
    async () => {
      const result = await C.evaluate(async () => {
        const { workspace, native, settle } = window.vellora;
        const { rt } = window.journey;
        const next = await workspace.syncClassroom(
          rt.api,
          window.journey.state,
          native.listCoursewareCache,
          window.journey.state.cursor,
        );
        window.journey.state = next;
        window.journey.waitSettled = false;
        window.journey.waitStartedAt = Date.now();
        window.journey.wait = settle(rt.api.classroomEventWait(next.cursor, { waitSeconds: 30 })).then((outcome) => {
          window.journey.waitSettled = true;
          window.journey.waitSettledAt = Date.now();
          window.journey.waitOutcome = outcome;
          return outcome;
        });
        return { cursor: next.cursor, teacherCount: next.classroom?.teacherCount };
      });
      assert.equal(result.teacherCount, 1, 'the incremental sync brings the joined teacher');
      const [sent] = await waitForRequest(
        env,
        (r) =>
          r.method === 'GET' &&
          r.path.startsWith('/v1/classroom/events/wait?') &&
          r.path.includes(`cursor=${result.cursor}`),
      ).catch(async (error) => {
        const outcome = await C.evaluate(() => window.journey.waitOutcome ?? null);
        error.message += `; classroom_event_wait ${outcome ? `settled with ${JSON.stringify(outcome)}` : 'has not settled'}`;
        throw error;
      });
      assert.ok(isNative(sent), 'the long poll is sent by the native side');
      assert.match(sent.path, /[?&]wait=30(&|$)/);
      const settled = await C.evaluate(() => window.journey.waitSettled);
      assert.equal(settled, false, 'the long poll is held open while nothing happens');
      return result.cursor;
    },
  );

  const publication = await env.step(
    'teacher: upload the .pptx and publish it to the class (XHR multipart)',
    async () => {
      const result = await T.evaluate(
        async ({ base64, meta, classId: target }) => {
          const rt = window.journey.rt;
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const file = new File([bytes], meta.fileName, { type: '' });
          const progress = [];
          const answer = await rt.api.uploadCourseware(
            { file, title: meta.title, subject: meta.subject, lessonDate: meta.lessonDate, classIds: [target] },
            { idempotencyKey: crypto.randomUUID(), onProgress: (percent) => progress.push(percent) },
          );
          const listed = await rt.api.listClassCourseware(target);
          return { answer, progress, listed: listed.courseware };
        },
        { base64: pptx.toString('base64'), meta: COURSEWARE, classId },
      );
      assert.equal(result.listed.length, 1, 'the class lists one publication');
      const [item] = result.listed;
      assert.match(item.id, UUID);
      assert.match(item.version?.id, UUID);
      assert.equal(item.classId, classId);
      assert.equal(item.title, COURSEWARE.title);
      assert.equal(item.version.originalName, COURSEWARE.fileName);
      assert.equal(item.version.sizeBytes, pptx.length);
      assert.equal(item.version.sha256, sha256(pptx));
      assert.equal(item.owner?.id, registered.facts.teacher.id);
      if (result.progress.length > 0) assert.equal(result.progress.at(-1), 100);
      const [sent] = await waitForRequest(env, (r) => r.method === 'POST' && r.path === '/v1/teacher/courseware');
      assert.equal(header(sent, 'origin'), env.pageOrigin, 'uploaded by the page directly');
      assert.ok(header(sent, 'idempotency-key'), 'the upload carries its key');
      return item;
    },
  );
  const uploadedAt = Date.now();

  await env.step('classroom: the long poll wakes with the publication', async () => {
    const outcome = await C.evaluate(() => window.journey.wait);
    const { startedAt, settledAt } = await C.evaluate(() => ({
      startedAt: window.journey.waitStartedAt,
      settledAt: window.journey.waitSettledAt,
    }));
    assert.ok(outcome.ok, `classroom_event_wait failed: ${JSON.stringify(outcome.failure)}`);
    assert.equal(outcome.value.status, 'changed');
    assert.match(outcome.value.cursor, DIGITS);
    assert.ok(BigInt(outcome.value.cursor) > BigInt(waitingFrom), 'the cursor moves on');
    assert.equal(outcome.value.event?.type, 'courseware.published');
    assert.equal(outcome.value.event?.classId, classId);
    assert.ok(settledAt - startedAt < 29_000, `answered ${settledAt - startedAt} ms into a 30 s wait`);
    assert.ok(settledAt - uploadedAt < 10_000, 'answered soon after the publication');
  });

  const synced = await env.step('classroom: the incremental sync shows the publication', async () => {
    const result = await C.evaluate(async () => {
      const { workspace, native } = window.vellora;
      const { rt, state } = window.journey;
      const raw = await rt.api.classroomSync(state.cursor);
      const next = await workspace.syncClassroom(rt.api, state, native.listCoursewareCache, state.cursor);
      window.journey.state = next;
      return { mode: raw.mode, events: (raw.events ?? []).map((e) => e.type), cursor: next.cursor, files: next.files };
    });
    assert.equal(result.mode, 'incremental');
    assert.ok(result.events.includes('courseware.published'), `events: ${result.events.join(', ')}`);
    assert.ok(BigInt(result.cursor) > BigInt(waitingFrom));
    assert.equal(result.files.length, 1);
    const [file] = result.files;
    assert.equal(file.publicationId, publication.id);
    assert.equal(file.versionId, publication.version.id);
    assert.equal(file.title, COURSEWARE.title);
    assert.equal(file.sha256, sha256(pptx));
    assert.equal(file.sizeBytes, pptx.length);
    assert.equal(file.originalName, COURSEWARE.fileName);
    assert.equal(file.status, 'queued', 'not yet on this computer');
    return file;
  });

  // ---- the classroom downloads --------------------------------------------------------------------------
  const download = await env.step(
    'classroom: the download queue downloads and verifies it, with progress events and receipts',
    async () => {
      const eventsBefore = classroom.nativeEvents.length;
      const result = await queueDownloadInPage(classroom, synced, { receipt: true });
      assert.deepEqual(result.notices, [], 'nothing went wrong');
      assert.equal(result.item.status, 'ready', `the item: ${JSON.stringify(result.item)}`);
      const nativeProgress = classroom.nativeEvents
        .slice(eventsBefore)
        .filter((e) => e.event === 'courseware-download-progress')
        .map((e) => e.payload);
      assert.ok(result.progress.length > 0, 'progress events reach the page');
      assert.deepEqual(
        result.progress.map(({ afterAnswer, ...payload }) => payload),
        nativeProgress,
        'every native progress event reaches the page, unchanged and in order',
      );
      assert.equal(
        result.progress.some((p) => p.afterAnswer),
        false,
        'events emitted before the answer arrive before it',
      );
      let previous = 0;
      for (const p of result.progress) {
        assert.equal(p.publicationId, synced.publicationId);
        assert.equal(p.versionId, synced.versionId);
        assert.equal(p.totalBytes, pptx.length);
        assert.ok(p.downloadedBytes >= previous, 'downloaded bytes never go back');
        previous = p.downloadedBytes;
      }
      assert.equal(previous, pptx.length, 'the last event counts every byte');
      const statuses = result.progress.map((p) => p.status);
      assert.equal(statuses[0], 'downloading', `statuses: ${statuses.join(', ')}`);
      assert.deepEqual(statuses.slice(-2), ['verifying', 'downloaded'], `statuses: ${statuses.join(', ')}`);
      assert.ok(
        statuses.slice(0, -2).every((status) => status === 'downloading'),
        `statuses: ${statuses.join(', ')}`,
      );
      assert.equal(result.progress.at(-1).progress, 100);
      assert.equal(result.entries.length, 1, 'the queue keeps the new cache entry');
      assert.equal(result.item.localPath, result.entries[0].localPath);
      return result.entries[0];
    },
  );

  await env.step("classroom: the downloaded file is the published bytes, in this computer's data folder", async () => {
    const localPath = download?.localPath;
    assert.equal(typeof localPath, 'string', `the outcome's entry names the file: ${JSON.stringify(download)}`);
    assert.equal(download.versionId, synced.versionId);
    assert.equal(download.publicationId, synced.publicationId);
    assert.equal(download.sha256, sha256(pptx));
    assert.equal(download.sizeBytes, pptx.length);
    assert.equal(download.originalName, COURSEWARE.fileName);
    assert.ok(path.isAbsolute(localPath));
    assert.ok(localPath.startsWith(classroom.dirs.data + path.sep), `${localPath} lies in XDG_DATA_HOME`);
    assert.equal(sha256(fs.readFileSync(localPath)), sha256(pptx));
    const [sent] = await waitForRequest(
      env,
      (r) => r.method === 'GET' && r.path === `/v1/classroom/publications/${synced.publicationId}/download`,
    );
    assert.match(String(header(sent, 'authorization')), /^Bearer \S+/, 'the download carries the device token');
    assert.equal(header(sent, 'origin'), undefined, 'the download is made by the native side');
  });

  await env.step('classroom: list_courseware_cache lists it, and the workspace shows it ready', async () => {
    const result = await C.evaluate(async () => {
      const { workspace, native } = window.vellora;
      const { rt, state } = window.journey;
      const entries = await native.listCoursewareCache();
      const next = await workspace.syncClassroom(rt.api, state, entries, state.cursor);
      window.journey.state = next;
      return { entries, files: next.files };
    });
    assert.equal(result.entries.length, 1, `entries: ${JSON.stringify(result.entries)}`);
    const [entry] = result.entries;
    assert.equal(entry.versionId, synced.versionId);
    assert.equal(entry.publicationId, synced.publicationId);
    assert.equal(entry.localPath, download.localPath);
    assert.equal(result.files[0]?.status, 'ready');
    assert.equal(result.files[0]?.localPath, download.localPath);
  });

  await env.step('service: it received the "downloading" and "downloaded" receipts from the native side', async () => {
    const receiptPath = `/v1/classroom/publications/${synced.publicationId}/receipt`;
    const found = await waitForRequest(
      env,
      (r) => r.method === 'PUT' && r.path === receiptPath && r.body?.status === 'downloaded',
    );
    const { requests } = await env.requests(0);
    const receipts = requests.filter((r) => r.method === 'PUT' && r.path === receiptPath);
    // The forced "downloading" at the start, the throttled progress and "verifying", the final "downloaded".
    const sent = receipts.map((r) => r.body?.status);
    assert.equal(sent[0], 'downloading', `receipts: ${sent.join(', ')}`);
    assert.equal(sent.at(-1), 'downloaded', `receipts: ${sent.join(', ')}`);
    assert.equal(sent.filter((status) => status === 'downloaded').length, 1, 'nothing follows "downloaded"');
    assert.ok(
      sent.every((status) => ['downloading', 'verifying', 'downloaded'].includes(status)),
      `receipts: ${sent.join(', ')}`,
    );
    assert.equal(receipts[0].body.progress, 0);
    for (const receipt of receipts) {
      assert.ok(isNative(receipt), 'receipts go through the classroom bridge');
      assert.equal(receipt.body.versionId, synced.versionId);
      assert.ok(header(receipt, 'idempotency-key'), 'each receipt carries a fresh key');
    }
    assert.equal(found[0].body.progress, 100);
    const state = await env.service.control('GET', '/state');
    const stored = state.body.receipts.filter((r) => r.publicationId === synced.publicationId);
    assert.equal(stored.length, 1, `receipts kept: ${JSON.stringify(state.body.receipts)}`);
    assert.equal(stored[0].versionId, synced.versionId);
    assert.equal(stored[0].status, 'downloaded');
    assert.equal(stored[0].progress, 100);
  });

  await env.step('teacher: the event stream and the class list report the download', async () => {
    const result = await T.evaluate(async (classIdText) => {
      const { records, sync } = window.vellora;
      const { rt, stream, stopStream } = window.journey;
      const isDownloaded = (e) =>
        e.type === 'class-event' &&
        e.payload?.type === 'courseware.download_updated' &&
        e.payload?.payload?.status === 'downloaded';
      const until = Date.now() + 15000;
      while (!stream.events.some(isDownloaded) && Date.now() < until)
        await new Promise((resolve) => setTimeout(resolve, 50));
      stopStream();
      const event = stream.events.find(isDownloaded);
      const listed = await rt.api.listClassCourseware(classIdText);
      const types = stream.events.map((e) => `${e.type}:${e.payload?.type ?? ''}`);
      // What the teacher's page does with the event: route it and patch its list.
      const route = event ? sync.routeClassEvent('teacher', event) : null;
      const before = records
        .mapPublications(listed.courseware)
        .map((item) => ({ ...item, status: 'queued', serverDownloadStatus: 'queued' }));
      const [patched] = route ? sync.patchDownloadState(before, route.classId, route.payload) : [];
      const [shown] = records.mapPublications(listed.courseware);
      return {
        event: event && { id: event.id, data: event.payload },
        route: route?.kind,
        listed: listed.courseware,
        types,
        shown,
        patched,
        statuses: stream.statuses,
      };
    }, classId);
    assert.ok(result.event, `no "downloaded" event on the stream: ${result.types.join(', ')}`);
    assert.equal(result.event.data.classId, classId);
    assert.equal(result.event.data.payload.publicationId, synced.publicationId);
    assert.equal(result.event.data.payload.versionId, synced.versionId);
    assert.equal(result.event.data.payload.progress, 100);
    assert.equal(result.event.id, result.event.data.eventId, 'the stream id is the event id');
    assert.ok(result.types.includes('class-event:courseware.published'), `stream: ${result.types.join(', ')}`);
    assert.ok(result.types.includes('class-event:courseware.download_updated'));
    assert.equal(result.route, 'patch-download');
    assert.equal(result.patched.status, 'ready', 'the patched item shows the classroom has it');
    assert.equal(result.listed[0]?.classroom?.status, 'downloaded');
    assert.equal(result.listed[0]?.classroom?.progress, 100);
    assert.equal(result.shown.status, 'ready', "the teacher's list shows the classroom has it");
    assert.equal(result.shown.serverDownloadStatus, 'downloaded');
    assert.deepEqual(result.statuses.slice(0, 2), ['connecting', 'connected'], 'the stream stayed connected');
  });
});

/** Today in the browsers' time zone (the computers run in Asia/Shanghai), as the library compares dates. */
function todayInShanghai() {
  return new Intl.DateTimeFormat('en-CA', {
    timeZone: 'Asia/Shanghai',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).format(new Date());
}

/** The library cards as a person reads them: title → the badge's text. */
async function cardStates(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.courseware-card')].map((card) => [
        card.querySelector('.card-title')?.textContent ?? '',
        card.querySelector('.status-badge')?.textContent ?? '',
      ]),
    ),
  );
}

/** Polls `read` until `done(value)`; bounded by `timeoutMs`, reporting the last value read. */
async function waitUntil(read, done, { timeoutMs = 30_000, what = 'the page' } = {}) {
  const until = Date.now() + timeoutMs;
  let value;
  for (;;) {
    value = await read();
    if (done(value)) return value;
    if (Date.now() > until)
      throw new Error(`${what} did not get there within ${timeoutMs} ms; last: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
}

test(
  'the classroom library keeps in step by itself; the teacher page falls back to polling and back',
  { timeout: 300_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom');
    const teacher = await env.computer('teacher');
    const C = classroom.page;
    const today = todayInShanghai();
    const downloadGlob = '/v1/classroom/publications/*/download';
    // A courseware published while its download is broken off once by `fault`; its card on the classroom.
    const publishWithFault = async (title, fault) => {
      const bytes = buildPptx({ title, subtitle: crypto.randomBytes(120_000).toString('base64') });
      const injected = await env.service.control('POST', '/faults', {
        method: 'GET',
        path: downloadGlob,
        cutBody: 60_000,
        times: 1,
        ...fault,
      });
      assert.equal(injected.status, 200, `fault: ${injected.raw}`);
      const before = (await env.requests(0)).last;
      await publish(teacher, bytes, klass.id, {
        ...ROAD_COURSEWARE,
        title,
        lessonDate: today,
        fileName: `${title}.pptx`,
      });
      return { before, card: C.locator('.courseware-card', { hasText: title }) };
    };
    // The download came in two transfers since `before`, the second continuing the partial file.
    const assertResumed = async (before, range) => {
      const downloads = (await env.requests(before)).requests.filter(
        (r) => r.method === 'GET' && /\/download$/.test(r.path),
      );
      assert.equal(downloads.length, 2, `downloads: ${downloads.map((r) => r.path).join(', ')}`);
      assert.match(
        String(header(downloads[1], 'range') ?? ''),
        range,
        'the second transfer continues the partial file',
      );
    };
    let teacherApp;

    const klass = await env.step('set up: the class on the classroom, a teacher who joined it', async () => {
      const created = await createClass(classroom);
      await registerAndJoin(teacher, newTeacher(), created);
      return created;
    });

    await env.step('both computers start the program page: the library and the teacher frame', async () => {
      await env.openApp(classroom);
      await C.getByRole('tablist', { name: '课件范围' }).waitFor({ timeout: 30_000 });
      await C.getByRole('heading', { name: '今天还没有课件' }).waitFor({ timeout: 10_000 });
      // The teacher keeps the harness page for publishing and shows the program in a second window.
      teacherApp = await teacher.page.context().newPage();
      await teacherApp.goto(await env.ensureApp());
      await teacherApp.locator('.connection-chip', { hasText: '已连接，同步正常' }).waitFor({ timeout: 30_000 });
    });

    await env.step(
      'three publications: the library shows them under today and downloads them two at a time',
      async () => {
        // The first two downloads answer only after a pause, so the third must wait for one of them; the
        // classroom is offline while the teacher publishes, so all three reach it in one sync when it is back.
        const fault = await env.service.control('POST', '/faults', {
          method: 'GET',
          path: downloadGlob,
          delayMs: 8000,
          times: 2,
        });
        assert.equal(fault.status, 200, `fault: ${fault.raw}`);
        await C.context().setOffline(true);
        await C.locator('.connection-chip', { hasText: '当前离线' }).waitFor({ timeout: 5_000 });
        for (const title of ['分数的初步认识', '小数的意义', '图形的运动']) {
          await publish(teacher, buildPptx({ title, subtitle: '三年级数学' }), klass.id, {
            ...ROAD_COURSEWARE,
            title,
            lessonDate: today,
            fileName: `${title}.pptx`,
          });
        }
        await C.context().setOffline(false);
        await C.getByRole('tab', { name: '今日课件3' }).waitFor({ timeout: 30_000 });
        let mostAtOnce = 0;
        const running = (states) =>
          states.filter((text) => text.startsWith('正在下载') || text.startsWith('正在校验')).length;
        const watch = async () => {
          const states = Object.values(await cardStates(C));
          mostAtOnce = Math.max(mostAtOnce, running(states));
          return states;
        };
        await waitUntil(
          watch,
          (states) => running(states) === 2 && states.filter((text) => text === '等待下载').length === 1,
          {
            timeoutMs: 30_000,
            what: 'two downloads with the third waiting',
          },
        );
        await waitUntil(watch, (states) => states.length === 3 && states.every((text) => text === '已下载'), {
          timeoutMs: 60_000,
          what: 'the three downloads',
        });
        assert.ok(mostAtOnce <= 2, `at most two at once, saw ${mostAtOnce}`);
      },
    );

    await env.step("the teacher's list shows the classroom's receipts", async () => {
      await waitUntil(
        () => teacherApp.locator('.status-badge', { hasText: '已下载' }).count(),
        (count) => count >= 3,
        { timeoutMs: 30_000, what: "the teacher's courseware list" },
      );
    });

    await env.step(
      'the classroom opens a courseware: "打开课件" hands the cached file to open_courseware',
      async () => {
        // The test computer has an archive manager (which takes zip files, and so a .pptx as one) but no
        // presentation program: the native answer for a cached file that exists and lies in the cache is that
        // none was found (a wrong path would be "文件不存在" or "缓存目录以外"), and the archive manager stays shut.
        const archiveOpened = archiveManagerStandIn({
          dataHome: classroom.dirs.data,
          record: path.join(classroom.dirs.root, 'archive-opened.txt'),
          scriptDir: classroom.dirs.root,
        });
        const card = C.locator('.courseware-card', { hasText: '小数的意义' });
        await card.getByRole('button', { name: '打开课件' }).click();
        const dialog = C.getByRole('dialog');
        await dialog.getByRole('heading', { name: '未找到 PPT 打开程序' }).waitFor({ timeout: 15_000 });
        await dialog.getByText('未检测到可以打开 PPT 的程序，请安装 LibreOffice Impress 等演示文稿程序。').waitFor();
        await dialog.locator('.modal-footer').getByRole('button', { name: '关闭' }).click();
        await dialog.waitFor({ state: 'detached', timeout: 5_000 });
        assert.equal(fs.existsSync(archiveOpened), false, 'the archive manager was started for the courseware');
      },
    );

    await env.step('a download the service breaks off is taken up again by itself, from its partial file', async () => {
      // The page tells a failure of the network from one of the file by the native sentence: the broken-off
      // transfer is retried after its back-off without anyone pressing "重试".
      const { before, card } = await publishWithFault('断点课件', {});
      await card.locator('.status-badge', { hasText: '已下载' }).waitFor({ timeout: 60_000 });
      await assertResumed(before, /^bytes=[1-9]\d*-$/);
    });

    await env.step('the classroom goes offline during a download: "离线等待"; back online it resumes', async () => {
      const { before, card } = await publishWithFault('离线课件', { delayMs: 3000 });
      await card.locator('.status-badge', { hasText: '正在下载' }).waitFor({ timeout: 30_000 });
      await C.context().setOffline(true);
      await card.locator('.status-badge', { hasText: '离线等待' }).waitFor({ timeout: 30_000 });
      await C.locator('.connection-chip', { hasText: '当前离线' }).waitFor({ timeout: 5_000 });
      await C.context().setOffline(false);
      await card.locator('.status-badge', { hasText: '已下载' }).waitFor({ timeout: 30_000 });
      await assertResumed(before, /^bytes=\d+-$/);
    });

    // Last: ending the access tokens also ends the harness page's hold on the teacher session.
    await env.step(
      'the teacher\'s stream is cut: "备用同步正常", then the stream is back: "已连接，同步正常"',
      async () => {
        const fault = await env.service.control('POST', '/faults', {
          method: 'GET',
          path: '/v1/teacher/events',
          status: 503,
          times: 2,
        });
        assert.equal(fault.status, 200, `fault: ${fault.raw}`);
        const cut = await env.service.control('POST', '/expire-tokens', { kind: 'access' });
        assert.equal(cut.status, 200, `expire-tokens: ${cut.raw}`);
        const chip = teacherApp.locator('.connection-chip');
        await chip.filter({ hasText: '备用同步正常' }).waitFor({ timeout: 20_000 });
        await chip.filter({ hasText: '已连接，同步正常' }).waitFor({ timeout: 40_000 });
      },
    );

    const problems = [...classroom.log, ...teacher.log].filter((line) => line.startsWith('[pageerror]'));
    assert.deepEqual(problems, []);
  },
);
