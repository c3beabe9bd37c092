// @vitest-environment node
// Real exceljs, in Node: what the export writes is what the import reads.
import ExcelJS from 'exceljs';
import { describe, expect, it } from 'vitest';
import { buildRosterWorkbook, readRosterFile } from '../../../../src/screens/teacher/roster/workbook.js';

const xlsx = (bytes, name = '名单.xlsx') => new File([bytes], name);

async function sheetBytes(fill) {
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet('Sheet1');
  fill(sheet);
  return workbook.xlsx.writeBuffer();
}

const reason = (promise) =>
  promise.then(
    () => null,
    (error) => error.message,
  );

// Real workbooks of 1,000 rows and a 5 MB file take a moment on a busy machine.
describe('workbook round trip', { timeout: 20_000 }, () => {
  it('keeps "01" as text and formula-like names as plain strings', async () => {
    const students = [
      { name: '张三', number: '01', group: '第一组' },
      { name: '=HYPERLINK("http://x","y")', number: '002', group: '' },
      { name: '李四', number: '', group: '' },
    ];
    const bytes = await buildRosterWorkbook(students);
    const rows = await readRosterFile(xlsx(bytes));
    expect(rows).toEqual(students);

    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(bytes);
    const sheet = workbook.worksheets[0];
    expect(sheet.name).toBe('学生名单');
    expect(sheet.getRow(1).values.slice(1)).toEqual(['姓名', '学号', '小组']);
    expect(sheet.getColumn(2).numFmt).toBe('@');
    expect(sheet.getColumn(1).width).toBe(20);
    const header = sheet.getCell('A1');
    expect(header.font).toMatchObject({ bold: true, color: { argb: 'FFFFFFFF' } });
    expect(header.fill).toMatchObject({ type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF245B48' } });
    expect(sheet.getCell('A3').type).toBe(ExcelJS.ValueType.String);
    expect(sheet.getCell('B2').value).toBe('01');
  });

  it('reads only the first 10 columns of a wider sheet', async () => {
    const bytes = await sheetBytes((sheet) => {
      sheet.addRow(['姓名', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9', 'c10', '学号', '小组']);
      sheet.addRow(['张三', 2, 3, 4, 5, 6, 7, 8, 9, 10, '01', '一组']);
    });
    // The number and group columns lie past the tenth, so they read as not there.
    expect(await readRosterFile(xlsx(bytes))).toEqual([{ name: '张三', number: '', group: '' }]);
  });

  it('accepts a header and 1,000 students, refuses a last row at 1,002', async () => {
    const fill = (n) => (sheet) => {
      sheet.addRow(['姓名', '学号']);
      for (let i = 1; i <= n; i += 1) sheet.addRow([`学生${i}`, String(i)]);
    };
    expect(await readRosterFile(xlsx(await sheetBytes(fill(1000))))).toHaveLength(1000);
    expect(await reason(readRosterFile(xlsx(await sheetBytes(fill(1001)))))).toBe('无法读取名单：每次最多导入 1000 名学生。');
  });

  it.each([
    ['a broken file', () => xlsx(new TextEncoder().encode('not a zip')), /^无法读取名单：.+/],
    ['a rule message inside a workbook', async () => xlsx(await sheetBytes((s) => s.addRow(['姓名']))), /^无法读取名单：名单只有表头，没有学生数据。$/],
    ['a workbook without sheets', async () => xlsx(await new ExcelJS.Workbook().xlsx.writeBuffer()), /^无法读取名单：工作簿为空。$/],
  ])('wraps %s', async (_, make, expected) => {
    expect(await reason(readRosterFile(await make()))).toMatch(expected);
  });
});

describe('readRosterFile: size and type', { timeout: 20_000 }, () => {
  it.each([
    ['over 5 MB', new File([new Uint8Array(5 * 1024 * 1024 + 1)], 'a.csv'), '名单文件请控制在 5 MB 以内。'],
    ['another type', new File(['张三'], '名单.xls'), '请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。'],
    ['CSV rule messages unwrapped', new File(['姓名\n'], 'a.csv'), '名单只有表头，没有学生数据。'],
  ])('%s', async (_, file, message) => {
    expect(await reason(readRosterFile(file))).toBe(message);
  });

  it('reads a UTF-8 CSV with a BOM, any case of the extension, exactly 5 MB allowed', async () => {
    const file = new File([new TextEncoder().encode('\uFEFF姓名,学号\r\n"张,三",01\r\n')], 'ROSTER.CSV');
    expect(await readRosterFile(file)).toEqual([{ name: '张,三', number: '01', group: '' }]);
    const padded = `张三,01\n${' '.repeat(5 * 1024 * 1024 - 10)}`;
    expect(new TextEncoder().encode(padded).length).toBe(5 * 1024 * 1024);
    expect(await readRosterFile(new File([padded], 'big.csv'))).toHaveLength(1);
  });
});
