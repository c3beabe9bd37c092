import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { pluginPackageText, validatePluginPackage } from '../../src/tools/catalogue.js';
import { PLUGIN_STORAGE_KEY, reloadPluginSnapshot } from '../../src/tools/registry.js';
import { createFakeApi, renderWithServices } from '../render.jsx';
import { installFakeLocks } from './fakeLocks.js';
import { classroomOverrides, ToolsHarness } from './harness.jsx';

let removeLocks;
beforeEach(() => {
  removeLocks = installFakeLocks();
  reloadPluginSnapshot();
});
afterEach(() => {
  cleanup();
  removeLocks();
  vi.restoreAllMocks();
});

function seedInstalled(device, ids, favorites = {}) {
  localStorage.setItem(
    PLUGIN_STORAGE_KEY,
    JSON.stringify({
      schema: 1,
      devices: {
        [device]: Object.fromEntries(ids.map((id) => [id, { version: '1.0.0', enabled: true, installedAt: 1 }])),
      },
      preferences: favorites,
      activities: {},
    }),
  );
  reloadPluginSnapshot();
}

function renderCentre(overrides = {}, services = {}, userOptions = {}) {
  // A person can switch the file chooser to all files, so the accept filter is not applied.
  const user = userEvent.setup({ applyAccept: false, delay: null, ...userOptions });
  const result = renderWithServices((app) => <ToolsHarness base={app} />, { app: overrides, services });
  return { user, ...result };
}

const card = (name) => screen.getByRole('article', { name });
const dialog = () => screen.getByRole('dialog');
const packageFile = (text, name = 'x.velloraplugin') => new File([text], name, { type: 'application/json' });

