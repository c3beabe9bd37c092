import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import ExcelJS from 'exceljs';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { RosterScreen } from '../../../../src/screens/teacher/roster/RosterScreen.jsx';
import { createFakeApi, renderWithServices, whenEnabled } from '../../../render.jsx';
import { CLASS, createClassService } from './fakeSchool.jsx';

afterEach(cleanup);

const STUDENTS = [
  { id: 's1', name: '张三', number: '01', group: '一组', active: true },
  { id: 's2', name: '李四', number: '02', group: '', active: true },
  { id: 's3', name: '王五', number: '', group: '二组', active: false },
];

// The roster screen over the real school store, whose service client is the class service's fake.
function setup({ students = STUDENTS, roster = {}, app = {}, reloadFails = false } = {}) {
  const classService = createClassService(CLASS.id, { students, ...roster });
  if (reloadFails) classService.failReloads();
  const result = renderWithServices(<RosterScreen />, {
    app: { classes: [CLASS], activeClassId: CLASS.id, school: { state: classService.state }, ...app },
    services: { api: createFakeApi(classService.api) },
  });
  return { ...result, ...classService, user: userEvent.setup({ delay: null }) };
}

const rowNames = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) => within(row).getAllByRole('cell')[1].textContent);

describe('RosterScreen: list, search, filter, selection', () => {
  it('shows active students by default, filters, searches lower-cased, and reports the footer', async () => {
    const { user } = setup({ roster: { revision: 7, updatedAt: '2024-03-05T06:07:00Z', updatedBy: '李老师' } });
    expect(rowNames()).toEqual(['张三张三', '李四李四']);
    expect(screen.getByText('01')).toBeTruthy();
    expect(screen.getAllByText('未分组')).toHaveLength(1);
    expect(screen.getByText(/^李老师 · .+ 更新$/)).toBeTruthy();
    expect(screen.getByText('共 2 位 · 名单版本 V7')).toBeTruthy();

    const filter = screen.getByRole('combobox', { name: '学生状态' });
    expect(within(filter).getByRole('option', { name: '在班学生（2）' })).toBeTruthy();
    await user.selectOptions(filter, 'inactive');
    expect(rowNames()).toEqual(['王五王五']);
    expect(screen.getByText('已停用')).toBeTruthy();
    expect(screen.getByText('未填写')).toBeTruthy();
    await user.selectOptions(filter, 'all');
    await user.type(screen.getByRole('searchbox', { name: '搜索学生' }), '二组');
    expect(rowNames()).toEqual(['王五王五']);
    await user.clear(screen.getByRole('searchbox', { name: '搜索学生' }));
    await user.type(screen.getByRole('searchbox', { name: '搜索学生' }), '没有');
    expect(screen.getByText('没有找到这位同学')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '清除搜索' }));
    expect(rowNames()).toHaveLength(3);
  });

  it.each([
    ['no students', [], 'active', '暂无学生', '导入学生名单'],
    ['no inactive students', STUDENTS.slice(0, 2), 'inactive', '暂无停用学生', null],
  ])('empty list: %s', async (_, students, filterValue, title, button) => {
    const { user } = setup({ students, roster: { revision: 0 } });
    await user.selectOptions(screen.getByRole('combobox', { name: '学生状态' }), filterValue);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText('添加学生，或从 Excel 导入本班名单。')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '导入学生名单' }) !== null).toBe(button !== null);
    expect(screen.getByText('示例名单')).toBeTruthy();
  });

  it('selects active students only, calls them, and a filter change clears the selection', async () => {
    const { app, user } = setup();
    await user.selectOptions(screen.getByRole('combobox', { name: '学生状态' }), 'all');
    expect(screen.getByRole('checkbox', { name: '选择王五' })).toHaveProperty('disabled', true);
    expect(screen.getAllByRole('button', { name: '呼叫' })[2]).toHaveProperty('disabled', true);
    await user.click(screen.getByRole('checkbox', { name: '选择本页在班学生' }));
    expect(screen.getByText('已选择 2 位同学')).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: '选择本页在班学生' })).toHaveProperty('checked', true);
    await user.click(screen.getByRole('button', { name: '呼叫所选学生' }));
    expect(app.showModal).toHaveBeenCalledWith('call', { classInfo: CLASS, studentIds: ['s1', 's2'] });
    await user.click(screen.getByRole('checkbox', { name: '选择张三（01号）' }));
    expect(screen.getByText('已选择 1 位同学')).toBeTruthy();
    await user.selectOptions(screen.getByRole('combobox', { name: '学生状态' }), 'active');
    expect(screen.queryByText(/已选择/)).toBeNull();
    await user.click(screen.getAllByRole('button', { name: '呼叫' })[1]);
    expect(app.showModal).toHaveBeenLastCalledWith('call', { classInfo: CLASS, studentIds: ['s2'] });
  });

  it('a student deactivated elsewhere falls out of the selection and comes back unselected', async () => {
    const { school, service, user } = setup();
    await user.click(screen.getByRole('checkbox', { name: '选择本页在班学生' }));
    expect(screen.getByText('已选择 2 位同学')).toBeTruthy();
    // Another teacher's change, as the next roster reload brings it.
    const setActive = (active) => {
      service.students = service.students.map((x) => (x.id === 's1' ? { ...x, active } : x));
      service.revision += 1;
      return act(() => school.refreshRoster(CLASS.id));
    };
    await setActive(false);
    await waitFor(() => expect(screen.getByText('已选择 1 位同学')).toBeTruthy());
    await setActive(true);
    await waitFor(() => expect(screen.getByRole('checkbox', { name: '选择张三（01号）' })).toBeTruthy());
    expect(screen.getByRole('checkbox', { name: '选择张三（01号）' }).checked).toBe(false);
    expect(screen.getByText('已选择 1 位同学')).toBeTruthy();
  });
});

