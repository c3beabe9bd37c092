import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { pluginPackageText } from '../../src/tools/catalogue.js';
import { createPickerState } from '../../src/tools/picker.js';
import { PLUGIN_STORAGE_KEY, reloadPluginSnapshot } from '../../src/tools/registry.js';
import { createTeachingData } from '../../src/tools/teaching.js';
import { usePlugins } from '../../src/tools/usePlugins.js';
import { installFakeLocks } from './fakeLocks.js';

const PICKER = 'classroom.random-picker';
const stored = () => JSON.parse(localStorage.getItem(PLUGIN_STORAGE_KEY));

function schoolWith(rosters) {
  const state = { schema: 1, rosters, calls: [] };
  return { state, getState: () => state };
}

function teacherApp(overrides = {}) {
  return {
    mode: 'teacher',
    profile: { id: 't-1', name: '王老师' },
    classes: [
      { id: 'c1', name: '一班' },
      { id: 'c2', name: '二班' },
    ],
    activeClassId: 'c2',
    classroom: null,
    school: schoolWith({}),
    api: { verifyClassroomAdmin: vi.fn() },
    ...overrides,
  };
}

function classroomApp(overrides = {}) {
  return {
    mode: 'classroom',
    profile: null,
    classes: [],
    activeClassId: '',
    classroom: { id: 'room', name: '三班', number: '3' },
    school: schoolWith({
      room: {
        students: [
          { id: 's1', name: '甲', number: '1', active: true },
          { id: 's2', name: '乙', number: '', active: true },
          { id: 's3', name: '丙', number: '3', active: false },
        ],
      },
    }),
    api: { verifyClassroomAdmin: vi.fn(async () => ({ ok: true })) },
    ...overrides,
  };
}

function renderPlugins(app) {
  return renderHook((props) => usePlugins(props), { initialProps: app });
}

let removeLocks;
beforeEach(() => {
  removeLocks = installFakeLocks();
  reloadPluginSnapshot();
});
afterEach(() => {
  cleanup();
  removeLocks();
});