describe('the tool centre on a teacher computer', () => {
  it('installs a tool without a password, pins it to the sidebar and opens it from there', async () => {
    const { user, app } = renderCentre();
    expect(screen.getByRole('tab', { name: '添加工具' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getAllByRole('article').map((node) => node.getAttribute('aria-label'))).toEqual([
      '我的课表',
      '教学备忘录',
      '教学计划',
    ]);
    await user.click(within(card('教学备忘录')).getByRole('button', { name: '安装插件' }));
    expect(dialog().getAttribute('aria-label')).toBe('教学备忘录 · 安装插件');
    expect(within(dialog()).getByText('Vellora官方 · v1.0.0 · 教师端本机')).toBeTruthy();
    expect(within(dialog()).getByText('保存个人教学资料')).toBeTruthy();
    expect(within(dialog()).queryByLabelText('教室管理密码')).toBeNull();
    await user.click(within(dialog()).getByRole('button', { name: '安装插件' }));

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(app.notify).toHaveBeenCalledWith('教学备忘录已安装，可打开使用');
    expect(screen.getByRole('tab', { name: '已安装 1' }).getAttribute('aria-selected')).toBe('true');
    expect(within(card('教学备忘录')).getByText('已启用')).toBeTruthy();

    await user.click(within(card('教学备忘录')).getByRole('button', { name: '固定教学备忘录' }));
    const sidebar = screen.getByRole('navigation', { name: '侧栏' });
    expect(within(sidebar).getByText('常用工具 1/4')).toBeTruthy();
    expect(within(card('教学备忘录')).getByRole('button', { name: '取消固定教学备忘录' }).getAttribute('title')).toBe(
      '取消固定到常用',
    );
  });

  it('opens a pinned tool from the sidebar', async () => {
    seedInstalled('teacher-device', ['teaching.memos'], {
      'teacher-device:teacher-1': { favorites: ['teaching.memos'] },
    });
    const { user } = renderCentre();
    const sidebar = screen.getByRole('navigation', { name: '侧栏' });
    await user.click(within(sidebar).getByRole('button', { name: '教学备忘录' }));
    expect(await screen.findByText('暂无备忘')).toBeTruthy();
    expect(within(sidebar).getByRole('button', { name: '教学备忘录' }).getAttribute('aria-current')).toBe('page');
    await user.click(screen.getByRole('button', { name: '返回教学工具' }));
    expect(screen.getByRole('tab', { name: '常用工具 1/4' }).getAttribute('aria-selected')).toBe('true');
  });

  it('starts on the pinned tools, then the installed ones, and says what to do when a tab is empty', async () => {
    seedInstalled('teacher-device', ['teaching.plans']);
    const { user } = renderCentre();
    expect(screen.getByRole('tab', { name: '已安装 1' }).getAttribute('aria-selected')).toBe('true');
    await user.click(screen.getByRole('tab', { name: '常用工具 0/4' }));
    expect(screen.getByText('暂无常用工具')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '查看已安装' }));
    expect(screen.getByRole('tab', { name: '已安装 1' }).getAttribute('aria-selected')).toBe('true');
  });

  it('searches name, description and category case-sensitively; a tab change clears the search', async () => {
    const { user } = renderCentre();
    const search = screen.getByRole('searchbox', { name: '搜索教学工具' });
    await user.type(search, '备课');
    expect(screen.getAllByRole('article').map((node) => node.getAttribute('aria-label'))).toEqual(['教学计划']);
    await user.clear(search);
    await user.type(search, 'vellora');
    expect(screen.getByText('没有找到这个工具')).toBeTruthy();
    expect(screen.getByText('试试“我的课表”，或清除搜索查看全部工具。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '清除搜索' }));
    expect(search.value).toBe('');
    await user.type(search, '课表');
    await user.click(screen.getByRole('tab', { name: '已安装 0' }));
    expect(search.value).toBe('');
    expect(screen.getByText('还没有安装教学工具')).toBeTruthy();
    expect(screen.getByText('从“添加工具”挑选适合的教学工具。')).toBeTruthy();
  });

  it('saves the offline package as JSON and revokes its address a second later', async () => {
    const blobs = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob);
      return 'blob:vellora/1';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const names = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
      names.push(this.download);
    });
    const { user } = renderCentre(classroomOverrides());
    // The picker is not installed, so its details offer the export and "安装插件".
    await user.click(within(card('课堂抽人')).getByRole('button', { name: '了解详情' }));
    const timers = vi.spyOn(globalThis, 'setTimeout');
    await user.click(within(dialog()).getByRole('button', { name: '保存离线配置包' }));
    const revoke = timers.mock.calls.find(([, ms]) => ms === 1000);
    timers.mockRestore();
    expect(names).toEqual(['课堂抽人-1.0.0.velloraplugin']);
    expect(blobs[0].type).toBe('application/json');
    const text = await blobs[0].text();
    expect(text).toBe(pluginPackageText('classroom.random-picker'));
    expect(validatePluginPackage(JSON.parse(text), 'classroom').id).toBe('classroom.random-picker');
    expect(() => validatePluginPackage(JSON.parse(text), 'teacher')).toThrow(
      '这是教室端课堂工具，请在教室电脑安装和使用。',
    );
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    revoke[0]();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:vellora/1');
  });
});