describe('RosterScreen: changes go through the school store with the captured revision', () => {
  it('adds a student from the editor (Enter saves) and shows the toast', async () => {
    const { school, app, user } = setup();
    await user.click(screen.getByRole('button', { name: '添加学生' }));
    const dialog = screen.getByRole('dialog', { name: '添加学生' });
    await user.type(within(dialog).getByLabelText(/学生姓名/), '  赵六 ');
    await user.type(within(dialog).getByLabelText('班内学号'), '04');
    await user.type(within(dialog).getByLabelText('小组（选填）'), '三组{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.saveRoster).toHaveBeenCalledOnce();
    const [classId, revision, , label] = school.saveRoster.mock.calls[0];
    expect([classId, revision, label]).toEqual([CLASS.id, 3, '添加学生：赵六']);
    expect(school.getState().rosters[CLASS.id].students.at(-1)).toMatchObject({
      name: '赵六',
      number: '04',
      group: '三组',
      active: true,
    });
    expect(app.notify).toHaveBeenCalledWith('班级名单已保存，同班教师将看到更新');
  });

  it('edits keep the id and active flag; a refused save stays in the dialog', async () => {
    const { school, user } = setup();
    await user.click(screen.getByRole('button', { name: '编辑李四（02号）' }));
    const dialog = screen.getByRole('dialog', { name: '编辑学生信息' });
    const number = within(dialog).getByLabelText('班内学号');
    await user.clear(number);
    await user.type(number, '01');
    await user.click(within(dialog).getByRole('button', { name: '保存学生' }));
    expect(await within(dialog).findByRole('alert')).toHaveProperty('textContent', '学号 01 重复，请核对后保存。');
    await user.clear(number);
    await user.type(number, '09');
    await user.click(within(dialog).getByRole('button', { name: '保存学生' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.saveRoster.mock.calls.at(-1)[3]).toBe('修改学生：李四');
    expect(school.getState().rosters[CLASS.id].students[1]).toEqual({
      id: 's2',
      name: '李四',
      number: '09',
      group: '',
      active: true,
    });
  });

  it('deactivates and reactivates through a confirmation', async () => {
    const { school, user } = setup();
    await user.click(screen.getByRole('button', { name: '停用张三（01号）' }));
    const dialog = screen.getByRole('dialog', { name: '停用这位学生？' });
    expect(within(dialog).getByText('张三将从在班名单移至“已停用学生”，呼叫历史保留。')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '确认停用' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.saveRoster.mock.calls[0][3]).toBe('停用学生：张三');
    expect(school.getState().rosters[CLASS.id].students[0].active).toBe(false);
    await user.selectOptions(screen.getByRole('combobox', { name: '学生状态' }), 'inactive');
    await user.click(screen.getByRole('button', { name: '恢复王五' }));
    expect(screen.getByText('恢复后，王五可以再次被呼叫。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '确认恢复' }));
    await waitFor(() => expect(school.getState().rosters[CLASS.id].students[2].active).toBe(true));
    expect(school.saveRoster).toHaveBeenCalledTimes(2);
    expect(school.saveRoster.mock.calls[1][1]).toBe(4);
  });

  it('clear is disabled when empty; its confirmation needs the exact class name', async () => {
    const empty = setup({ students: [] });
    expect(screen.getByRole('button', { name: '清空班级名单' })).toHaveProperty('disabled', true);
    empty.unmount();
    const { school, user } = setup();
    await user.click(screen.getByRole('button', { name: '清空班级名单' }));
    const dialog = screen.getByRole('dialog', { name: '清空本班学生名单？' });
    expect(
      within(dialog).getByText(
        '此操作会清空 高一（1）班 的 3 条名单，同班教师也会看到更改。最近 20 次修改可从“修改记录”恢复。',
      ),
    ).toBeTruthy();
    const confirm = within(dialog).getByRole('button', { name: '确认清空名单' });
    await user.type(within(dialog).getByLabelText('输入“高一（1）班”确认'), '高一(1)班');
    expect(confirm).toHaveProperty('disabled', true);
    await user.clear(within(dialog).getByLabelText('输入“高一（1）班”确认'));
    await user.type(within(dialog).getByLabelText('输入“高一（1）班”确认'), '高一（1）班');
    await user.click(confirm);
    await waitFor(() => expect(school.getState().rosters[CLASS.id].students).toEqual([]));
    expect(school.saveRoster.mock.calls[0][3]).toBe('清空班级名单');
  });

  // One entry of the roster's history: another teacher's addition of a student, at revision 3.
  const HISTORY = [
    {
      id: 'rev-9',
      revision: 3,
      at: '2024-03-05T06:07:00Z',
      teacher: '李老师',
      teacherId: 't2',
      label: '添加学生：李四',
      studentCount: 1,
    },
  ];

  it('history: restores an entry against the revision of the moment, without a toast', async () => {
    const { api, school, app, user } = setup({ roster: { history: HISTORY } });
    await user.click(screen.getByRole('button', { name: '修改记录' }));
    const dialog = screen.getByRole('dialog', { name: '学生名单修改记录' });
    expect(within(dialog).getByText('添加学生：李四')).toBeTruthy();
    expect(within(dialog).getByText(/^李老师 · .+ · V3$/)).toBeTruthy();
    expect(within(dialog).getByText('修改前有 1 位学生')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '恢复之前名单' }));
    const confirm = screen.getByRole('dialog', { name: '恢复这次修改前的名单？' });
    expect(
      within(confirm).getByText('当前名单将恢复为修改前的 1 位学生。呼叫历史保留，此次恢复也会生成新的修改记录。'),
    ).toBeTruthy();
    await user.click(within(confirm).getByRole('button', { name: '确认恢复' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.restoreRoster).toHaveBeenCalledWith(CLASS.id, 'rev-9', 3);
    expect(api.restoreRoster).toHaveBeenCalledWith(CLASS.id, { revisionId: 'rev-9', expectedRevision: 3 });
    expect(app.notify).not.toHaveBeenCalled();
  });

  // A write the service applied, whose reload then failed (the service's reads fail as a lost connection
  // does): the store says so with ReloadAfterActionError.
  it.each([
    [
      'a save from the editor',
      'saveRoster',
      async (user) => {
        await user.click(screen.getByRole('button', { name: '添加学生' }));
        await user.type(screen.getByLabelText(/学生姓名/), '赵六{Enter}');
      },
      ['班级名单已保存，同班教师将看到更新', '无法连接Vellora服务器，请检查网络后重试。'],
    ],
    [
      'a restore from the history',
      'restoreRoster',
      async (user) => {
        await user.click(screen.getByRole('button', { name: '修改记录' }));
        await user.click(screen.getByRole('button', { name: '恢复之前名单' }));
        await user.click(screen.getByRole('button', { name: '确认恢复' }));
      },
      ['无法连接Vellora服务器，请检查网络后重试。'],
    ],
  ])(
    '%s that happened closes as done; the failed reload after it is a notice of its own',
    async (_, write, perform, notices) => {
      const { api, app, user } = setup({ roster: { history: HISTORY }, reloadFails: true });
      await perform(user);
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(api[write]).toHaveBeenCalledOnce();
      expect(app.notify.mock.calls.map(([message]) => message)).toEqual(notices);
    },
  );

  it('history: empty', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: '修改记录' }));
    expect(screen.getByText('还没有修改记录')).toBeTruthy();
    expect(screen.getByText('添加、编辑或导入学生后，会在这里留下记录。')).toBeTruthy();
  });
});

describe('RosterScreen: import and export', () => {
  it('pasted text: preview, append with its label', async () => {
    const { school, user } = setup();
    await user.click(screen.getByRole('button', { name: '导入名单' }));
    const dialog = screen.getByRole('dialog', { name: '导入学生名单' });
    expect(within(dialog).getByText('高一（1）班 · 支持 Excel .xlsx、CSV 或直接粘贴表格')).toBeTruthy();
    const paste = within(dialog).getByLabelText('或者，从 Excel 复制后粘贴到这里');
    expect(paste.getAttribute('rows')).toBe('7');
    expect(paste.getAttribute('placeholder')).toBe('姓名\t学号\t小组\n张小明\t01\t第一组\n李小红\t02\t第一组');
    await user.click(within(dialog).getByRole('button', { name: '预览导入' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('请先粘贴名单或选择文件。'));
    await user.click(paste);
    await user.paste('姓名,学号\n赵六,01\n钱七,08');
    await user.click(within(dialog).getByRole('button', { name: '预览导入' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('学号 01 重复，请核对后保存。'));
    await user.clear(paste);
    await user.paste('姓名,学号\n赵六,07\n钱七,08');
    await user.click(within(dialog).getByRole('button', { name: '预览导入' }));
    expect(await within(dialog).findByText('已检查 2 位学生，将新增到高一（1）班')).toBeTruthy();
    await user.click(await whenEnabled(() => within(dialog).getByRole('button', { name: '确认新增 2 人' })));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.saveRoster.mock.calls[0][3]).toBe('导入新增名单：2 人');
    expect(school.getState().rosters[CLASS.id].students.map((s) => s.name)).toEqual([
      '张三',
      '李四',
      '王五',
      '赵六',
      '钱七',
    ]);
  });

  it('a CSV file in replace mode needs the typed class name, keeps matching ids and reactivates', async () => {
    const { school, user } = setup();
    await user.click(screen.getByRole('button', { name: '导入名单' }));
    const dialog = screen.getByRole('dialog', { name: '导入学生名单' });
    await user.click(within(dialog).getByLabelText('替换本班名单'));
    const csv = new File(['\uFEFF姓名,学号,小组\r\n张三,01,一组\r\n王五,,二组\r\n'], 'roster.csv', {
      type: 'text/csv',
    });
    await user.upload(within(dialog).getByTestId('roster-file'), csv);
    expect(await within(dialog).findByText('已检查 2 位学生，将替换高一（1）班')).toBeTruthy();
    expect(within(dialog).getByText('当前 3 条名单将被替换，修改记录会保存替换前的名单。')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: '确认替换名单' }).className).toContain('btn-danger');
    await user.type(await whenEnabled(() => within(dialog).getByLabelText('输入“高一（1）班”确认替换')), '高一');
    await user.click(await whenEnabled(() => within(dialog).getByRole('button', { name: '确认替换名单' })));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('请准确输入班级名称后再替换名单。'));
    expect(school.saveRoster).not.toHaveBeenCalled();
    await user.type(within(dialog).getByLabelText('输入“高一（1）班”确认替换'), '（1）班');
    await user.click(within(dialog).getByRole('button', { name: '确认替换名单' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.saveRoster.mock.calls[0][3]).toBe('替换名单：2 人');
    expect(school.getState().rosters[CLASS.id].students).toEqual([
      { id: 's1', name: '张三', number: '01', group: '一组', active: true },
      { id: 's3', name: '王五', number: '', group: '二组', active: true },
    ]);
  });

  it('a file of another type is refused in the dialog; back returns to the entry step', async () => {
    setup();
    // The picker's "all files" choice lets any file through.
    const user = userEvent.setup({ delay: null, applyAccept: false });
    await user.click(screen.getByRole('button', { name: '导入名单' }));
    const dialog = screen.getByRole('dialog', { name: '导入学生名单' });
    await user.upload(within(dialog).getByTestId('roster-file'), new File(['x'], 'roster.xls'));
    expect(await within(dialog).findByRole('alert')).toHaveProperty(
      'textContent',
      '请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。',
    );
    expect(within(dialog).getByTestId('roster-file').value).toBe('');
    await user.click(within(dialog).getByLabelText('或者，从 Excel 复制后粘贴到这里'));
    await user.paste('赵六\t07');
    await user.click(within(dialog).getByRole('button', { name: '预览导入' }));
    await user.click(await whenEnabled(() => within(dialog).getByRole('button', { name: '返回修改' })));
    expect(within(dialog).getByRole('button', { name: '预览导入' })).toBeTruthy();
  });

  it.each([
    ['高一（1）班', '高一（1）班-学生名单.xlsx'],
    ['高一/1班', '高一_1班-学生名单.xlsx'],
    ['..初二:3班?', '初二_3班_-学生名单.xlsx'],
  ])(
    'export writes the active students only, under the class name %s cleaned for a file',
    async (className, fileName) => {
      const blobs = [];
      vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
        blobs.push(blob);
        return 'blob:roster';
      });
      vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
      const names = [];
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
        names.push(this.download);
      });
      const { user } = setup({ app: { classes: [{ ...CLASS, name: className }] } });
      await user.click(screen.getByRole('button', { name: '导出' }));
      await waitFor(() => expect(names).toEqual([fileName]));
      expect(blobs[0].type).toBe('application/vnd.openxmlformats-officedocument.spreadsheetml.sheet');
      const workbook = new ExcelJS.Workbook();
      await workbook.xlsx.load(await blobs[0].arrayBuffer());
      const values = workbook.worksheets[0]
        .getSheetValues()
        .slice(1)
        .map((row) => row.slice(1));
      expect(values).toEqual([
        ['姓名', '学号', '小组'],
        ['张三', '01', '一组'],
        ['李四', '02', ''],
      ]);
    },
  );
});