describe('usePlugins on a teacher computer', () => {
  it('installs without a password, pins, and lists favourites of installed, enabled tools', async () => {
    const app = teacherApp();
    const { result } = renderPlugins(app);
    expect(result.current.device).toBe('teacher-device');
    expect(result.current.preferenceKey).toBe('teacher-device:t-1');
    expect(result.current.currentClass).toEqual({ id: 'c2', name: '二班', number: '' });
    expect(result.current.catalog.map((tool) => tool.id)).toEqual([
      'teaching.timetable',
      'teaching.memos',
      'teaching.plans',
    ]);

    await act(() => result.current.manage('teaching.memos', 'install'));
    await act(() =>
      result.current.manage('teaching.plans', 'install', '', JSON.parse(pluginPackageText('teaching.plans'))),
    );
    expect(app.api.verifyClassroomAdmin).not.toHaveBeenCalled();
    expect(Object.keys(result.current.installed)).toEqual(['teaching.memos', 'teaching.plans']);

    await act(() => result.current.favorite('teaching.plans'));
    await act(() => result.current.favorite('teaching.memos'));
    expect(result.current.favorites).toEqual(['teaching.plans', 'teaching.memos']);
    await act(() => result.current.manage('teaching.plans', 'disable'));
    expect(result.current.favorites).toEqual(['teaching.memos']);
    await expect(result.current.favorite('teaching.plans')).rejects.toThrow('插件已停用或卸载，请返回工具中心查看。');
  });

  it.each([
    ['a classroom tool', PICKER, 'install', undefined, '这是教室端课堂工具，请在教室电脑安装和使用。'],
    [
      'an unavailable tool of another role',
      'classroom.pets',
      'install',
      undefined,
      '这是教室端课堂工具，请在教室电脑安装和使用。',
    ],
    [
      'a package of another tool',
      'teaching.memos',
      'install',
      JSON.parse(pluginPackageText('teaching.plans')),
      '插件包与所选工具不一致。',
    ],
    [
      'a package with code',
      'teaching.memos',
      'install',
      { ...JSON.parse(pluginPackageText('teaching.memos')), code: '' },
      '插件包包含未支持的内容，请使用本软件导出的插件包。',
    ],
    [
      'an operation on what is not installed',
      'teaching.memos',
      'enable',
      undefined,
      '插件尚未安装，或已在其他窗口卸载。',
    ],
  ])('manage refuses %s and writes nothing', async (_name, id, operation, pkg, message) => {
    const { result } = renderPlugins(teacherApp());
    await expect(result.current.manage(id, operation, '', pkg)).rejects.toThrow(message);
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBeNull();
  });

  it('keeps personal data per teacher and refuses personal data on a classroom tool', async () => {
    const { result, rerender } = renderPlugins(teacherApp());
    await act(() => result.current.manage('teaching.timetable', 'install'));
    const course = { classId: 'c1', subject: '数学', day: 1, period: 3, location: '' };
    const data = await act(() => result.current.changeTeaching('teaching.timetable', 0, 'save', course));
    expect(data.items[0]).toMatchObject({ classId: 'c1', className: '一班' });
    expect(result.current.teachingData('teaching.timetable')).toEqual(data);
    expect(Object.keys(stored().activities['teaching.timetable'])).toEqual(['["teacher-device","t-1"]']);

    rerender(teacherApp({ profile: { id: 't-2' } }));
    expect(result.current.teachingData('teaching.timetable')).toEqual({ revision: 0, items: [] });
    await expect(result.current.changeTeaching('teaching.timetable', 1, 'save', course)).rejects.toThrow(
      '资料已在其他窗口更新，请关闭编辑窗口后重试。',
    );
  });

  it('clears only this teacher’s data and raises its revision', async () => {
    const { result, rerender } = renderPlugins(teacherApp());
    await act(() => result.current.manage('teaching.memos', 'install'));
    const memo = { title: '一', content: '', dueDate: '', done: false };
    await act(() => result.current.changeTeaching('teaching.memos', 0, 'save', memo));
    rerender(teacherApp({ profile: { id: 't-2' } }));
    await act(() => result.current.changeTeaching('teaching.memos', 0, 'save', memo));
    await act(() => result.current.clearData('teaching.memos', ''));
    expect(result.current.teachingData('teaching.memos')).toEqual({ revision: 2, items: [] });
    rerender(teacherApp());
    expect(result.current.teachingData('teaching.memos').items).toHaveLength(1);
  });
});

