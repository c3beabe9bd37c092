import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { applyTeachingChange, localDateText, localWeekday } from '../../src/tools/teaching.js';
import TeachingTools from '../../src/tools/TeachingTools.jsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const CLASSES = [
  { id: 'c1', name: '一班' },
  { id: 'c2', name: '二班' },
];

let nextId = 0;
// A host over the real change rule, holding the data as the registry would.
function Harness({
  pluginId,
  initial = { revision: 0, items: [] },
  classes = CLASSES,
  setEditing = vi.fn(),
  close = vi.fn(),
}) {
  const [data, setData] = useState(initial);
  const host = {
    setEditing,
    pluginId,
    teacherName: '王老师',
    defaultSubject: '数学',
    subjects: { custom: [], create: vi.fn() },
    classes,
    data,
    close,
    change: async (revision, operation, item) => {
      nextId += 1;
      const next = applyTeachingChange(
        data,
        revision,
        pluginId,
        operation,
        item,
        classes,
        1000 + nextId,
        `id-${nextId}`,
      );
      setData(next);
      return next;
    },
  };
  return <TeachingTools host={host} />;
}

const course = (id, day, period, extra = {}) => ({
  id,
  createdAt: 1,
  updatedAt: 1,
  classId: 'c1',
  className: '一班',
  subject: '数学',
  day,
  period,
  location: '',
  ...extra,
});
const memo = (id, extra = {}) => ({
  id,
  createdAt: 1,
  updatedAt: 1,
  title: `事项${id}`,
  content: '',
  dueDate: '',
  done: false,
  ...extra,
});
const plan = (id, extra = {}) => ({
  id,
  createdAt: 1,
  updatedAt: 1,
  classId: 'c1',
  className: '一班',
  subject: '数学',
  title: `计划${id}`,
  objective: '目标',
  content: '',
  startDate: '2025-03-01',
  endDate: '2025-03-09',
  status: 'draft',
  ...extra,
});

