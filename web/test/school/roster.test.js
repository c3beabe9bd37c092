import { describe, expect, it } from 'vitest';

import {
  formatShortTime,
  formatStudentLabel,
  mergeImportedRoster,
  parseRosterText,
  rowsToRosterStudents,
  validateRoster,
} from '../../src/school/roster.js';

const student = (name, number = '', extra = {}) => ({
  id: `id-${name}-${number}`,
  name,
  number,
  group: '',
  active: true,
  ...extra,
});
const many = (n) => Array.from({ length: n }, (_, i) => student(`学生${i}`, String(i + 1)));
const counter = () => {
  let n = 0;
  return () => `new-${++n}`;
};
const fails = (fn) => {
  try {
    fn();
  } catch (error) {
    return error.message;
  }
  return null;
};

describe('validateRoster', () => {
  it.each([
    ['an empty roster', [], null],
    ['1,000 students', many(1000), null],
    ['1,001 students', many(1001), '每班名单最多支持 1000 条，请检查导入范围。'],
    ['a blank name', [student('  ')], '学生姓名不能为空。'],
    ['a 31-character name', [student('名'.repeat(31))], '姓名或小组最多 30 字，学号最多 24 字。'],
    ['a 30-character name and 24-character number', [student('名'.repeat(30), '1'.repeat(24))], null],
    ['a 25-character number', [student('甲', '1'.repeat(25))], '姓名或小组最多 30 字，学号最多 24 字。'],
    ['a 31-character group', [student('甲', '1', { group: 'g'.repeat(31) })], '姓名或小组最多 30 字，学号最多 24 字。'],
    // Lengths count UTF-16 units: 15 astral characters are 30 units.
    ['15 astral characters', [student('𠀀'.repeat(15))], null],
    ['16 astral characters', [student('𠀀'.repeat(16))], '姓名或小组最多 30 字，学号最多 24 字。'],
    ['a repeated number', [student('甲', '07'), student('乙', '07')], '学号 07 重复，请核对后保存。'],
    ['the same name with different numbers', [student('张伟', '01'), student('张伟', '02')], null],
    [
      'the same name, one without a number',
      [student('张伟', '01'), student('张伟')],
      '有多位“张伟”，请填写不同学号以便区分。',
    ],
    ['the same name only once without a number', [student('张伟'), student('李娜')], null],
    [
      'inactive students count too',
      [student('甲', '01', { active: false }), student('乙', '01')],
      '学号 01 重复，请核对后保存。',
    ],
    // The per-student pass ends before the name pass: a later empty name wins over an earlier name clash.
    ['rule order', [student('张伟'), student('张伟'), student('')], '学生姓名不能为空。'],
  ])('%s', (_, list, message) => {
    expect(fails(() => validateRoster(list))).toBe(message);
  });

  it('returns the same list', () => {
    const list = [student('甲', '01')];
    expect(validateRoster(list)).toBe(list);
  });
});

describe('mergeImportedRoster', () => {
  const current = [
    student('张三', '01', { id: 'a' }),
    student('李四', '02', { id: 'b', active: false }),
    student('王五', '', { id: 'c' }),
  ];

  it('appends trimmed rows with new ids after the current students', () => {
    const merged = mergeImportedRoster(
      current,
      [{ name: ' 赵六 ', number: ' 04 ', group: ' 一组 ' }],
      false,
      counter(),
    );
    expect(merged.slice(0, 3)).toEqual(current);
    expect(merged[3]).toEqual({ id: 'new-1', name: '赵六', number: '04', group: '一组', active: true });
  });

  it('refuses an append whose number is already in the roster', () => {
    expect(fails(() => mergeImportedRoster(current, [{ name: '赵六', number: '02' }], false, counter()))).toBe(
      '学号 02 重复，请核对后保存。',
    );
  });

  it('validates the rows alone before merging', () => {
    expect(
      fails(() =>
        mergeImportedRoster(
          [],
          [
            { name: '甲', number: '1' },
            { name: '乙', number: '1' },
          ],
          true,
        ),
      ),
    ).toBe('学号 1 重复，请核对后保存。');
  });

  it('replaces: reuses ids by number or by name without number, reactivates, drops the rest', () => {
    const merged = mergeImportedRoster(
      current,
      [
        { name: '李四（改名）', number: '02', group: '' },
        { name: '王五', number: '', group: '二组' },
        { name: '新同学', number: '09', group: '' },
      ],
      true,
      counter(),
    );
    expect(merged).toEqual([
      { id: 'b', name: '李四（改名）', number: '02', group: '', active: true },
      { id: 'c', name: '王五', number: '', group: '二组', active: true },
      { id: 'new-1', name: '新同学', number: '09', group: '', active: true },
    ]);
  });

  it('replaces: a name match needs the current student to have no number, and each student matches once', () => {
    const merged = mergeImportedRoster(
      [student('张三', '01', { id: 'a' }), student('王五', '', { id: 'c' }), student('王五', '', { id: 'd' })],
      [{ name: '张三' }, { name: '王五', number: '1' }, { name: '王五', number: '2' }],
      true,
      counter(),
    );
    expect(merged.map((s) => s.id)).toEqual(['new-1', 'new-2', 'new-3']);
  });
});