describe('usePlugins on the classroom', () => {
  it.each([
    ['an empty password', ''],
    ['no password', undefined],
  ])('refuses %s before any request', async (_name, password) => {
    const app = classroomApp();
    const { result } = renderPlugins(app);
    await expect(result.current.manage(PICKER, 'install', password)).rejects.toThrow('教室管理密码不正确。');
    expect(app.api.verifyClassroomAdmin).not.toHaveBeenCalled();
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBeNull();
  });

  it('a refused password ends the operation with the service’s message', async () => {
    const app = classroomApp({
      api: { verifyClassroomAdmin: vi.fn(async () => Promise.reject(new Error('管理密码错误'))) },
    });
    const { result } = renderPlugins(app);
    await expect(result.current.manage(PICKER, 'install', 'wrong')).rejects.toThrow('管理密码错误');
    expect(app.api.verifyClassroomAdmin).toHaveBeenCalledWith('wrong');
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBeNull();
  });

  it('draws from the store’s students of the bound class at that moment, without repeats', async () => {
    const app = classroomApp();
    const { result } = renderPlugins(app);
    await act(() => result.current.manage(PICKER, 'install', 'admin'));
    expect(app.api.verifyClassroomAdmin).toHaveBeenCalledTimes(1);
    await act(() => result.current.favorite(PICKER));
    expect(app.api.verifyClassroomAdmin).toHaveBeenCalledTimes(1);
    expect(result.current.favorites).toEqual([PICKER]);

    const first = await act(() => result.current.changeActivity(PICKER, 'draw', 0));
    const second = await act(() => result.current.changeActivity(PICKER, 'draw', 1));
    const drawn = [...first.last.students, ...second.last.students].map((s) => s.id).sort();
    expect(drawn).toEqual(['s1', 's2']);
    expect(result.current.activity(PICKER)).toEqual(second);
    await expect(result.current.changeActivity(PICKER, 'draw', 2)).rejects.toThrow(
      '本轮已无可抽取学生，请检查临时排除或开始新一轮。',
    );
    await expect(result.current.changeActivity(PICKER, 'draw', 0)).rejects.toThrow(
      '抽取进度已在其他窗口更新，请重新抽取。',
    );
    const reset = await act(() => result.current.changeActivity(PICKER, 'round', 2));
    expect(reset).toMatchObject({ round: 2, used: [], revision: 3 });
    await expect(result.current.changeActivity(PICKER, 'shuffle', 3)).rejects.toThrow('不支持的课堂操作。');
    await expect(result.current.changeActivity(PICKER, 'settings', 3, { last: null })).rejects.toThrow(
      '不能直接改写抽取结果或历史。',
    );
  });

  it.each([
    ['without a bound class', { classroom: null }, PICKER, '请先加入班级，再使用课堂工具。'],
    ['for a tool that is not installed', {}, 'classroom.pets', '插件已停用或卸载，请返回工具中心查看。'],
    ['for a teacher tool', {}, 'teaching.memos', '这是教师端教学工具，请在教师端安装和使用。'],
  ])('refuses a draw %s', async (_name, overrides, id, message) => {
    const { result } = renderPlugins(classroomApp());
    await act(() => result.current.manage(PICKER, 'install', 'admin'));
    const { result: other } = renderPlugins(classroomApp(overrides));
    await expect(other.current.changeActivity(id, 'draw', 0)).rejects.toThrow(message);
  });

  it('clearing resets every class on this computer and raises each revision', async () => {
    const { result, rerender } = renderPlugins(classroomApp());
    await act(() => result.current.manage(PICKER, 'install', 'admin'));
    await act(() => result.current.changeActivity(PICKER, 'draw', 0));
    rerender(
      classroomApp({
        classroom: { id: 'other', name: '四班', number: '4' },
        school: schoolWith({ other: { students: [{ id: 'x', name: '丁' }] } }),
      }),
    );
    await act(() => result.current.changeActivity(PICKER, 'settings', 0, { count: 1, voice: true }));
    await act(() => result.current.changeActivity(PICKER, 'draw', 1));
    await expect(result.current.clearData(PICKER, '')).rejects.toThrow('教室管理密码不正确。');
    await act(() => result.current.clearData(PICKER, 'admin'));
    const states = stored().activities[PICKER];
    expect(Object.values(states).map((state) => [state.revision, state.history.length, state.voice])).toEqual([
      [2, 0, false],
      [3, 0, false],
    ]);
  });

  it('pins only tools of its role, dropping stale pins of another role', async () => {
    localStorage.setItem(
      PLUGIN_STORAGE_KEY,
      JSON.stringify({
        schema: 1,
        devices: { 'classroom-device': { [PICKER]: { version: '1.0.0', enabled: true, installedAt: 1 } } },
        preferences: { 'classroom-device:local': { favorites: ['teaching.memos', 'a', 'b', 'c'] } },
        activities: {},
      }),
    );
    reloadPluginSnapshot();
    const { result } = renderPlugins(classroomApp());
    expect(result.current.favorites).toEqual([]);
    await act(() => result.current.favorite(PICKER));
    expect(stored().preferences['classroom-device:local'].favorites).toEqual([PICKER]);
  });
});

