// Roster files: reading CSV and Excel workbooks, writing the export and the template. exceljs is large,
// so it is imported only when a workbook is first read or written and ends up in a chunk of its own.
import { downloadBlob } from '../../../frame/helpers.js';
import { parseRosterText, rowsToRosterStudents } from '../../../school/roster.js';
import { RULES } from '../../../school/rosterTexts.js';
import { ROSTER_FILE_LIMIT_BYTES, SHEET_COLUMN_LIMIT, SHEET_ROW_LIMIT, WORKBOOK } from './texts.js';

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

const lowerName = (file) => String(file?.name ?? '').toLowerCase();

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

async function fileText(file) {
  const bytes = await fileBytes(file);
  return new TextDecoder('utf-8').decode(bytes);
}

async function readWorkbookRows(file) {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(await fileBytes(file));
  const sheet = workbook.worksheets[0];
  if (!sheet) throw new Error(RULES.emptyWorkbook);
  if (sheet.rowCount > SHEET_ROW_LIMIT) throw new Error(RULES.sheetTooLong);
  const columns = Math.min(sheet.columnCount, SHEET_COLUMN_LIMIT);
  const rows = [];
  sheet.eachRow({ includeEmpty: false }, (row) => {
    const cells = [];
    for (let column = 1; column <= columns; column += 1) cells.push(String(row.getCell(column).text ?? ''));
    rows.push(cells);
  });
  return rowsToRosterStudents(rows);
}

/** A chosen file (File or Blob with a name) to imported rows; fails with the teacher-facing message. */
export async function readRosterFile(file) {
  if (Number(file?.size) > ROSTER_FILE_LIMIT_BYTES) throw new Error(RULES.fileTooLarge);
  const name = lowerName(file);
  if (name.endsWith('.csv')) return parseRosterText(await fileText(file));
  if (!name.endsWith('.xlsx')) throw new Error(RULES.wrongType);
  try {
    return await readWorkbookRows(file);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error ?? '');
    throw new Error(RULES.readFailed + (message || RULES.corruptWorkbook));
  }
}

/** The workbook bytes for a list of students: one sheet, three text columns, a styled header row. */
export async function buildRosterWorkbook(students) {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet(WORKBOOK.sheetName);
  sheet.columns = WORKBOOK.headers.map((header) => ({ header, width: 20 }));
  // Text format keeps leading zeros of numbers such as "01".
  sheet.getColumn(2).numFmt = '@';
  for (const student of Array.isArray(students) ? students : []) {
    // Plain strings only: a name such as "=HYPERLINK(…)" must stay text, never become a formula.
    sheet.addRow([String(student?.name ?? ''), String(student?.number ?? ''), String(student?.group ?? '')]);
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
  downloadBlob(name, new Blob([bytes], { type: WORKBOOK.mediaType }));
}