describe('installing from a file', () => {
  const BAD_FILE = '请选择本软件导出的 .velloraplugin 配置包，文件不超过 32 KB。';
  const memosText = pluginPackageText('teaching.memos');
  // A valid package padded with blanks to exactly `size` bytes.
  const padded = (size) => memosText.replace(/}$/, `${' '.repeat(size - new TextEncoder().encode(memosText).length)}}`);

  it.each([
    ['an extension in capitals', packageFile(memosText, '教学备忘录-1.0.0.VELLORAPLUGIN'), BAD_FILE],
    ['another extension', packageFile(memosText, 'memos.json'), BAD_FILE],
    ['32,769 bytes', packageFile(padded(32769)), BAD_FILE],
    ['text that is not JSON', packageFile('{"format":'), '插件包已损坏，无法读取。'],
    [
      'a classroom tool',
      packageFile(pluginPackageText('classroom.random-picker')),
      '这是教室端课堂工具，请在教室电脑安装和使用。',
    ],
    [
      'a package with an extra key',
      packageFile(memosText.replace('{', '{"script":"x",')),
      '插件包包含未支持的内容，请使用本软件导出的插件包。',
    ],
  ])('refuses %s inline, without a dialog', async (_name, file, message) => {
    const text = vi.spyOn(file, 'text');
    const { user } = renderCentre();
    await user.upload(screen.getByLabelText('选择本地插件包'), file);
    expect((await screen.findByRole('alert')).textContent).toContain(message);
    expect(screen.queryByRole('dialog')).toBeNull();
    if (message === BAD_FILE) expect(text).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: '关闭插件导入错误' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reads a package of exactly 32,768 bytes and opens the install dialog from the file', async () => {
    const file = packageFile(padded(32768));
    expect(file.size).toBe(32768);
    const { user } = renderCentre();
    const input = screen.getByLabelText('选择本地插件包');
    await user.upload(input, file);
    expect((await screen.findByRole('dialog')).getAttribute('aria-label')).toBe('教学备忘录 · 安装插件');
    expect(within(dialog()).getByText('从文件安装')).toBeTruthy();
    expect(input.value).toBe('');
    await user.click(within(dialog()).getByRole('button', { name: '安装插件' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(Object.keys(JSON.parse(localStorage.getItem(PLUGIN_STORAGE_KEY)).devices['teacher-device'])).toEqual([
      'teaching.memos',
    ]);
  });

  it('refuses the package of a tool another window installed while the file was read', async () => {
    const file = packageFile(memosText);
    let finishReading;
    vi.spyOn(file, 'text').mockReturnValue(new Promise((resolve) => (finishReading = resolve)));
    const { user } = renderCentre();
    await user.upload(screen.getByLabelText('选择本地插件包'), file);
    seedInstalled('teacher-device', ['teaching.memos']);
    act(() =>
      window.dispatchEvent(
        new StorageEvent('storage', { key: PLUGIN_STORAGE_KEY, newValue: localStorage.getItem(PLUGIN_STORAGE_KEY) }),
      ),
    );
    await act(async () => finishReading(memosText));
    expect((await screen.findByRole('alert')).textContent).toContain('本机已安装这个插件，可在“已安装”中打开或管理。');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('refuses the package of a tool installed here', async () => {
    seedInstalled('teacher-device', ['teaching.memos']);
    const { user } = renderCentre();
    await user.upload(screen.getByLabelText('选择本地插件包'), packageFile(memosText));
    expect((await screen.findByRole('alert')).textContent).toContain('本机已安装这个插件，可在“已安装”中打开或管理。');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the tool centre on the classroom', () => {
  it('asks for the admin password: none sends nothing, a given one is checked once and cleared', async () => {
    const api = createFakeApi({ verifyClassroomAdmin: vi.fn(async () => ({})) });
    const { user } = renderCentre(classroomOverrides({ api }), { api });
    expect(screen.getAllByRole('article').map((node) => node.getAttribute('aria-label'))).toEqual([
      '课堂抽人',
      '宠物养成',
      '课堂计时器',
      '随机分组',
    ]);
    expect(within(card('宠物养成')).getByText('暂未开放')).toBeTruthy();
    expect(within(card('宠物养成')).getByText('规划中')).toBeTruthy();

    await user.click(within(card('课堂抽人')).getByRole('button', { name: '安装插件' }));
    expect(within(dialog()).getByText('安装后可以使用本班名单抽取学生，可手动固定到侧栏。')).toBeTruthy();
    const password = within(dialog()).getByLabelText('教室管理密码');
    expect(password.getAttribute('placeholder')).toBe('验证后更改本机插件');
    expect(password.getAttribute('autocomplete')).toBe('off');
    await user.click(within(dialog()).getByRole('button', { name: '安装插件' }));
    expect((await within(dialog()).findByRole('alert')).textContent).toContain('教室管理密码不正确。');
    expect(api.verifyClassroomAdmin).not.toHaveBeenCalled();

    await user.type(password, 'admin-secret{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(api.verifyClassroomAdmin).toHaveBeenCalledTimes(1);
    expect(api.verifyClassroomAdmin).toHaveBeenCalledWith('admin-secret');
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).not.toContain('admin-secret');
  });

  it('keeps a refused password in the dialog and empties the field', async () => {
    const api = createFakeApi({
      verifyClassroomAdmin: vi.fn(async () => Promise.reject(new Error('教室管理密码错误，请重试。'))),
    });
    const { user } = renderCentre(classroomOverrides({ api }), { api });
    await user.click(within(card('课堂抽人')).getByRole('button', { name: '安装插件' }));
    await user.type(within(dialog()).getByLabelText('教室管理密码'), 'wrong{Enter}');
    expect((await within(dialog()).findByRole('alert')).textContent).toContain('教室管理密码错误，请重试。');
    expect(within(dialog()).getByLabelText('教室管理密码').value).toBe('');
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBeNull();
  });

  it('clears data only once the exact name is typed, then resets every class', async () => {
    seedInstalled('classroom-device', ['classroom.random-picker']);
    const api = createFakeApi({ verifyClassroomAdmin: vi.fn(async () => ({})) });
    const { user, app } = renderCentre(classroomOverrides({ api }), { api });
    await user.click(within(card('课堂抽人')).getByRole('button', { name: '管理课堂抽人' }));
    expect(dialog().getAttribute('aria-label')).toBe('课堂抽人 · 插件详情');
    await user.click(within(dialog()).getByRole('button', { name: '清除本机插件数据' }));
    expect(dialog().getAttribute('aria-label')).toBe('课堂抽人 · 清除插件数据');
    const run = within(dialog()).getByRole('button', { name: '清除插件数据' });
    expect(run.disabled).toBe(true);
    await user.type(within(dialog()).getByLabelText('输入“课堂抽人”确认清除'), '课堂抽');
    expect(run.disabled).toBe(true);
    await user.type(within(dialog()).getByLabelText('输入“课堂抽人”确认清除'), '人');
    expect(run.disabled).toBe(false);
    await user.type(within(dialog()).getByLabelText('教室管理密码'), 'admin');
    await user.click(run);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(app.notify).toHaveBeenCalledWith('清除插件数据成功');
  });

  it('Enter in the password field with a wrong confirmation name says so', async () => {
    seedInstalled('classroom-device', ['classroom.random-picker']);
    const api = createFakeApi({ verifyClassroomAdmin: vi.fn(async () => ({})) });
    const { user } = renderCentre(classroomOverrides({ api }), { api });
    await user.click(within(card('课堂抽人')).getByRole('button', { name: '管理课堂抽人' }));
    await user.click(within(dialog()).getByRole('button', { name: '清除本机插件数据' }));
    await user.type(within(dialog()).getByLabelText('输入“课堂抽人”确认清除'), '课堂抽');
    await user.type(within(dialog()).getByLabelText('教室管理密码'), 'admin{Enter}');
    expect((await within(dialog()).findByRole('alert')).textContent).toContain('请准确输入插件名称后再清除。');
    expect(api.verifyClassroomAdmin).not.toHaveBeenCalled();
  });

  it('disabling a pinned tool unpins it and turns its card off', async () => {
    seedInstalled('classroom-device', ['classroom.random-picker'], {
      'classroom-device:local': { favorites: ['classroom.random-picker'] },
    });
    const api = createFakeApi({ verifyClassroomAdmin: vi.fn(async () => ({})) });
    const { user, app } = renderCentre(classroomOverrides({ api }), { api });
    expect(screen.getByRole('tab', { name: '常用工具 1/4' }).getAttribute('aria-selected')).toBe('true');
    await user.click(within(card('课堂抽人')).getByRole('button', { name: '管理课堂抽人' }));
    await user.click(within(dialog()).getByRole('button', { name: '停用插件' }));
    await user.type(within(dialog()).getByLabelText('教室管理密码'), 'admin');
    await user.click(within(dialog()).getByRole('button', { name: '停用插件' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(app.notify).toHaveBeenCalledWith('停用插件成功');
    expect(screen.queryByText('常用工具 1/4')).toBeNull();
    await user.click(screen.getByRole('tab', { name: '已安装 1' }));
    expect(within(card('课堂抽人')).getByText('已停用')).toBeTruthy();
    expect(within(card('课堂抽人')).getByRole('button', { name: '打开工具' }).disabled).toBe(true);
  });
});