describe('stored tool data with a field of another type', () => {
  const draw = { id: 'd1', at: 1, round: 1, students: [{ id: 's1', name: '甲', number: '1' }] };
  const picker = {
    revision: 4,
    round: 1,
    count: 1,
    noRepeat: true,
    voice: false,
    excluded: [],
    used: ['s1'],
    history: [draw],
    last: draw,
  };
  const memo = { id: 'm1', title: '备课', content: '', dueDate: '', done: false, createdAt: 1, updatedAt: 1 };
  const registryWith = (toolId, key, value) => ({
    schema: 1,
    devices: {
      'classroom-device': { [PICKER]: { version: '1.0.0', enabled: true, installedAt: 1 } },
      'teacher-device': { 'teaching.memos': { version: '1.0.0', enabled: true, installedAt: 1 } },
    },
    preferences: {},
    activities: { [toolId]: { [key]: value } },
  });
  const PICKER_KEY = JSON.stringify(['classroom-device', 'classroom', 'room']);
  const MEMO_KEY = JSON.stringify(['teacher-device', 't-1']);
  const readPicker = (hook) => hook.activity(PICKER);
  const readMemos = (hook) => hook.teachingData('teaching.memos');

  const cases = [
    [
      'a picker draw that is an empty record',
      PICKER,
      PICKER_KEY,
      picker,
      { ...picker, last: {} },
      classroomApp,
      readPicker,
    ],
    [
      'a drawn name that is no text',
      PICKER,
      PICKER_KEY,
      picker,
      { ...picker, last: { ...draw, students: [{ id: 's1', name: {} }] } },
      classroomApp,
      readPicker,
    ],
    [
      'a history entry that is null',
      PICKER,
      PICKER_KEY,
      picker,
      { ...picker, history: [null] },
      classroomApp,
      readPicker,
    ],
    [
      'an excluded id that is a record',
      PICKER,
      PICKER_KEY,
      picker,
      { ...picker, excluded: [{}] },
      classroomApp,
      readPicker,
    ],
    [
      'a memo title that is a record',
      'teaching.memos',
      MEMO_KEY,
      { revision: 2, items: [memo] },
      { revision: 3, items: [{ ...memo, title: {} }] },
      teacherApp,
      readMemos,
    ],
    [
      'a memo without an id',
      'teaching.memos',
      MEMO_KEY,
      { revision: 2, items: [memo] },
      { revision: 3, items: [{ ...memo, id: 7 }] },
      teacherApp,
      readMemos,
    ],
  ];
  const fresh = (toolId) => (toolId === PICKER ? createPickerState() : createTeachingData());

  it.each(cases)(
    '%s: found at start, it is replaced by fresh data',
    (_name, toolId, key, _good, bad, makeApp, read) => {
      localStorage.setItem(PLUGIN_STORAGE_KEY, JSON.stringify(registryWith(toolId, key, bad)));
      reloadPluginSnapshot();
      const { result } = renderPlugins(makeApp());
      expect(read(result.current)).toEqual(fresh(toolId));
    },
  );

  it.each(cases)(
    '%s: arriving by a storage event, it is replaced by fresh data',
    (_name, toolId, key, good, bad, makeApp, read) => {
      localStorage.setItem(PLUGIN_STORAGE_KEY, JSON.stringify(registryWith(toolId, key, good)));
      reloadPluginSnapshot();
      const { result } = renderPlugins(makeApp());
      expect(read(result.current)).toEqual(good);
      const text = JSON.stringify(registryWith(toolId, key, bad));
      localStorage.setItem(PLUGIN_STORAGE_KEY, text);
      act(() => window.dispatchEvent(new StorageEvent('storage', { key: PLUGIN_STORAGE_KEY, newValue: text })));
      expect(read(result.current)).toEqual(fresh(toolId));
    },
  );
});
