// Where the main road meets trouble: a download cut off mid-way continues with a range request, a cached
// copy is reused without the network, an expired teacher access token is renewed through the native side,
// and the classroom's long poll (and the page's event loop over it) survives a dropped connection, a
// cancellation and a lost device token.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import test from 'node:test';

import { buildPptx, startEnvironment } from '../lib/environment.js';
import {
  COURSEWARE,
  createClass,
  downloadInPage,
  newTeacher,
  publish,
  registerAndJoin,
  sha256,
  syncClassroom,
} from '../lib/main-road.js';

const header = (entry, name) => entry.headers?.[name];

async function requestsMatching(env, match) {
  const { requests } = await env.requests(0);
  return requests.filter(match);
}

test(
  'a cut download continues from its partial file; a cached copy is reused without the network',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom');
    const teacher = await env.computer('teacher');
    // Large enough that the cut leaves a real partial file behind.
    const bytes = buildPptx({ title: COURSEWARE.title, subtitle: crypto.randomBytes(150_000).toString('base64') });
    const cutAt = 60_000;
    assert.ok(bytes.length > 2 * cutAt);

    const file = await env.step('set up: class, teacher, publication', async () => {
      const klass = await createClass(classroom);
      await registerAndJoin(teacher, newTeacher(), klass);
      await publish(teacher, bytes, klass.id);
      const files = await syncClassroom(classroom);
      assert.equal(files.length, 1);
      return files[0];
    });
    const downloadPath = `/v1/classroom/publications/${file.publicationId}/download`;

    await env.step('the first transfer is cut off: the native failure text reaches the page as a string', async () => {
      const fault = await env.service.control('POST', '/faults', {
        method: 'GET',
        path: downloadPath,
        cutBody: cutAt,
        times: 1,
      });
      assert.equal(fault.status, 200, `fault: ${fault.raw}`);
      const { outcome, progress } = await downloadInPage(classroom, file);
      assert.equal(outcome.ok, false, 'a cut transfer fails');
      assert.equal(outcome.failure.kind, 'string');
      assert.notEqual(outcome.failure.text, '');
      assert.ok(!progress.some((p) => p.status === 'downloaded'), 'nothing is reported as downloaded');
      const entries = await classroom.page.evaluate(() => window.vellora.native.listCoursewareCache());
      assert.deepEqual(entries, [], 'nothing enters the cache');
    });

    await env.step('the next download asks for the rest with a range and finishes from the partial file', async () => {
      const { outcome, progress } = await downloadInPage(classroom, file);
      assert.ok(outcome.ok, `download_courseware failed: ${JSON.stringify(outcome.failure)}`);
      assert.equal(outcome.value.resumed, true, 'completed from the earlier partial file');
      assert.equal(outcome.value.paused, false);
      assert.equal(outcome.value.entry.sha256, sha256(bytes));
      assert.equal(sha256(fs.readFileSync(outcome.value.entry.localPath)), sha256(bytes));
      assert.ok(progress[0].downloadedBytes > 0, 'the first event counts the bytes already there');
      assert.equal(progress.at(-1).status, 'downloaded');
      const downloads = await requestsMatching(env, (r) => r.method === 'GET' && r.path === downloadPath);
      assert.equal(downloads.length, 2);
      assert.equal(header(downloads[0], 'range'), undefined, 'the first transfer starts at byte 0');
      assert.match(String(header(downloads[1], 'range')), /^bytes=[1-9]\d*-$/, 'the second one asks for the rest');
      const offset = Number(/^bytes=(\d+)-$/.exec(header(downloads[1], 'range'))[1]);
      assert.ok(offset <= cutAt, `resumes at ${offset}, at most the ${cutAt} bytes that arrived`);
      assert.equal(progress[0].downloadedBytes >= offset, true);
    });

    await env.step('a cached, intact copy is answered without a request, with one "downloaded" event', async () => {
      const { outcome, progress } = await downloadInPage(classroom, file);
      assert.ok(outcome.ok, `download_courseware failed: ${JSON.stringify(outcome.failure)}`);
      assert.equal(outcome.value.resumed, false);
      assert.equal(outcome.value.paused, false);
      assert.deepEqual(
        progress.map((p) => p.status),
        ['downloaded'],
      );
      const downloads = await requestsMatching(env, (r) => r.method === 'GET' && r.path === downloadPath);
      assert.equal(downloads.length, 2, 'no third request');
    });
  },
);

