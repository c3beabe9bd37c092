import { cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { PLUGIN_STORAGE_KEY, reloadPluginSnapshot } from '../../src/tools/registry.js';
import { renderWithServices } from '../render.jsx';
import { installFakeLocks } from './fakeLocks.js';
import { CLASSROOM, classroomOverrides, ToolsHarness } from './harness.jsx';

// The tool modules are replaced so a test decides what loading gives.
const loader = vi.hoisted(() => ({ load: null }));
vi.mock('../../src/tools/loaders.js', async (original) => ({
  ...(await original()),
  loadToolModule: (...args) => loader.load(...args),
}));

let removeLocks;
beforeEach(() => {
  removeLocks = installFakeLocks();
  reloadPluginSnapshot();
});
afterEach(() => {
  cleanup();
  removeLocks();
});

function seed(device, id, enabled = true) {
  localStorage.setItem(
    PLUGIN_STORAGE_KEY,
    JSON.stringify({
      schema: 1,
      devices: { [device]: { [id]: { version: '1.0.0', enabled, installedAt: 1 } } },
      preferences: {},
      activities: {},
    }),
  );
  reloadPluginSnapshot();
}

const open = (overrides) => {
  const user = userEvent.setup({ delay: null });
  return { user, ...renderWithServices((app) => <ToolsHarness base={app} />, { app: overrides }) };
};

describe('ToolRunner refuses to run', () => {
  it.each([
    [
      'a classroom tool on a teacher computer',
      {},
      'classroom.random-picker',
      null,
      '当前身份不能使用这个工具',
      '课堂互动请在教室端使用；教师端提供个人教学工具。',
    ],
    [
      'a teacher tool on the classroom',
      classroomOverrides(),
      'teaching.memos',
      null,
      '当前身份不能使用这个工具',
      '个人备课与安排请在教师端的教学工具中使用。',
    ],
    ['a tool not installed', {}, 'teaching.memos', null, '插件尚未安装', '回到工具中心即可查看安装或启用方式。'],
    [
      'a disabled tool',
      {},
      'teaching.memos',
      ['teacher-device', false],
      '插件已停用',
      '回到工具中心即可查看安装或启用方式。',
    ],
    [
      'an unavailable tool',
      classroomOverrides(),
      'classroom.pets',
      null,
      '插件尚未安装',
      '回到工具中心即可查看安装或启用方式。',
    ],
    [
      'the picker without a bound class',
      classroomOverrides({ classroom: null }),
      'classroom.random-picker',
      ['classroom-device', true],
      '教室尚未绑定班级',
      '请先完成教室绑定，再使用本班课堂工具。',
    ],
  ])('%s', async (_name, overrides, id, install, title, text) => {
    if (install) seed(install[0], id, install[1]);
    loader.load = vi.fn();
    const { user, app } = open({ ...overrides, activeTool: id });
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(loader.load).not.toHaveBeenCalled();
    const back = app.mode === 'classroom' ? '返回课堂工具' : '返回教学工具';
    await user.click(screen.getByRole('button', { name: back }));
    expect(screen.getByRole('tablist')).toBeTruthy();
  });
});

describe('ToolRunner runs', () => {
  it('shows the loading state, a failed load with reload, then the tool with its host', async () => {
    seed('teacher-device', 'teaching.plans');
    let fail;
    const hosts = [];
    const Tool = ({ host }) => {
      hosts.push(host);
      return <p>{`plans of ${host.teacherName}`}</p>;
    };
    loader.load = vi
      .fn()
      .mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)))
      .mockImplementation(async () => ({ default: Tool }));
    const { user } = open({ activeTool: 'teaching.plans', classes: [{ id: 'c1', name: '一班', number: '1' }] });
    expect(screen.getByRole('status').textContent).toBe('正在准备教学计划…');
    fail(new Error('chunk failed'));
    expect(await screen.findByText('工具未能加载')).toBeTruthy();
    expect(screen.getByText('工具组件加载失败，请重试。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '重新加载' }));
    expect(await screen.findByText('plans of 王老师')).toBeTruthy();
    expect(loader.load).toHaveBeenLastCalledWith('teaching.plans', 'teacher');
    const host = hosts.at(-1);
    expect(host).toMatchObject({
      pluginId: 'teaching.plans',
      defaultSubject: '数学',
      classes: [{ id: 'c1', name: '一班' }],
      data: { revision: 0, items: [] },
    });
  });

  it('contains a tool that throws; the rest of the page keeps working', async () => {
    seed('teacher-device', 'teaching.memos');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    loader.load = vi.fn(async () => ({
      default: () => {
        throw new Error('broken tool');
      },
    }));
    const { user } = open({ activeTool: 'teaching.memos' });
    expect(await screen.findByText('这个工具暂时无法运行')).toBeTruthy();
    expect(screen.getByText('可以返回工具中心重新打开，课件库和其他功能仍可使用。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '返回工具中心' }));
    expect(within(screen.getByRole('article', { name: '教学备忘录' })).getByText('已启用')).toBeTruthy();
  });

  it.each([
    ['teacher', {}, 'teacher-device', 'teaching.memos', '返回教学工具'],
    ['classroom', classroomOverrides(), 'classroom-device', 'classroom.random-picker', '返回课堂工具'],
  ])(
    'a crashed tool in the %s role keeps the back bar above its failure',
    async (_role, overrides, device, id, back) => {
      seed(device, id);
      vi.spyOn(console, 'error').mockImplementation(() => {});
      loader.load = vi.fn(async () => ({
        default: () => {
          throw new Error('broken tool');
        },
      }));
      const { user } = open({ ...overrides, activeTool: id });
      const failure = await screen.findByText('这个工具暂时无法运行');
      const bar = screen.getByRole('button', { name: back });
      expect(bar.compareDocumentPosition(failure) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      await user.click(bar);
      expect(screen.getByRole('tablist')).toBeTruthy();
    },
  );

  it('starts the picker afresh for another class', async () => {
    seed('classroom-device', 'classroom.random-picker');
    let mounts = 0;
    const Picker = ({ host }) => {
      const [mount] = useState(() => ++mounts);
      return <p>{`${host.classInfo.name} #${mount}`}</p>;
    };
    loader.load = vi.fn(async () => ({ default: Picker }));
    const { rerender, app } = open(classroomOverrides({ activeTool: 'classroom.random-picker' }));
    expect(await screen.findByText(`${CLASSROOM.name} #1`)).toBeTruthy();
    rerender(<ToolsHarness base={{ ...app, classroom: { id: 'room-2', name: '四班', number: '4' } }} />);
    expect(await screen.findByText('四班 #2')).toBeTruthy();
    expect(loader.load).toHaveBeenCalledTimes(2);
  });
});
