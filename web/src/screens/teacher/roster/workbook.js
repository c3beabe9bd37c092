// Roster files: reading CSV and Excel workbooks, writing the export and the template. exceljs is large,
// so it is imported only when a workbook is first read or written and ends up in a chunk of its own; the
// number format renderer comes with the first read.
import { BYTES_PER_MB } from '../../../client/byteUnits.js';
import { downloadBlob } from '../../../client/save.js';
import { list, text } from '../../../client/values.js';
import { parseRosterText, ROSTER_LIMIT, rowsToRosterStudents } from '../../../school/roster.js';
import { RULES } from '../../../school/rosterTexts.js';
import { WORKBOOK } from './texts.js';

// Reader limits: a header row and up to a whole class's roster of students (counting rows that show
// something), the first ten columns, files up to 5 MB.
export const SHEET_ROW_LIMIT = ROSTER_LIMIT + 1;
export const SHEET_COLUMN_LIMIT = 10;
export const ROSTER_FILE_LIMIT_BYTES = 5 * BYTES_PER_MB;
const WORKBOOK_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

/** A module imported once, on the first call; a failed import is tried again on the next call. */
function onDemand(load) {
  let module = null;
  return () => {
    if (!module) {
      module = load().then(
        (mod) => mod.default ?? mod,
        (error) => {
          module = null;
          throw error;
        },
      );
    }
    return module;
  };
}

/** The exceljs namespace, loaded once on demand. */
export const loadExcel = onDemand(() => import('exceljs'));
// The number format renderer, wanted only with the workbook reader.
const loadNumberFormats = onDemand(() => import('./numberFormats.js'));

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

/** The cell's text as the spreadsheet shows it: numbers and dates (also as formula results) through their
 *  number format, everything else as exceljs gives its text. */
function displayText(cell, ValueType, renderNumber) {
  const value = cell.type === ValueType.Formula ? cell.result : cell.value;
  if (typeof value === 'number' || value instanceof Date) return renderNumber(value, cell.numFmt);
  return text(cell.text);
}

/** The library's part: the display texts of the first sheet's rows that show something, in order. */
async function loadSheetRows(file) {
  const [ExcelJS, numberFormats, bytes] = await Promise.all([loadExcel(), loadNumberFormats(), fileBytes(file)]);
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(bytes);
  const sheet = workbook.worksheets[0];
  if (!sheet) return null;
  const renderNumber = numberFormats.numberRenderer({
    writtenCodes: await numberFormats.writtenFormatCodes(bytes),
    date1904: Boolean(workbook.properties?.date1904),
  });
  const columns = Math.min(sheet.columnCount, SHEET_COLUMN_LIMIT);
  const rows = [];
  sheet.eachRow({ includeEmpty: false }, (row) => {
    const cells = [];
    for (let column = 1; column <= columns; column += 1) {
      cells.push(displayText(row.getCell(column), ExcelJS.ValueType, renderNumber));
    }
    // A row that shows nothing (a style, blanks, formulas whose result is empty) is neither read nor counted.
    if (cells.some((cell) => cell.trim())) rows.push(cells);
  });
  return rows;
}

const readFailure = (message) => new Error(RULES.readFailed + (message || RULES.corruptWorkbook));

async function readWorkbookRows(file) {
  let rows;
  try {
    rows = await loadSheetRows(file);
  } catch {
    // The library's own texts (zip, XML) mean nothing to a teacher: the file cannot be read as a workbook.
    throw readFailure('');
  }
  try {
    if (!rows) throw new Error(RULES.emptyWorkbook);
    if (rows.length > SHEET_ROW_LIMIT) throw new Error(RULES.sheetTooLong);
    return rowsToRosterStudents(rows);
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
