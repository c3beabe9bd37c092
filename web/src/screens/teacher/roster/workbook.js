// Roster files: reading CSV and Excel workbooks, writing the export and the template. exceljs is large,
// so it is imported only when a workbook is first read or written and ends up in a chunk of its own.
import { downloadBlob } from '../../../client/save.js';
import { list, text } from '../../../client/values.js';
import { parseRosterText, rowsToRosterStudents } from '../../../school/roster.js';
import { RULES } from '../../../school/rosterTexts.js';
import { WORKBOOK } from './texts.js';

// Reader limits: a header row and up to 1000 students, the first ten columns, files up to 5 MB.
export const SHEET_ROW_LIMIT = 1001;
export const SHEET_COLUMN_LIMIT = 10;
export const ROSTER_FILE_LIMIT_BYTES = 5 * 1024 * 1024;
const WORKBOOK_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

let excelModule = null;

/** The exceljs namespace, loaded once on demand. */
export async function loadExcel() {
  if (!excelModule) {
    excelModule = import('exceljs').then(
      (mod) => mod.default ?? mod,
      (error) => {
        excelModule = null;
        throw error;
      },
    );
  }
  return excelModule;
}

const lowerName = (file) => text(file?.name).toLowerCase();

async function fileBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
  // Older Blob implementations (and jsdom's) may lack arrayBuffer(): read it through a FileReader.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error ?? new Error(''));
    reader.readAsArrayBuffer(file);
  });
}

const strictDecoder = (label) => new TextDecoder(label, { fatal: true });

/** CSV text: UTF-8, else the Chinese system code page (GB18030, a superset of GBK); anything else is refused. */
async function fileText(file) {
  const bytes = await fileBytes(file);
  for (const label of ['utf-8', 'gb18030']) {
    try {
      return strictDecoder(label).decode(bytes);
    } catch {
      // Not this encoding: try the next one.
    }
  }
  throw new Error(RULES.readFailed + RULES.corruptWorkbook);
}

// Number formats made of zero placeholders only ("00", "000.0"): the padding a spreadsheet shows.
const ZERO_FORMAT = /^#*(0+)(?:\.(0+))?$/;

/** A number as a zero-placeholder format shows it, or null when the format is another kind. */
function zeroPadded(value, format) {
  const match = ZERO_FORMAT.exec(text(format).split(';')[0]);
  if (!match || !Number.isFinite(value)) return null;
  const [whole, fraction = ''] = Math.abs(value).toFixed(match[2]?.length ?? 0).split('.');
  const digits = whole.padStart(match[1].length, '0') + (fraction ? `.${fraction}` : '');
  return value < 0 ? `-${digits}` : digits;
}

/** The cell's text as the spreadsheet shows it. exceljs gives a number without its format, so numbers
 *  padded by a format such as "00" (shown as 01) are padded here. */
function displayText(cell, ValueType) {
  const value = cell.type === ValueType.Formula ? cell.result : cell.value;
  if (typeof value === 'number') {
    const padded = zeroPadded(value, cell.numFmt);
    if (padded !== null) return padded;
  }
  return text(cell.text);
}

/** The library's part: the first sheet's rows holding a value, as display texts, and the last such row. */
async function loadSheetRows(file) {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(await fileBytes(file));
  const sheet = workbook.worksheets[0];
  if (!sheet) return null;
  const columns = Math.min(sheet.columnCount, SHEET_COLUMN_LIMIT);
  const rows = [];
  let lastRow = 0;
  // Rows without a value (a changed height, a style) are neither read nor counted.
  sheet.eachRow({ includeEmpty: false }, (row, number) => {
    lastRow = number;
    const cells = [];
    for (let column = 1; column <= columns; column += 1) cells.push(displayText(row.getCell(column), ExcelJS.ValueType));
    rows.push(cells);
  });
  return { rows, lastRow };
}

const readFailure = (message) => new Error(RULES.readFailed + (message || RULES.corruptWorkbook));

async function readWorkbookRows(file) {
  let sheet;
  try {
    sheet = await loadSheetRows(file);
  } catch {
    // The library's own texts (zip, XML) mean nothing to a teacher: the file cannot be read as a workbook.
    throw readFailure('');
  }
  try {
    if (!sheet) throw new Error(RULES.emptyWorkbook);
    if (sheet.lastRow > SHEET_ROW_LIMIT) throw new Error(RULES.sheetTooLong);
    return rowsToRosterStudents(sheet.rows);
  } catch (error) {
    throw readFailure(error instanceof Error ? error.message : text(error));
  }
}

/** A chosen file (File or Blob with a name) to imported rows; fails with the teacher-facing message. */
export async function readRosterFile(file) {
  if (Number(file?.size) > ROSTER_FILE_LIMIT_BYTES) throw new Error(RULES.fileTooLarge);
  const name = lowerName(file);
  if (name.endsWith('.csv')) return parseRosterText(await fileText(file));
  if (!name.endsWith('.xlsx')) throw new Error(RULES.wrongType);
  return readWorkbookRows(file);
}

/** The workbook bytes for a list of students: one sheet, three text columns, a styled header row. */
export async function buildRosterWorkbook(students) {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet(WORKBOOK.sheetName);
  sheet.columns = WORKBOOK.headers.map((header) => ({ header, width: 20 }));
  // Text format keeps leading zeros of numbers such as "01".
  sheet.getColumn(2).numFmt = '@';
  for (const student of list(students)) {
    // Plain strings only: a name such as "=HYPERLINK(…)" must stay text, never become a formula.
    sheet.addRow([text(student?.name), text(student?.number), text(student?.group)]);
  }
  const header = sheet.getRow(1);
  header.eachCell((cell) => {
    cell.font = { bold: true, color: { argb: 'FFFFFFFF' } };
    cell.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF245B48' } };
  });
  return workbook.xlsx.writeBuffer();
}

/** Saves a workbook of the students through a Blob download. */
export async function writeRosterWorkbook(students, name = WORKBOOK.templateName) {
  const bytes = await buildRosterWorkbook(students);
  downloadBlob(name, new Blob([bytes], { type: WORKBOOK_MEDIA_TYPE }));
}
