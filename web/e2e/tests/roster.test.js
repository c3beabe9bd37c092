// The class roster through the teacher's screens of the program's page: a student added in the editor,
// a CSV appended and an Excel workbook replacing the list (real files through the file chooser), the
// export read back, a change undone from the history, and a save against a roster another teacher has
// changed in the meantime refused once the new roster has arrived.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import ExcelJS from 'exceljs';

import { startEnvironment } from '../lib/environment.js';
import {
  newTeacher,
  registerAndJoin,
  SEEDED_STUDENTS,
  seedOf,
  signInSeededTeacher,
  waitForNames,
} from '../lib/main-road.js';

// A roster saved by LibreOffice Calc under a Chinese locale, its group "3-1" typed in and stored as a date.
const CALC_ROSTER = new URL('../../test/screens/teacher/roster/fixtures/calc-date-group.xlsx', import.meta.url);

async function workbookBytes(rows) {
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet('名单');
  for (const row of rows) sheet.addRow(row);
  sheet.getColumn(2).numFmt = '@';
  return Buffer.from(await workbook.xlsx.writeBuffer());
}

test(
  'roster: add, import CSV and Excel, export, restore, and a stale save after another teacher',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
    const seed = seedOf(env);
    const teacher = await env.computer('teacher');
    const { page } = teacher;
    const dialog = () => page.getByRole('dialog');

    await env.step('the seeded teacher opens the roster of the seeded class', async () => {
      await signInSeededTeacher(teacher, seed);
      await env.openApp(teacher);
      await page.getByRole('button', { name: '学生名单' }).first().click();
      await waitForNames(page, SEEDED_STUDENTS);
      await page.getByText('共 5 位 · 名单版本 V1').waitFor();
    });

    await env.step('a student is added in the editor', async () => {
      await page.getByRole('button', { name: '添加学生', exact: true }).click();
      await dialog().getByLabel('学生姓名').fill('孙悦');
      await dialog().getByLabel('班内学号').fill('06');
      await dialog().getByLabel('小组（选填）').fill('第三组');
      await dialog().getByRole('button', { name: '保存学生' }).click();
      await page.getByText('班级名单已保存，同班教师将看到更新').waitFor();
      await waitForNames(page, [...SEEDED_STUDENTS, '孙悦']);
      await page.getByText('共 6 位 · 名单版本 V2').waitFor();
    });

    await env.step('a CSV file is appended after its preview', async () => {
      await page.getByRole('button', { name: '导入名单' }).click();
      const csv = Buffer.from('\uFEFF姓名,学号,小组\r\n周杰,07,第一组\r\n"吴,敏",08,\r\n', 'utf8');
      await dialog()
        .locator('input[type="file"]')
        .setInputFiles({ name: '补充名单.csv', mimeType: 'text/csv', buffer: csv });
      await dialog().getByText(`已检查 2 位学生，将新增到${seed.class.name}`).waitFor();
      await dialog().getByRole('button', { name: '确认新增 2 人' }).click();
      await waitForNames(page, [...SEEDED_STUDENTS, '孙悦', '周杰', '吴,敏']);
      await page.screenshot({ path: path.join(env.outputDir('roster'), 'roster.png') });
    });

    await env.step('an Excel workbook replaces the list after the class name is typed', async () => {
      await page.getByRole('button', { name: '导入名单' }).click();
      await dialog().getByLabel('替换本班名单').check();
      const bytes = await workbookBytes([
        ['姓名', '学号', '小组', '备注'],
        ['张小明', '01', '第一组', 'x'],
        ['李华', '02', '第二组', 'y'],
        ['新同学', '09', '', ''],
      ]);
      await dialog().locator('input[type="file"]').setInputFiles({
        name: '新名单.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        buffer: bytes,
      });
      await dialog().getByText(`已检查 3 位学生，将替换${seed.class.name}`).waitFor();
      await dialog().getByText('当前 8 条名单将被替换，修改记录会保存替换前的名单。').waitFor();
      await page.screenshot({ path: path.join(env.outputDir('roster'), 'import-preview.png') });
      const confirm = dialog().getByRole('button', { name: '确认替换名单' });
      await dialog().getByLabel(`输入“${seed.class.name}”确认替换`).fill('三年级');
      await confirm.click();
      await dialog().getByText('请准确输入班级名称后再替换名单。').waitFor();
      await dialog().getByLabel(`输入“${seed.class.name}”确认替换`).fill(seed.class.name);
      await confirm.click();
      await waitForNames(page, ['张小明', '李华', '新同学']);
    });

    await env.step('a roster saved by Calc with a group typed as "3-1" previews as Calc shows it', async () => {
      await page.getByRole('button', { name: '导入名单' }).click();
      await dialog().getByLabel('替换本班名单').check();
      await dialog().locator('input[type="file"]').setInputFiles(fileURLToPath(CALC_ROSTER));
      await dialog().getByText(`已检查 2 位学生，将替换${seed.class.name}`).waitFor();
      await dialog().getByRole('cell', { name: '26年3月1日' }).waitFor();
      await dialog().getByRole('button', { name: '关闭' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    });

    await env.step('the export holds the active students with their numbers as text', async () => {
      await page.getByRole('button', { name: '停用新同学（09号）' }).click();
      await dialog().getByRole('button', { name: '确认停用' }).click();
      await waitForNames(page, ['张小明', '李华']);
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出' }).click(),
      ]);
      assert.equal(download.suggestedFilename(), `${seed.class.name}-学生名单.xlsx`);
      const file = await download.path();
      const workbook = new ExcelJS.Workbook();
      await workbook.xlsx.load(fs.readFileSync(file));
      const sheet = workbook.worksheets[0];
      assert.equal(sheet.name, '学生名单');
      const rows = sheet
        .getSheetValues()
        .slice(1)
        .map((row) => row.slice(1).map((v) => v ?? ''));
      assert.deepEqual(rows, [
        ['姓名', '学号', '小组'],
        ['张小明', '01', '第一组'],
        ['李华', '02', '第二组'],
      ]);
    });

    await env.step('an edit is undone from the history', async () => {
      await page.getByRole('button', { name: '编辑李华（02号）' }).click();
      await dialog().getByLabel('小组（选填）').fill('第九组');
      await dialog().getByRole('button', { name: '保存学生' }).click();
      await page.getByRole('cell', { name: '第九组' }).waitFor();
      await page.getByRole('button', { name: '修改记录' }).click();
      const entry = dialog().locator('li', { hasText: '修改学生：李华' }).first();
      await entry.getByText('修改前有 3 位学生').waitFor();
      await entry.getByRole('button', { name: '恢复之前名单' }).click();
      await page
        .getByRole('dialog', { name: '恢复这次修改前的名单？' })
        .getByRole('button', { name: '确认恢复' })
        .click();
      await page.getByRole('cell', { name: '第二组' }).waitFor();
      // The restored roster and the closing dialogs may be drawn one after the other.
      await page
        .waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0, null, { timeout: 20_000 })
        .catch(() => {});
      assert.equal(await page.getByRole('dialog').count(), 0, 'the history closes after the restore');
    });

    await env.step(
      'another teacher changes the roster while this editor is open: the save is refused after the reload',
      async () => {
        const other = await env.computer('other-teacher');
        await registerAndJoin(other, newTeacher(), seed.class, seed.class.joinPassword);
        const footer = page.locator('.roster-footer');
        const before = Number((await footer.innerText()).match(/V(\d+)/)[1]);
        await page.getByRole('button', { name: '编辑张小明（01号）' }).click();
        await dialog().getByLabel('小组（选填）').fill('第五组');
        const saved = await other.page.evaluate(
          async ({ classId }) => {
            const { rt } = window.journey;
            const { roster } = await rt.api.getRoster(classId);
            const students = roster.students.map((s) => ({ ...s, group: s.name === '李华' ? '第八组' : s.group }));
            await rt.api.saveRoster(classId, { expectedRevision: roster.revision, students, label: '修改学生：李华' });
            return roster.revision + 1;
          },
          { classId: seed.class.id },
        );
        assert.equal(saved, before + 1);
        // The teacher's event stream brings the other teacher's change behind the open dialog.
        await page.getByText(`名单版本 V${saved}`).waitFor({ timeout: 20_000 });
        await page.getByRole('cell', { name: '第八组' }).waitFor();
        await dialog().getByRole('button', { name: '保存学生' }).click();
        await dialog().getByText('名单已由其他教师更新，请重新载入后核对。').waitFor();
        await dialog().getByRole('button', { name: '取消' }).click();
        await page.getByRole('cell', { name: '第一组' }).waitFor();
      },
    );

    await env.step('the workbook code ran under the page policy without errors', async () => {
      const problems = teacher.log.filter(
        (line) => line.startsWith('[pageerror]') || /Content Security Policy/i.test(line),
      );
      assert.deepEqual(problems, []);
    });
  },
);