test(
  'an expired teacher access token is renewed through the native side and the call repeated',
  { timeout: 180_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom');
    const teacher = await env.computer('teacher');
    const klass = await env.step('set up: class and teacher', async () => {
      const created = await createClass(classroom);
      await registerAndJoin(teacher, newTeacher(), created);
      return created;
    });

    await env.step('the service ends the access token; the next direct call still succeeds', async () => {
      const expired = await env.service.control('POST', '/expire-tokens', { kind: 'access' });
      assert.equal(expired.status, 200, `expire: ${expired.raw}`);
      const { requests: before } = await env.requests(0);
      const since = before.at(-1)?.seq ?? 0;
      const outcome = await teacher.page.evaluate(async () => {
        const { settle } = window.vellora;
        const { rt } = window.journey;
        return settle(rt.api.updateTeacher({ displayName: '李明老师', defaultSubject: '数学' }));
      });
      assert.ok(outcome.ok, `updateTeacher failed: ${JSON.stringify(outcome.failure)}`);
      assert.equal(outcome.value.teacher?.displayName, '李明老师');
      const { requests } = await env.requests(since);
      const names = requests.map((r) => `${r.method} ${r.path}`);
      assert.deepEqual(
        names,
        ['PATCH /v1/teacher/me', 'POST /v1/auth/refresh', 'PATCH /v1/teacher/me'],
        names.join(', '),
      );
      const [first, refresh, retry] = requests;
      assert.equal(header(first, 'origin'), env.pageOrigin);
      assert.equal(header(refresh, 'origin'), undefined, 'the refresh is made by the native side');
      assert.match(String(header(refresh, 'user-agent')), /Vellora\/desktop/);
      assert.ok(header(first, 'idempotency-key'));
      assert.equal(header(retry, 'idempotency-key'), header(first, 'idempotency-key'), 'the retry repeats the key');
      assert.notEqual(header(retry, 'authorization'), undefined);
    });

    await env.step('the renewed token keeps working', async () => {
      const answer = await teacher.page.evaluate(
        (classId) => window.journey.rt.api.listClassCourseware(classId),
        klass.id,
      );
      assert.deepEqual(answer.courseware, []);
    });
  },
);

