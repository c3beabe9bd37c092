// The text a spreadsheet shows for a number or a date: the cell's number format code rendered by numfmt.
// Loaded with the workbook reader, on first use, in a chunk of its own.
import { format, isDateFormat } from 'numfmt';

const DAY_MS = 24 * 60 * 60 * 1000;
// 1970-01-01 as a day number of the 1900 date system, and how far the 1904 system's day numbers lie behind.
const UNIX_EPOCH_DAY = 25569;
const DAYS_1900_TO_1904 = 1462;
// Whole numbers of up to 15 digits (a double's exact range) that General shows in full in a wide enough cell.
const FULL_DIGITS_BELOW = 1e15;

/** The number the cell holds. exceljs turns a number in a date format into a Date whose UTC fields are the
 *  sheet's clock, counted in the workbook's date system; this undoes that exactly. */
function storedNumber(value, date1904) {
  if (!(value instanceof Date)) return value;
  return UNIX_EPOCH_DAY + value.getTime() / DAY_MS - (date1904 ? DAYS_1900_TO_1904 : 0);
}

function render(code, number, date1904) {
  // General depends on the column's width: a narrow one turns 202401010001 into 2.02401E+11. A student number
  // is read as a cell wide enough shows it, every digit.
  const wholeNumber = Number.isInteger(number) && Math.abs(number) < FULL_DIGITS_BELOW;
  if (wholeNumber && /^general$/i.test(code)) return format('0', number);
  // numfmt counts days in the 1900 system.
  const serial = date1904 && isDateFormat(code) ? number + DAYS_1900_TO_1904 : number;
  return format(code, serial, { locale: 'zh-CN' });
}

/** A renderer of number and date cells for one workbook: (value, the code exceljs reports) → shown text. */
export function numberRenderer({ writtenCodes = new Map(), date1904 = false } = {}) {
  return (value, reportedCode) => {
    const number = storedNumber(value, date1904);
    if (!Number.isFinite(number)) return '';
    const code = writtenCodes.get(reportedCode) ?? (reportedCode || 'General');
    try {
      return render(code, number, date1904);
    } catch {
      // A code the renderer does not know: the number as General shows it.
      return render('General', number, date1904);
    }
  };
}

// The styles part, where exceljs itself looks for it.
const STYLES_PART = 'xl/styles.xml';
const EOCD_SIGNATURE = 0x06054b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const EOCD_SIZE = 22;
const MAX_ZIP_COMMENT = 0xffff;

/** The bytes of one stored or deflated part of a zip archive, or null when it is not there. */
async function zipPart(bytes, name) {
  const data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  for (let at = bytes.length - EOCD_SIZE; at >= Math.max(0, bytes.length - EOCD_SIZE - MAX_ZIP_COMMENT); at -= 1) {
    if (data.getUint32(at, true) === EOCD_SIGNATURE) {
      eocd = at;
      break;
    }
  }
  if (eocd < 0) return null;
  const entries = data.getUint16(eocd + 10, true);
  let at = data.getUint32(eocd + 16, true);
  const decoder = new TextDecoder();
  for (let index = 0; index < entries && data.getUint32(at, true) === CENTRAL_SIGNATURE; index += 1) {
    const method = data.getUint16(at + 10, true);
    const size = data.getUint32(at + 20, true);
    const nameLength = data.getUint16(at + 28, true);
    const next = at + 46 + nameLength + data.getUint16(at + 30, true) + data.getUint16(at + 32, true);
    if (decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)) === name) {
      const local = data.getUint32(at + 42, true);
      if (data.getUint32(local, true) !== LOCAL_SIGNATURE) return null;
      const start = local + 30 + data.getUint16(local + 26, true) + data.getUint16(local + 28, true);
      const packed = bytes.subarray(start, start + size);
      if (method === 0) return packed;
      if (method !== 8) return null;
      const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
      return new Uint8Array(await new Response(stream).arrayBuffer());
    }
    at = next;
  }
  return null;
}

const ENTITIES = { quot: '"', amp: '&', lt: '<', gt: '>', apos: "'" };
const xmlText = (raw) =>
  raw.replace(/&(?:#x([0-9a-f]+)|#(\d+)|(quot|amp|lt|gt|apos));/gi, (_, hex, decimal, name) =>
    hex || decimal ? String.fromCodePoint(parseInt(hex || decimal, hex ? 16 : 10)) : ENTITIES[name.toLowerCase()],
  );

/**
 * The workbook's number format codes as written, keyed by the code exceljs reports for them. exceljs drops
 * every backslash escape when it reads a code, so "\S00" (S12) arrives as "S00" and "0\%" (5%) as a
 * percentage; the written code is what the sheet shows. Empty when the styles part cannot be read.
 */
export async function writtenFormatCodes(buffer) {
  const codes = new Map();
  try {
    const part = await zipPart(new Uint8Array(buffer), STYLES_PART);
    if (!part) return codes;
    const xml = new TextDecoder().decode(part);
    for (const [, attributes] of xml.matchAll(/<numFmt\b([^>]*)>/g)) {
      const match = /\bformatCode\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(attributes);
      if (!match) continue;
      const written = xmlText(match[1] ?? match[2]);
      const reported = written.replace(/[\\](.)/g, '$1');
      if (!codes.has(reported)) codes.set(reported, written);
    }
  } catch {
    // A styles part this reader cannot open: exceljs's codes stand.
  }
  return codes;
}
