// @vitest-environment node
// Real exceljs, in Node: what the export writes is what the import reads.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import ExcelJS from 'exceljs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { writtenFormatCodes } from '../../../../src/screens/teacher/roster/numberFormats.js';
import { buildRosterWorkbook, readRosterFile } from '../../../../src/screens/teacher/roster/workbook.js';

const xlsx = (bytes, name = '名单.xlsx') => new File([bytes], name);

async function sheetBytes(fill, { date1904 = false } = {}) {
  const workbook = new ExcelJS.Workbook();
  workbook.properties.date1904 = date1904;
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
describe('workbook round trip', () => {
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
    expect(await reason(readRosterFile(xlsx(await sheetBytes(fill(1001)))))).toBe(
      '无法读取名单：每次最多导入 1000 名学生。',
    );
  });

  it.each([
    ['a broken file', () => xlsx(new TextEncoder().encode('not a zip')), /^无法读取名单：.+/],
    [
      'a rule message inside a workbook',
      async () => xlsx(await sheetBytes((s) => s.addRow(['姓名']))),
      /^无法读取名单：名单只有表头，没有学生数据。$/,
    ],
    [
      'a workbook without sheets',
      async () => xlsx(await new ExcelJS.Workbook().xlsx.writeBuffer()),
      /^无法读取名单：工作簿为空。$/,
    ],
  ])('wraps %s', async (_, make, expected) => {
    expect(await reason(readRosterFile(await make()))).toMatch(expected);
  });
});

describe('readRosterFile: size and type', () => {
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

// Files as other programs write them: Debian's openpyxl and xlsxwriter (installed by scripts/setup) and
// iconv make them here, so the reader is proven against writers other than exceljs.
const WRITERS = String.raw`
import re, sys, zipfile
import openpyxl, xlsxwriter
out = sys.argv[1]

# One student; an empty row of changed height far below, as spreadsheet programs leave behind.
book = openpyxl.Workbook(); sheet = book.active
sheet.append(['姓名', '学号', '小组']); sheet.append(['张三', '01', '第一组'])
sheet.row_dimensions[1200].height = 30
book.save(out + '/tall.xlsx')

# Values down to row 1,002: one row too many.
book = openpyxl.Workbook(); sheet = book.active
sheet.append(['姓名', '学号'])
for i in range(1, 1002): sheet.append(['学生%d' % i, str(i)])
book.save(out + '/long.xlsx')

# Numbers stored as numbers, shown padded by their format.
book = xlsxwriter.Workbook(out + '/padded.xlsx'); sheet = book.add_worksheet()
sheet.write_row(0, 0, ['姓名', '学号', '小组'])
sheet.write(1, 0, '张三'); sheet.write_number(1, 1, 1, book.add_format({'num_format': '00'}))
sheet.write(2, 0, '李四'); sheet.write_number(2, 1, 7, book.add_format({'num_format': '000'}))
sheet.write(3, 0, '王五'); sheet.write_number(3, 1, 12, book.add_format({'num_format': '00'}))
book.close()

# The same workbook with the main namespace written as a prefix, as some writers do.
plain = out + '/plain.xlsx'
book = openpyxl.Workbook(); sheet = book.active
sheet.append(['姓名', '学号']); sheet.append(['张三', '01'])
book.save(plain)
main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
with zipfile.ZipFile(plain) as src, zipfile.ZipFile(out + '/prefixed.xlsx', 'w') as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename in ('xl/workbook.xml', 'xl/worksheets/sheet1.xml'):
            text = data.decode().replace(main, main.replace('xmlns=', 'xmlns:x='))
            data = re.sub(r'<(/?)([A-Za-z])', r'<\1x:\2', text).encode()
        dst.writestr(item, data)
`;

function writeOthersFiles(folder) {
  try {
    execFileSync('/usr/bin/python3', ['-c', WRITERS, folder], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    throw new Error(
      `The workbooks of other writers could not be made (scripts/setup installs python3-openpyxl and python3-xlsxwriter): ${error.stderr ?? error.message}`,
    );
  }
}

const GBK_CSV = '姓名,学号,小组\r\n张三,01,第一组\r\n李四,02,第二组\r\n';
// The first compound file (OLE) bytes: an old .xls or a password-protected workbook, named .xlsx.
const OLE_HEADER = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Array(504).fill(0)];

describe('files from other writers', () => {
  let folder;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'roster-writers-'));
    writeOthersFiles(folder);
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  const made = (name) => new File([readFileSync(join(folder, name))], name);
  const gbk = () => new File([execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: GBK_CSV })], '名单.csv');

  it.each([
    [
      'a sheet whose last row of a changed height holds nothing',
      () => made('tall.xlsx'),
      [{ name: '张三', number: '01', group: '第一组' }],
    ],
    [
      'numbers padded by their format, as shown',
      () => made('padded.xlsx'),
      [
        { name: '张三', number: '01', group: '' },
        { name: '李四', number: '007', group: '' },
        { name: '王五', number: '12', group: '' },
      ],
    ],
    [
      'a CSV in the Chinese system code page',
      gbk,
      [
        { name: '张三', number: '01', group: '第一组' },
        { name: '李四', number: '02', group: '第二组' },
      ],
    ],
  ])('reads %s', async (_, make, rows) => {
    expect(await readRosterFile(make())).toEqual(rows);
  });

  const CORRUPT = '无法读取名单：文件格式损坏，请重新保存为 .xlsx。';
  it.each([
    ['values down to row 1,002', () => made('long.xlsx'), '无法读取名单：每次最多导入 1000 名学生。'],
    ['an old-format or protected file named .xlsx', () => new File([new Uint8Array(OLE_HEADER)], '名单.xlsx'), CORRUPT],
    ['a sheet with a namespace prefix', () => made('prefixed.xlsx'), CORRUPT],
    [
      'a CSV that is neither UTF-8 nor GB18030',
      () => new File([new Uint8Array([0xd5, 0xc5, 0xff, 0x2c, 0x30, 0x31])], 'a.csv'),
      CORRUPT,
    ],
  ])("refuses %s in the teacher's words", async (_, make, message) => {
    expect(await reason(readRosterFile(make()))).toBe(message);
  });
});