test(
  'the classroom long poll survives a dropped connection and a cancellation; a lost device token is a 401',
  { timeout: 180_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom');
    const klass = await env.step('set up: the class', () => createClass(classroom));
    const waitPath = '/v1/classroom/events/wait';

    await env.step('a dropped connection is an interruption, not a failure of the identity', async () => {
      await env.service.control('POST', '/faults', { method: 'GET', path: waitPath, drop: true, times: 1 });
      const outcome = await classroom.page.evaluate(async () => {
        const { rt, state } = window.journey;
        return window.vellora.settle(rt.api.classroomEventWait(state.cursor, { waitSeconds: 10 }));
      });
      assert.equal(outcome.ok, false);
      assert.equal(outcome.failure.kind, 'ApiError');
      assert.equal(outcome.failure.status, 0);
      assert.match(String(outcome.failure.code), /^EVENT_WAIT_|^NETWORK_ERROR$/);
      const identity = await classroom.page.evaluate(() => window.vellora.native.loadDeviceIdentity());
      assert.equal(identity.hasClassroomIdentity, true, 'the device token is kept');
    });

    await env.step('a cancelled wait rejects at once; the next wait wakes on a class event', async () => {
      const cancelled = await classroom.page.evaluate(async () => {
        const { rt, state } = window.journey;
        const controller = new AbortController();
        const pending = window.vellora.settle(
          rt.api.classroomEventWait(state.cursor, { waitSeconds: 30, signal: controller.signal }),
        );
        await new Promise((resolve) => setTimeout(resolve, 300));
        const started = performance.now();
        controller.abort();
        const outcome = await pending;
        return { outcome, tookMs: performance.now() - started };
      });
      assert.equal(cancelled.outcome.ok, false);
      assert.equal(cancelled.outcome.failure.code, 'REQUEST_CANCELLED');
      assert.ok(cancelled.tookMs < 1000, `the cancellation took ${cancelled.tookMs} ms`);

      const started = Date.now();
      const waiting = classroom.page.evaluate(async () => {
        const { rt, state } = window.journey;
        return window.vellora.settle(rt.api.classroomEventWait(state.cursor, { waitSeconds: 30 }));
      });
      await new Promise((resolve) => setTimeout(resolve, 500));
      const pushed = await env.service.control('POST', '/events', {
        classId: klass.id,
        type: 'roster.updated',
        payload: { revision: 1 },
      });
      assert.equal(pushed.status, 200, `push: ${pushed.raw}`);
      const outcome = await waiting;
      assert.ok(outcome.ok, `classroom_event_wait failed: ${JSON.stringify(outcome.failure)}`);
      assert.equal(outcome.value.status, 'changed');
      assert.equal(outcome.value.event?.type, 'roster.updated');
      assert.equal(outcome.value.cursor, pushed.body.event.eventId);
      assert.ok(Date.now() - started < 25_000, 'woken by the event, not by the end of the 30 s wait');
    });

    await env.step(
      'the event loop reconnects after a dropped wait and applies the next event from its cursor',
      async () => {
        await env.service.control('POST', '/faults', { method: 'GET', path: waitPath, drop: true, times: 1 });
        await classroom.page.evaluate(() => {
          const { rt, state } = window.journey;
          const seen = { statuses: [], events: [] };
          window.journey.loop = seen;
          window.journey.stopLoop = window.vellora.sync.runClassroomEventLoop({
            api: rt.api,
            initialCursor: state.cursor,
            waitSeconds: 20,
            onStatus: (status, error) => seen.statuses.push(error ? `${status}:${error.code}` : status),
            onEvent: async (event) => {
              seen.events.push({ id: event.id, type: event.payload?.type });
              return event.id;
            },
          });
        });
        const readLoop = () => classroom.page.evaluate(() => window.journey.loop);
        const until = Date.now() + 20_000;
        let loop = await readLoop();
        while (loop.statuses.length < 3 && Date.now() < until) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          loop = await readLoop();
        }
        assert.deepEqual(
          loop.statuses.slice(0, 2),
          ['connecting', 'connected'],
          `statuses: ${loop.statuses.join(', ')}`,
        );
        assert.match(
          loop.statuses[2] ?? '',
          /^reconnecting:(EVENT_WAIT_|NETWORK_ERROR)/,
          `statuses: ${loop.statuses.join(', ')}`,
        );

        await new Promise((resolve) => setTimeout(resolve, 500));
        const pushed = await env.service.control('POST', '/events', {
          classId: klass.id,
          type: 'roster.updated',
          payload: { revision: 2 },
        });
        assert.equal(pushed.status, 200, `push: ${pushed.raw}`);
        const applied = Date.now() + 15_000;
        const isPushed = (e) => e.id === pushed.body.event.eventId;
        while (!loop.events.some(isPushed) && Date.now() < applied) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          loop = await readLoop();
        }
        // Connected again once a wait after the failure was answered, not when it was sent.
        assert.equal(loop.statuses[3], 'connected', `statuses: ${loop.statuses.join(', ')}`);
        // From the snapshot's cursor the loop first catches up with the event of the step before.
        assert.deepEqual(
          loop.events.at(-1),
          { id: pushed.body.event.eventId, type: 'roster.updated' },
          `events: ${JSON.stringify(loop.events)}`,
        );
        const ids = loop.events.map((e) => BigInt(e.id));
        assert.ok(
          ids.every((id, i) => i === 0 || id > ids[i - 1]),
          'each event is applied once, in order',
        );
        // The next wait starts from the applied event.
        const cursorsOfWaits = async () =>
          (await env.requests(0)).requests
            .filter((r) => r.path.startsWith(`${waitPath}?`))
            .map((r) => new URL(r.path, 'https://x').searchParams.get('cursor'));
        const nextWait = Date.now() + 10_000;
        let cursors = await cursorsOfWaits();
        while (!cursors.includes(pushed.body.event.eventId) && Date.now() < nextWait) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          cursors = await cursorsOfWaits();
        }
        await classroom.page.evaluate(() => window.journey.stopLoop());
        assert.ok(cursors.includes(pushed.body.event.eventId), `waits from: ${cursors.join(', ')}`);
      },
    );

    await env.step('without a valid device token the wait is a 401 in the page', async () => {
      const expired = await env.service.control('POST', '/expire-tokens', { kind: 'device', classId: klass.id });
      assert.equal(expired.status, 200, `expire: ${expired.raw}`);
      const outcome = await classroom.page.evaluate(async () => {
        const { rt, state } = window.journey;
        return window.vellora.settle(rt.api.classroomEventWait(state.cursor, { waitSeconds: 10 }));
      });
      assert.equal(outcome.ok, false);
      assert.equal(outcome.failure.kind, 'ApiError');
      assert.equal(outcome.failure.status, 401);
      assert.equal(outcome.failure.cause, 'EVENT_WAIT_UNAUTHORIZED');
    });
  },
);