describe('the timetable', () => {
  it.each([
    ['an empty timetable', [], 8],
    ['a course in period 10', [course('a', 2, 10)], 10],
  ])('%s: rows for the periods, today highlighted', (_name, items, rows) => {
    render(<Harness pluginId="teaching.timetable" initial={{ revision: 0, items }} />);
    const table = screen.getByRole('table', { name: '我的每周课表 · 所有任教班级' });
    expect(within(table).getAllByRole('row')).toHaveLength(rows + 1);
    expect(within(table).getByRole('rowheader', { name: `第 ${rows} 节` })).toBeTruthy();
    const headers = within(table).getAllByRole('columnheader');
    expect(headers[localWeekday()].className).toBe('today');
    expect(screen.getByText(`每周 ${items.length} 节课`)).toBeTruthy();
  });

  it('adds a course from an empty cell and refuses a clash with another', async () => {
    const user = userEvent.setup({ delay: null });
    const setEditing = vi.fn();
    render(
      <Harness
        pluginId="teaching.timetable"
        initial={{ revision: 3, items: [course('a', 1, 3)] }}
        setEditing={setEditing}
      />,
    );
    expect(screen.getByLabelText('编辑周一第3节数学').textContent).toContain('未填写地点');
    await user.click(screen.getByLabelText('添加周一第4节课程'));
    const dialog = screen.getByRole('dialog', { name: '添加课程' });
    expect(setEditing).toHaveBeenLastCalledWith(true);
    expect(within(dialog).getByText('每周重复，不区分单双周')).toBeTruthy();
    await user.selectOptions(within(dialog).getByLabelText('节次'), '3');
    await user.type(within(dialog).getByLabelText('上课地点（选填）'), '教学楼 201');
    await user.click(within(dialog).getByText('保存课程'));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('这个星期与节次已有课程，请调整后保存。');
    await user.selectOptions(within(dialog).getByLabelText('节次'), '4');
    await user.click(within(dialog).getByText('保存课程'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(setEditing).toHaveBeenLastCalledWith(false));
    expect(screen.getByLabelText('编辑周一第4节数学').textContent).toContain('教学楼 201');
  });

  it('moves a course to another period', async () => {
    const user = userEvent.setup({ delay: null });
    render(
      <Harness
        pluginId="teaching.timetable"
        initial={{ revision: 0, items: [course('a', 1, 3), course('b', 1, 4)] }}
      />,
    );
    await user.click(screen.getByLabelText('编辑周一第3节数学'));
    await user.selectOptions(within(screen.getByRole('dialog')).getByLabelText('节次'), '5');
    await user.click(within(screen.getByRole('dialog')).getByText('保存课程'));
    expect(screen.getByLabelText('编辑周一第5节数学')).toBeTruthy();
    expect(screen.getByText('每周 2 节课')).toBeTruthy();
  });

  it('deletes a course from its editor after confirmation', async () => {
    const user = userEvent.setup({ delay: null });
    render(<Harness pluginId="teaching.timetable" initial={{ revision: 0, items: [course('a', 3, 2)] }} />);
    await user.click(screen.getByLabelText('编辑周三第2节数学'));
    await user.click(screen.getByRole('button', { name: '删除课程' }));
    const confirm = screen.getByRole('dialog', { name: '确认删除这条资料？' });
    expect(
      within(confirm).getByText('将删除“周三第 2 节 · 数学”，此操作不能撤销。班级和其他教学资料不受影响。'),
    ).toBeTruthy();
    await user.click(within(confirm).getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByLabelText('添加周三第2节课程')).toBeTruthy();
  });

  it('without any class or course asks the teacher to join a class first', () => {
    render(<Harness pluginId="teaching.timetable" classes={[]} />);
    expect(screen.getByText('先加入任教班级')).toBeTruthy();
    expect(screen.getByRole('button', { name: '添加课程' }).disabled).toBe(true);
  });
});

describe('memos', () => {
  it('adds a memo (title limited to 80, blank refused), toggles it done and marks overdue dates', async () => {
    const user = userEvent.setup({ delay: null });
    render(
      <Harness
        pluginId="teaching.memos"
        classes={[]}
        initial={{ revision: 0, items: [memo('old', { dueDate: '2000-01-01' })] }}
      />,
    );
    expect(screen.getByText('2000-01-01 · 已过期')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '添加备忘' }));
    const dialog = screen.getByRole('dialog', { name: '添加备忘' });
    const title = within(dialog).getByLabelText(/事项标题/);
    await user.click(title);
    await user.paste('𠀀'.repeat(81));
    expect(title.value).toBe('𠀀'.repeat(80));
    await user.clear(title);
    await user.type(title, '   ');
    await user.click(within(dialog).getByRole('button', { name: '保存备忘' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('事项标题不能为空。');
    await user.clear(title);
    await user.type(title, '准备函数练习');
    await user.type(within(dialog).getByLabelText('待办日期（选填）'), localDateText());
    await user.click(within(dialog).getByRole('button', { name: '保存备忘' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const rows = screen.getAllByRole('listitem');
    expect(rows[0].textContent).toContain('准备函数练习');
    expect(rows[0].textContent).not.toContain('已过期');
    expect(screen.getByRole('tab', { name: '待完成 2' })).toBeTruthy();

    await user.click(screen.getByRole('checkbox', { name: '完成事项old' }));
    expect(await screen.findByRole('tab', { name: '已完成 1' })).toBeTruthy();
    expect(screen.getByText('2000-01-01')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: '已完成 1' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    await user.type(screen.getByRole('searchbox', { name: '搜索教学备忘录' }), '函数');
    expect(screen.getByText('没有符合条件的记录')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '清除筛选' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });
});

describe('plans', () => {
  it('filters by class, shows a left class by its stored name, and keeps it when edited', async () => {
    const user = userEvent.setup({ delay: null });
    const items = [plan('a'), plan('b', { classId: 'gone', className: '旧班', status: 'active', content: '第一周' })];
    render(<Harness pluginId="teaching.plans" initial={{ revision: 0, items }} />);
    const filter = screen.getByRole('combobox', { name: '按班级筛选计划' });
    expect([...filter.options].map((option) => option.textContent)).toEqual([
      '全部班级',
      '一班',
      '二班',
      '旧班（已退出）',
    ]);
    await user.selectOptions(filter, 'gone');
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(screen.getByText('查看教学安排')).toBeTruthy();
    expect(screen.getByRole('tab', { name: '进行中 1' })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: '编辑计划b' }));
    const dialog = screen.getByRole('dialog', { name: '编辑教学计划' });
    const klass = within(dialog).getByLabelText(/任教班级/);
    expect(klass.value).toBe('gone');
    await user.clear(within(dialog).getByLabelText(/计划名称/));
    await user.type(within(dialog).getByLabelText(/计划名称/), '新计划');
    await user.click(within(dialog).getByRole('button', { name: '保存计划' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('新计划')).toBeTruthy();
    expect(screen.getByText('旧班（已退出）', { selector: 'span' })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: '编辑新计划' }));
    await user.selectOptions(within(screen.getByRole('dialog')).getByLabelText(/任教班级/), '');
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '保存计划' }));
    expect((await screen.findByRole('alert')).textContent).toBe('请选择已加入的任教班级。');
  });

  it('refuses an end date before the start date', async () => {
    const user = userEvent.setup({ delay: null });
    render(<Harness pluginId="teaching.plans" />);
    // The toolbar's add button; the empty list offers the same one.
    await user.click(screen.getAllByRole('button', { name: '新建计划' })[0]);
    const dialog = screen.getByRole('dialog', { name: '添加教学计划' });
    expect(within(dialog).getByLabelText(/开始日期/).value).toBe(localDateText());
    await user.type(within(dialog).getByLabelText(/计划名称/), '单元计划');
    await user.type(within(dialog).getByLabelText(/教学目标/), '掌握');
    const end = within(dialog).getByLabelText(/结束日期/);
    await user.clear(end);
    await user.type(end, '2000-01-01');
    await user.click(within(dialog).getByRole('button', { name: '保存计划' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('结束日期不能早于开始日期。');
  });
});

describe('date fields', () => {
  // The web view draws an empty date field with today's date in grey; the sheet hides it by data-empty.
  it.each([
    ['a memo without a due date', 'teaching.memos', '添加备忘', '添加备忘', /待办日期/],
    ['a plan whose start date is cleared', 'teaching.plans', '新建计划', '添加教学计划', /开始日期/],
    ['a plan whose end date is cleared', 'teaching.plans', '新建计划', '添加教学计划', /结束日期/],
  ])('%s looks empty, and a date typed in shows', async (_name, pluginId, add, title, label) => {
    const user = userEvent.setup({ delay: null });
    render(<Harness pluginId={pluginId} />);
    await user.click(screen.getAllByRole('button', { name: add })[0]);
    const field = within(screen.getByRole('dialog', { name: title })).getByLabelText(label);
    await user.clear(field);
    expect(field.value).toBe('');
    expect(field.getAttribute('data-empty')).toBe('true');
    await user.type(field, '2026-03-01');
    expect(field.getAttribute('data-empty')).toBe('false');
  });
});