// A one-student sheet whose number column holds the value in the format.
const oneCell = (value, numFmt, options) =>
  sheetBytes((sheet) => {
    sheet.addRow(['姓名', '学号']);
    sheet.addRow(['张三', value]);
    if (numFmt) sheet.getCell('B2').numFmt = numFmt;
  }, options);

const march1 = (hours = 0, minutes = 0) => new Date(Date.UTC(2026, 2, 1, hours, minutes));

describe('cells read as the sheet shows them', { timeout: 20_000 }, () => {
  // Dates arrive as Date objects: a machine clock away from UTC must not move them.
  let zone;
  beforeAll(() => {
    zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['a date in the Chinese date format', march1(), 'yy"年"m"月"d"日"', '26年3月1日'],
    ['a date shown as month-day', march1(), 'm-d', '3-1'],
    ['a date and time', march1(7, 5), 'yyyy/m/d h:mm', '2026/3/1 7:05'],
    ['a number with a text prefix', 12, '"S"00', 'S12'],
    ['a number in scientific notation', 100000, '0.00E+00', '1.00E+05'],
    ['a number with thousands separators', 1234567, '#,##0', '1,234,567'],
    ['a percentage', 0.5, '0%', '50%'],
    ['a number padded by zeros', 7, '000', '007'],
    ['a number whose date format is not seen as one by the reader', 46082, 'D"日"', '1日'],
    ['a long whole number in General', 202401010001, null, '202401010001'],
    ['a fraction in General', 0.1 + 0.2, null, '0.3'],
    ['a formula result in a format', { formula: '6*2', result: 12 }, '"S"00', 'S12'],
    ['a formula result that is a date', { formula: 'DATE(2026,3,1)', result: march1() }, 'm-d', '3-1'],
  ])('%s', async (_, value, numFmt, shown) => {
    expect(await readRosterFile(xlsx(await oneCell(value, numFmt)))).toEqual([
      { name: '张三', number: shown, group: '' },
    ]);
  });

  it.each([
    ['a date', march1(), 'yyyy/m/d', '2026/3/1'],
    ['a serial number in a date format', 1, 'D"日"', '2日'],
    ['a formula result that is a date', { formula: 'DATE(2026,3,1)', result: march1() }, 'yyyy/m/d', '2026/3/1'],
  ])('in the 1904 date system: %s', async (_, value, numFmt, shown) => {
    const bytes = await oneCell(value, numFmt, { date1904: true });
    expect(await readRosterFile(xlsx(bytes))).toEqual([{ name: '张三', number: shown, group: '' }]);
  });
});

