// A service that answers 503 with a Retry-After of about 35 days, far more than a timer holds: both
// roles' program pages wait instead of asking again at once. Counted from the service's request log.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { createClass, newTeacher, registerAndJoin } from '../lib/main-road.js';

const RETRY_AFTER = '3000000';
const WINDOW_MS = 20_000;

test('a 503 with a 35-day Retry-After: neither role floods the service', { timeout: 240_000 }, async (t) => {
  const env = await startEnvironment(t);
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  let teacherApp;

  const klass = await env.step('set up: the class on the classroom, a teacher who joined it', async () => {
    const created = await createClass(classroom);
    await registerAndJoin(teacher, newTeacher(), created);
    return created;
  });

  await env.step('both computers start the program page and connect', async () => {
    await env.openApp(classroom);
    await classroom.page.getByRole('tablist', { name: '课件范围' }).waitFor({ timeout: 30_000 });
    teacherApp = await teacher.page.context().newPage();
    await teacherApp.goto(await env.ensureApp());
    await teacherApp.locator('.connection-chip', { hasText: '已连接，同步正常' }).waitFor({ timeout: 30_000 });
  });

  const counts = await env.step(
    `the service answers 503 with Retry-After ${RETRY_AFTER} for ${WINDOW_MS / 1000} s`,
    async () => {
      const faults = ['/v1/classroom/sync', '/v1/classroom/events/wait', '/v1/teacher/**'].map((path) => ({
        method: 'GET',
        path,
        status: 503,
        retryAfter: RETRY_AFTER,
        times: 0,
      }));
      const set = await env.service.control('POST', '/faults', faults);
      assert.equal(set.status, 200, `faults: ${set.raw}`);
      const since = (await env.requests(0)).last;
      // The teacher's open stream ends (its access token with it); the classroom's waiting long poll is
      // woken by a class event, whose sync then meets the fault.
      const cut = await env.service.control('POST', '/expire-tokens', { kind: 'access' });
      assert.equal(cut.status, 200, `expire-tokens: ${cut.raw}`);
      const pushed = await env.service.control('POST', '/events', {
        classId: klass.id,
        type: 'roster.updated',
        payload: { revision: 9 },
      });
      assert.equal(pushed.status, 200, `push: ${pushed.raw}`);
      await new Promise((resolve) => setTimeout(resolve, WINDOW_MS));
      const { requests } = await env.requests(since);
      const count = (path) => requests.filter((r) => r.method === 'GET' && r.path.split('?')[0] === path).length;
      return { classroomSync: count('/v1/classroom/sync'), teacherEvents: count('/v1/teacher/events') };
    },
    { timeoutMs: WINDOW_MS + 30_000 },
  );
  console.log(`requests in ${WINDOW_MS / 1000} s: ${JSON.stringify(counts)}`);
  // The classroom: the woken event's own sync and the fallback poll's first one; the teacher: one stream.
  assert.ok(counts.classroomSync >= 1 && counts.classroomSync <= 2, `classroom syncs: ${counts.classroomSync}`);
  assert.equal(counts.teacherEvents, 1, `teacher event-stream connections: ${counts.teacherEvents}`);
  await env.service.control('DELETE', '/faults');
});
