// The identities the native side keeps: both roles start again from them, a replacement classroom
// computer takes the class over with its recovery code (the old one is then told its identity is gone),
// and a teacher who signs out leaves nothing behind on the computer.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startEnvironment } from '../lib/environment.js';
import { CLASS, createClass, newTeacher, registerAndJoin } from '../lib/main-road.js';

const header = (entry, name) => entry.headers?.[name];

async function lastSeq(env) {
  const { requests } = await env.requests(0);
  return requests.at(-1)?.seq ?? 0;
}

/** Opens the harness page again and runs the page's start-up; resolves with what the screens would read. */
async function startAgain(env, computer) {
  await env.openHarness(computer);
  return computer.page.evaluate(async () => {
    const rt = await window.vellora.runtime.bootstrapRuntime();
    window.journey.rt = rt;
    return {
      mode: rt.mode ?? null,
      authenticated: rt.authenticated,
      authenticationError: rt.authenticationError ?? '',
      startupError: rt.startupError ? String(rt.startupError.message ?? rt.startupError) : '',
      classroom: rt.classroom ?? null,
      profile: rt.profile ?? null,
      classes: rt.classes ?? [],
      hasTeacherSession: rt.hasTeacherSession,
      hasClassroomIdentity: rt.hasClassroomIdentity,
    };
  });
}

test('both roles start again from the identities the native side stored', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t);
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  const account = newTeacher();
  const klass = await env.step('set up: class and teacher', async () => {
    const created = await createClass(classroom);
    await registerAndJoin(teacher, account, created);
    return created;
  });

  await env.step('the classroom starts in its role with its class', async () => {
    const started = await startAgain(env, classroom);
    assert.equal(started.startupError, '');
    assert.equal(started.mode, 'classroom');
    assert.equal(started.authenticated, true);
    assert.equal(started.classroom?.id, klass.id);
    assert.equal(started.classroom?.teacherCount, 1);
  });

  await env.step('the teacher starts signed in: a new access token from the stored session, then the workspace', async () => {
    const since = await lastSeq(env);
    const started = await startAgain(env, teacher);
    assert.equal(started.startupError, '');
    assert.equal(started.authenticationError, '');
    assert.equal(started.mode, 'teacher');
    assert.equal(started.authenticated, true);
    assert.equal(started.profile?.name ?? started.profile?.displayName, account.displayName);
    assert.deepEqual(
      started.classes.map((c) => c.id),
      [klass.id],
    );
    const { requests } = await env.requests(since);
    const names = requests.map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(names.slice(0, 2), ['POST /v1/auth/refresh', 'GET /v1/teacher/bootstrap'], names.join(', '));
    assert.equal(header(requests[0], 'origin'), undefined, 'the refresh is made by the native side');
    assert.equal(header(requests[1], 'origin'), env.pageOrigin, 'the workspace is loaded by the page');
  });
});

test('a replacement classroom computer recovers the class; the old one learns its identity is gone', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t);
  const oldComputer = await env.computer('classroom-old');
  const newComputer = await env.computer('classroom-new');
  const klass = await env.step('set up: the class on the old computer', () => createClass(oldComputer));
  const recoveryCode = await oldComputer.page.evaluate(() => window.journey.recoveryCode);

  await env.step('the new computer recovers the class (establish_device_identity "classroom-recover")', async () => {
    const outcome = await newComputer.page.evaluate(
      async ({ classNumber, adminPassword, code }) => {
        const { runtime, native, settle } = window.vellora;
        const api = runtime.createNativeApiClient();
        const rt = runtime.createSessionRuntime(api, await native.loadDeviceIdentity());
        const answer = await settle(
          api.recoverClassroom(
            { deviceId: rt.classroomDeviceId, classNumber: ` ${classNumber} `, adminPassword, recoveryCode: ` ${code} ` },
            crypto.randomUUID(),
          ),
        );
        return { answer: answer.ok ? { ok: true, class: answer.value.class, token: answer.value.token } : answer, after: await native.loadDeviceIdentity() };
      },
      { classNumber: klass.number, adminPassword: CLASS.adminPassword, code: recoveryCode },
    );
    assert.ok(outcome.answer.ok, `recoverClassroom failed: ${JSON.stringify(outcome.answer.failure)}`);
    assert.equal(outcome.answer.class?.id, klass.id);
    assert.equal(outcome.answer.token, undefined, 'the device token stays on the native side');
    assert.equal(outcome.after.hasClassroomIdentity, true);
    const started = await startAgain(env, newComputer);
    assert.equal(started.mode, 'classroom');
    assert.equal(started.classroom?.id, klass.id);
  });

  await env.step('the old computer starts again: its token is refused, so it forgets it and says so', async () => {
    const started = await startAgain(env, oldComputer);
    assert.equal(started.mode, 'classroom');
    assert.equal(started.authenticated, false);
    assert.equal(started.authenticationError, '本机教室身份已失效，请使用恢复码恢复教室。');
    const identity = await oldComputer.page.evaluate(() => window.vellora.native.loadDeviceIdentity());
    assert.equal(identity.hasClassroomIdentity, false, 'the refused device token was deleted');
  });
});

test('a teacher who signs out leaves no session on the computer or at the service', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t);
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  const account = newTeacher();
  await env.step('set up: class and teacher', async () => {
    const created = await createClass(classroom);
    await registerAndJoin(teacher, account, created);
  });

  const sessions = async () => {
    const state = await env.service.control('GET', '/state');
    assert.equal(state.status, 200, `state: ${state.raw}`);
    return state.body.sessions;
  };

  await env.step('sign out (logout_teacher_identity)', async () => {
    assert.equal(await sessions(), 1, 'one signed-in session before');
    const since = await lastSeq(env);
    const after = await teacher.page.evaluate(async () => {
      const { rt } = window.journey;
      await rt.logoutTeacher();
      return { identity: await window.vellora.native.loadDeviceIdentity(), token: rt.api.getToken() };
    });
    assert.equal(after.identity.hasTeacherSession, false);
    assert.equal(after.token, '', 'the access token is gone from memory');
    const { requests } = await env.requests(since);
    const logout = requests.find((r) => r.method === 'POST' && r.path === '/v1/auth/logout');
    assert.ok(logout, `no sign-out request (saw ${requests.map((r) => r.path).join(', ')})`);
    assert.equal(header(logout, 'origin'), undefined, 'sent by the native side');
    assert.equal(await sessions(), 0, 'the service ended the session');
  });

  await env.step('a new start finds no teacher; signing in again works (teacher-login)', async () => {
    const started = await startAgain(env, teacher);
    assert.equal(started.hasTeacherSession, false);
    assert.equal(started.authenticated, false);
    const outcome = await teacher.page.evaluate(async (form) => {
      const { settle } = window.vellora;
      const { rt } = window.journey;
      const body = { teacherNumber: form.teacherNumber.toUpperCase(), password: form.password, deviceId: rt.deviceId, deviceName: rt.deviceName, platform: 'windows' };
      const answer = await settle(rt.api.loginTeacher(body));
      if (!answer.ok) return answer;
      await rt.activateTeacher(answer.value);
      const workspace = await rt.loadTeacherWorkspace();
      return { ok: true, classes: workspace.classes.length, identity: await window.vellora.native.loadDeviceIdentity() };
    }, account);
    assert.ok(outcome.ok, `loginTeacher failed: ${JSON.stringify(outcome.failure)}`);
    assert.equal(outcome.classes, 1);
    assert.equal(outcome.identity.hasTeacherSession, true);
  });
});