describe('rows that show nothing', { timeout: 20_000 }, () => {
  it('neither counts nor reads rows whose formulas and cells show nothing', async () => {
    const bytes = await sheetBytes((sheet) => {
      sheet.addRow(['序号', '姓名', '学号']);
      for (let row = 2; row <= 1500; row += 1) {
        const student = row <= 1001 ? [`学生${row - 1}`, String(row - 1)] : [null, row % 2 ? ' ' : null];
        sheet.addRow([{ formula: `IF(B${row}="","",ROW()-1)`, result: student[0] ? row - 1 : '' }, ...student]);
      }
    });
    const rows = await readRosterFile(xlsx(bytes));
    expect(rows).toHaveLength(1000);
    expect(rows[999]).toEqual({ name: '学生1000', number: '1000', group: '' });
  });
});

// Files written by LibreOffice Calc under a Chinese locale (see fixtures/README.md), each kept with Calc's own
// save of the same sheet as CSV as shown: the workbook reads as Calc shows it.
const FIXTURES = fileURLToPath(new URL('./fixtures/', import.meta.url));
const fixture = (name) => new File([readFileSync(join(FIXTURES, name))], name);

describe('rosters written by Calc', { timeout: 20_000 }, () => {
  it('stores a group typed as "3-1" as a date in the Chinese date format', async () => {
    const bytes = readFileSync(join(FIXTURES, 'calc-date-group.xlsx'));
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(bytes);
    const cell = workbook.worksheets[0].getCell('C2');
    expect(cell.value).toBeInstanceOf(Date);
    // exceljs reports the code without its escapes; the file holds Calc's code itself.
    expect(cell.numFmt).toBe('yy年m月d日');
    expect((await writtenFormatCodes(bytes)).get(cell.numFmt)).toBe('yy\\年m\\月d\\日');
  });

  it.each([
    [
      'a group typed as "3-1", a date',
      'calc-date-group',
      [
        { name: '张三', number: '01', group: '26年3月1日' },
        { name: '李四', number: '02', group: '第二组' },
      ],
    ],
    [
      'entries typed as numbers in other formats',
      'calc-formats',
      [
        { name: '张三', number: '1.00E+05', group: '1234' },
        { name: '李四', number: '50.00%', group: '26年3月1日' },
        { name: '王五', number: '12', group: '26年3月1日' },
        { name: '赵六', number: '202401010001', group: '¥12' },
      ],
    ],
    [
      'formats whose codes escape their characters',
      'calc-literal-formats',
      [
        { name: '张三', number: 'S12', group: '5%' },
        { name: '李四', number: 'No.007', group: '' },
      ],
    ],
  ])('reads %s as Calc shows it', async (_, name, rows) => {
    expect(await readRosterFile(fixture(`${name}.xlsx`))).toEqual(rows);
    expect(await readRosterFile(fixture(`${name}.shown.csv`))).toEqual(rows);
  });

  it('reads three students above formulas that show nothing down to row 1500', async () => {
    expect(await readRosterFile(fixture('calc-formula-rows.xlsx'))).toEqual([
      { name: '张三', number: '01', group: '第一组' },
      { name: '李四', number: '02', group: '第一组' },
      { name: '王五', number: '03', group: '第二组' },
    ]);
  });
});