describe('parseRosterText', () => {
  it.each([
    [
      'tabs with a header',
      '姓名\t学号\t小组\n张三\t01\t一组\n李四\t02\t二组',
      [
        ['张三', '01', '一组'],
        ['李四', '02', '二组'],
      ],
    ],
    [
      'commas without a header',
      '张三,01,一组\n李四,02',
      [
        ['张三', '01', '一组'],
        ['李四', '02', ''],
      ],
    ],
    ['a quoted comma is kept', '"张,三",01', [['张,三', '01', '']]],
    ['a doubled quote inside quotes is one quote', '"张""三""",01', [['张"三"', '01', '']]],
    ['one tab anywhere splits on tabs only', '张三,李四\t01', [['张三,李四', '01', '']]],
    [
      'CRLF, CR and blank lines',
      '\r\n张三,01\r\n\r\n李四,02\r王五,03\n,,\n',
      [
        ['张三', '01', ''],
        ['李四', '02', ''],
        ['王五', '03', ''],
      ],
    ],
    ['a BOM and surrounding blanks', '\uFEFF  姓名,学号\n张三,01  ', [['张三', '01', '']]],
    ['header synonyms in any order', '组别,编号,学生姓名\n一组,01,张三', [['张三', '01', '一组']]],
    ['班内学号 and 小组', '小组,学生姓名,班内学号\n二组,李四,7', [['李四', '7', '二组']]],
    [
      'a header without a number column',
      '姓名,小组\n张三,一组\n李四,二组',
      [
        ['张三', '', '一组'],
        ['李四', '', '二组'],
      ],
    ],
    ['a quoted line break stays in the cell', '"张\n三",01', [['张\n三', '01', '']]],
  ])('%s', (_, text, expected) => {
    expect(parseRosterText(text).map((r) => [r.name, r.number, r.group])).toEqual(expected);
  });

  it.each([
    ['empty', '', '请先粘贴名单或选择文件。'],
    ['only blanks and a BOM', '\uFEFF \n\t ', '请先粘贴名单或选择文件。'],
    ['an unclosed quote', '张三,"01\n李四,02', '表格引号未闭合，请检查 CSV 内容。'],
    ['header only', '姓名\t学号\t小组\n', '名单只有表头，没有学生数据。'],
    ['a rule of the roster', '张三,01\n李四,01', '学号 01 重复，请核对后保存。'],
  ])('fails on %s', (_, text, message) => {
    expect(fails(() => parseRosterText(text))).toBe(message);
  });
});

describe('rowsToRosterStudents', () => {
  it('fails without rows and reads missing cells as empty', () => {
    expect(fails(() => rowsToRosterStudents([]))).toBe('文件中没有学生名单。');
    expect(rowsToRosterStudents([['姓名', '学号'], ['张三'], ['', ' '], [' 李四 ', ' 2 ']])).toEqual([
      { name: '张三', number: '', group: '' },
      { name: '李四', number: '2', group: '' },
    ]);
  });
});

describe('labels and times', () => {
  it.each([
    [{ name: '张三', number: '01' }, '张三（01号）'],
    [{ name: '张三', number: '' }, '张三'],
    [{ name: '张三' }, '张三'],
  ])('formatStudentLabel %j', (s, label) => {
    expect(formatStudentLabel(s)).toBe(label);
  });

  it('formatShortTime: two-digit month, day, hour and minute on the 24-hour clock', () => {
    const at = new Date(2024, 2, 5, 0, 7).getTime();
    const text = formatShortTime(at);
    expect(text).toMatch(/03.*05.*00:07/);
    expect(formatShortTime(new Date(at).toISOString())).toBe(text);
    expect(formatShortTime(new Date(2024, 10, 20, 15, 30).getTime())).toMatch(/11.*20.*15:30/);
    for (const none of [null, undefined, '', 'not a time']) expect(formatShortTime(none)).toBe('尚未修改');
  });
});
