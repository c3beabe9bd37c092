// The identities the native side keeps: both roles start again from them, a replacement classroom
// computer takes the class over with its recovery code (the old one is then told its identity is gone),
// and a teacher who signs out leaves nothing behind on the computer.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { CLASS, createClass, newTeacher, registerAndJoin } from '../lib/main-road.js';
import { CLASS_FORM, createClassOnScreen, openSetup, readSuccessPage, recoverClassOnScreen } from './setup-steps.js';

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

  await env.step(
    'the teacher starts signed in: a new access token from the stored session, then the workspace',
    async () => {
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
    },
  );
});

test(
  'a replacement classroom computer recovers the class through the setup; the old one learns its identity is gone',
  { timeout: 180_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const oldComputer = await env.computer('classroom-old', { open: false });
    const newComputer = await env.computer('classroom-new', { open: false });
    const klass = await env.step('set up: the class created on the old computer through its setup', async () => {
      await openSetup(env, oldComputer);
      await createClassOnScreen(oldComputer.page);
      const read = await readSuccessPage(oldComputer.page);
      await oldComputer.page.getByRole('button', { name: /进入课件库/ }).click();
      await oldComputer.page.locator('.sidebar').waitFor({ timeout: 30_000 });
      return read;
    });

    await env.step(
      'the new computer recovers the class with the recover dialog (establish_device_identity "classroom-recover")',
      async () => {
        const { page } = newComputer;
        const since = await lastSeq(env);
        await openSetup(env, newComputer);
        await recoverClassOnScreen(page, { ...klass, adminPassword: CLASS_FORM.adminPassword });
        await page.getByRole('heading', { name: `${CLASS_FORM.name}，恢复完成` }).waitFor({ timeout: 30_000 });
        await page.getByText('班级已恢复到本机，原教室设备的身份凭据已经失效').waitFor({ timeout: 10_000 });
        assert.equal(
          await page.getByRole('button', { name: '复制班级信息' }).count(),
          0,
          'no share panel after a recovery',
        );
        assert.equal(
          await page.getByRole('button', { name: '保存恢复码' }).count(),
          0,
          'no recovery panel after a recovery',
        );
        const { requests } = await env.requests(since);
        const recover = requests.find((r) => r.method === 'POST' && r.path === '/v1/classrooms/recover');
        assert.ok(recover, `no recover request (saw ${requests.map((r) => r.path).join(', ')})`);
        assert.equal(header(recover, 'origin'), undefined, 'sent by the native side');
        assert.match(header(recover, 'idempotency-key') ?? '', /^[0-9a-f-]{36}$/);
        await page.getByRole('button', { name: /进入课件库/ }).click();
        await page.locator('.topbar').getByText(CLASS_FORM.name, { exact: true }).waitFor({ timeout: 30_000 });
      },
    );

    await env.step('the old computer starts again: its token is refused, so it forgets it and says so', async () => {
      await env.openHarness(oldComputer);
      const started = await startAgain(env, oldComputer);
      assert.equal(started.mode, 'classroom');
      assert.equal(started.authenticated, false);
      assert.equal(started.authenticationError, '本机教室身份已失效，请使用恢复码恢复教室。');
      const identity = await oldComputer.page.evaluate(() => window.vellora.native.loadDeviceIdentity());
      assert.equal(identity.hasClassroomIdentity, false, 'the refused device token was deleted');
    });

    await env.step('the old computer opens the setup again, no longer bound to the class', async () => {
      await openSetup(env, oldComputer);
      assert.equal(await oldComputer.page.getByRole('button', { name: /我是教师/ }).count(), 1);
      assert.equal(await oldComputer.page.getByText('本机已绑定班级').count(), 0);
    });
  },
);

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

  await env.step(
    'a new start finds no teacher; signing in again on the account form works (teacher-login)',
    async () => {
      const started = await startAgain(env, teacher);
      assert.equal(started.hasTeacherSession, false);
      assert.equal(started.authenticated, false);
      const { page } = teacher;
      const since = await lastSeq(env);
      await openSetup(env, teacher);
      await page.getByRole('button', { name: /我是教师/ }).click();
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('heading', { name: '登录教师账号' }).waitFor({ timeout: 30_000 });
      // Teacher numbers are not case-sensitive.
      await page.getByPlaceholder('4–20 位字母、数字或下划线').fill(account.teacherNumber.toUpperCase());
      await page.getByPlaceholder('输入账号密码').fill('wrong-password1');
      await page.getByRole('button', { name: '登录', exact: true }).click();
      const refusal = page.locator('.setup-error');
      await refusal.waitFor({ timeout: 30_000 });
      assert.notEqual((await refusal.textContent()).trim(), '');
      await page.getByPlaceholder('输入账号密码').fill(account.password);
      await page.getByRole('button', { name: '登录', exact: true }).click();
      await page.locator('.sidebar').getByText(CLASS.className, { exact: true }).waitFor({ timeout: 30_000 });
      await page.getByRole('heading', { level: 1, name: '班级课件' }).waitFor();
      const identity = await page.evaluate(() => window.__vellora.invoke('load_device_identity', {}));
      assert.equal(identity.hasTeacherSession, true);
      const { requests } = await env.requests(since);
      const logins = requests.filter((r) => r.method === 'POST' && r.path === '/v1/auth/password/login');
      assert.equal(logins.length, 2, `sign-in attempts: ${requests.map((r) => r.path).join(', ')}`);
      assert.ok(
        logins.every((r) => header(r, 'idempotency-key') === undefined),
        'a sign-in carries no key',
      );
    },
  );
});
