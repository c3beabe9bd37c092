// Lengths are limited in characters (code points): a rare character outside the Basic Multilingual Plane
// counts once, as the service and the page's own rules count it, not twice as an input's maxLength would.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ClassroomManagementScreen } from '../../src/screens/classroom/management/ClassroomManagementScreen.jsx';
import { CreateClassStep } from '../../src/setup/CreateClassStep.jsx';
import { EMPTY_CREATE_ERRORS, EMPTY_CREATE_FORM } from '../../src/setup/rules.js';
import { TeacherAccountForm } from '../../src/setup/TeacherAccountForm.jsx';
import { createFakeApi, renderWithServices } from '../render.jsx';

afterEach(cleanup);

const RARE = '𠀀';
const rare = (count) => RARE.repeat(count);
const characters = (text) => Array.from(text).length;

function CreateHarness() {
  const [form, setForm] = useState(EMPTY_CREATE_FORM);
  return (
    <CreateClassStep
      form={form}
      errors={EMPTY_CREATE_ERRORS}
      agreed={false}
      busy={false}
      bound={false}
      onChange={(field, value) => setForm((current) => ({ ...current, [field]: value }))}
      onAgree={() => {}}
      onBack={() => {}}
      onSubmit={(event) => event.preventDefault()}
    />
  );
}

async function createClassName() {
  render(<CreateHarness />);
  return screen.getByRole('textbox', { name: /班级名称/ });
}

async function teacherName(user) {
  const api = createFakeApi({ checkTeacherNumber: vi.fn(async () => ({ available: true })) });
  const runtime = { deviceId: 'dev-1', deviceName: '', activateTeacher: vi.fn(), loadTeacherWorkspace: vi.fn() };
  renderWithServices(<TeacherAccountForm />, {
    app: { runtime, api, school: { replaceState: vi.fn() }, setupStep: 'teacher-auth' },
    services: { api, runtime },
  });
  await user.click(screen.getByRole('tab', { name: '注册账号' }));
  return screen.getByPlaceholderText('例如：王老师');
}

// The management screen with its classroom kept in the workspace store, as the root keeps it.
function renderManagement(api = {}) {
  const fakeApi = createFakeApi({
    verifyClassroomAdmin: vi.fn(async () => ({ verified: true })),
    listClassroomTeachers: vi.fn(async () => ({ teachers: [] })),
    ...api,
  });
  let workspace = null;
  const result = renderWithServices(<ClassroomManagementScreen />, {
    app: {
      mode: 'classroom',
      view: 'management',
      api: fakeApi,
      classroom: { id: 'class-1', name: '三年级二班', number: '123456', cacheLimit: 20, teachers: [] },
      setClassroom: (next) => workspace.setClassroom(next),
    },
    services: { api: fakeApi },
  });
  workspace = result.workspace;
}

async function unlockManagement(user) {
  await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), 'admin2026');
  await user.click(screen.getByRole('button', { name: '验证并进入' }));
  await screen.findByRole('navigation', { name: '管理分类' });
}

async function managementClassName(user) {
  renderManagement();
  await unlockManagement(user);
  const field = screen.getByRole('textbox', { name: '班级名称' });
  await user.clear(field);
  return field;
}

describe.each([
  ['the class name of the first-run setup', createClassName, 30],
  ['the teacher name of the account form', teacherName, 60],
  ['the class name of the management screen', managementClassName, 30],
])('%s', (_name, open, max) => {
  it(`takes ${max} rare characters in full and cuts more to ${max}`, async () => {
    const user = userEvent.setup();
    const field = await open(user);
    await user.click(field);
    await user.paste(rare(max));
    expect(field.value).toBe(rare(max));
    await user.paste(`${RARE}a`);
    expect(characters(field.value)).toBe(max);
    expect(field.value).toBe(rare(max));
  });
});

describe('the management screen\u2019s join password', () => {
  it('counts characters: three rare characters are too short, six are enough', async () => {
    const changeJoinPassword = vi.fn(async () => undefined);
    const user = userEvent.setup();
    renderManagement({ changeJoinPassword });
    await unlockManagement(user);
    await user.click(screen.getByRole('button', { name: '修改密码' }));
    const form = within(screen.getByRole('dialog'));
    const fill = async (text) => {
      for (const placeholder of ['至少 6 位', '再次输入新密码']) {
        await user.clear(form.getByPlaceholderText(placeholder));
        await user.click(form.getByPlaceholderText(placeholder));
        await user.paste(text);
      }
      await user.click(form.getByRole('button', { name: '确认修改' }));
    };
    await fill(rare(3));
    await waitFor(() => expect(form.getByRole('alert').textContent).toBe('新密码至少需要 6 位。'));
    expect(changeJoinPassword).not.toHaveBeenCalled();
    await fill(rare(6));
    await waitFor(() =>
      expect(changeJoinPassword).toHaveBeenCalledWith({ adminPassword: 'admin2026', newJoinPassword: rare(6) }),
    );
  });
});
