import { afterEach, describe, expect, it } from 'vitest';

import {
  applyTeachingChange,
  checkDateField,
  checkTextField,
  createTeachingData,
  localDateText,
  localWeekday,
} from '../../src/tools/teaching.js';

const CLASSES = [
  { id: 'c1', name: '一班' },
  { id: 'c2', name: '二班' },
];
const memo = (overrides = {}) => ({ title: '准备练习', content: '', dueDate: '', done: false, ...overrides });
const course = (overrides = {}) => ({ classId: 'c1', subject: '数学', day: 1, period: 3, location: '', ...overrides });
const plan = (overrides = {}) => ({
  classId: 'c1',
  subject: '数学',
  title: '集合单元',
  objective: '理解集合',
  content: '',
  startDate: '2025-03-01',
  endDate: '2025-03-10',
  status: 'draft',
  ...overrides,
});

let ids = 0;
function save(data, toolId, item, classes = CLASSES) {
  ids += 1;
  return applyTeachingChange(data, data.revision, toolId, 'save', item, classes, 1000 + ids, `id-${ids}`);
}

describe('checkTextField', () => {
  it.each([
    [42, 10, true, '标题格式不正确。'],
    [null, 10, false, '标题格式不正确。'],
    ['   ', 10, true, '标题不能为空。'],
    ['a'.repeat(11), 10, true, '标题不能超过 10 字。'],
    // Lengths are characters (code points): one emoji is one.
    ['😀'.repeat(11), 10, true, '标题不能超过 10 字。'],
  ])('%j (max %d) fails', (value, max, required, message) => {
    expect(() => checkTextField(value, max, '标题', required)).toThrow(message);
  });

  it.each([
    ['  trimmed  ', 'trimmed'],
    ['', ''],
    ['😀'.repeat(10), '😀'.repeat(10)],
    [` ${'字'.repeat(10)} `, '字'.repeat(10)],
  ])('%j passes as %j', (value, expected) => {
    expect(checkTextField(value, 10, '标题', false)).toBe(expected);
  });
});

describe('checkDateField', () => {
  it.each(['2025-02-29', '2025-02-30', '2025-13-01', '2025-1-01', '2025/01/01', '20250101', ' 2025-01-01', 20250101])(
    '%j fails',
    (value) => {
      expect(() => checkDateField(value, '开始日期', true)).toThrow('请选择有效的开始日期。');
    },
  );
  it.each(['2024-02-29', '2025-12-31', '2025-01-01'])('%s passes', (value) => {
    expect(checkDateField(value, '开始日期', true)).toBe(value);
  });
  it('an empty optional date is the empty text; a required one fails', () => {
    expect(checkDateField('', '待办日期', false)).toBe('');
    expect(() => checkDateField('', '开始日期', true)).toThrow('请选择有效的开始日期。');
  });
});

describe('dates across time zones', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  // Node applies a new TZ at once; these zones are 26 hours apart.
  it.each(['Pacific/Kiritimati', 'America/Adak', 'Asia/Shanghai', 'UTC'])('dates and today agree in %s', (name) => {
    process.env.TZ = name;
    for (const day of ['2025-03-01', '2025-12-31', '2024-02-29']) expect(checkDateField(day, 'x', true)).toBe(day);
    expect(() => checkDateField('2025-02-29', '开始日期', true)).toThrow('请选择有效的开始日期。');
    // Half past midnight on a local Sunday: UTC may still be Saturday, the local calendar is not.
    const early = new Date(2025, 5, 1, 0, 30);
    expect(localDateText(early)).toBe('2025-06-01');
    expect(localWeekday(early)).toBe(7);
    const late = new Date(2025, 5, 1, 23, 30);
    expect(localDateText(late)).toBe('2025-06-01');
  });

  it('today comes from local date parts', () => {
    expect(localDateText(new Date(2025, 0, 5, 23, 59))).toBe('2025-01-05');
    expect(localWeekday(new Date(2025, 0, 6))).toBe(1);
  });
});

describe('applyTeachingChange: rules in order', () => {
  const data = { revision: 2, items: [{ id: 'm1', createdAt: 1, updatedAt: 1, ...memo() }] };
  it.each([
    ['an unknown tool', 'teaching.notes', 2, 'save', memo(), '不支持的教学工具。'],
    ['a stale revision', 'teaching.memos', 1, 'save', memo(), '资料已在其他窗口更新，请关闭编辑窗口后重试。'],
    ['deleting a missing item', 'teaching.memos', 2, 'delete', { id: 'gone' }, '这条资料已被删除。'],
    ['another operation', 'teaching.memos', 2, 'move', memo(), '不支持的资料操作。'],
    [
      'saving an item deleted meanwhile',
      'teaching.memos',
      2,
      'save',
      memo({ id: 'gone' }),
      '这条资料已被删除，请重新添加。',
    ],
    ['a done flag that is not boolean', 'teaching.memos', 2, 'save', memo({ done: 'no' }), '完成状态不正确。'],
    ['a blank title', 'teaching.memos', 2, 'save', memo({ title: '   ' }), '事项标题不能为空。'],
    ['an 81-unit title', 'teaching.memos', 2, 'save', memo({ title: 'x'.repeat(81) }), '事项标题不能超过 80 字。'],
    [
      '3,001 units of notes',
      'teaching.memos',
      2,
      'save',
      memo({ content: 'x'.repeat(3001) }),
      '备注不能超过 3000 字。',
    ],
    ['a bad due date', 'teaching.memos', 2, 'save', memo({ dueDate: '2025-02-29' }), '请选择有效的待办日期。'],
  ])('refuses %s', (_name, toolId, revision, operation, item, message) => {
    expect(() => applyTeachingChange(data, revision, toolId, operation, item, CLASSES, 5, 'new')).toThrow(message);
  });

  it('a new memo goes first with its own fields only; an edit stays in place', () => {
    const added = applyTeachingChange(
      data,
      2,
      'teaching.memos',
      'save',
      { ...memo({ title: ' 新事项 ' }), extra: 1 },
      [],
      9,
      'm2',
    );
    expect(added).toEqual({
      revision: 3,
      items: [
        { id: 'm2', createdAt: 9, updatedAt: 9, title: '新事项', content: '', dueDate: '', done: false },
        data.items[0],
      ],
    });
    const edited = applyTeachingChange(
      added,
      3,
      'teaching.memos',
      'save',
      memo({ id: 'm1', done: true }),
      [],
      12,
      'unused',
    );
    expect(edited.items.map((item) => item.id)).toEqual(['m2', 'm1']);
    expect(edited.items[1]).toMatchObject({ id: 'm1', createdAt: 1, updatedAt: 12, done: true });
    const removed = applyTeachingChange(edited, 4, 'teaching.memos', 'delete', { id: 'm2' }, [], 13, '');
    expect(removed).toEqual({ revision: 5, items: [edited.items[1]] });
  });

  it('keeps at most 500 items, while editing one of the 500 still works', () => {
    const full = {
      revision: 0,
      items: Array.from({ length: 500 }, (_, i) => ({ id: `m${i}`, createdAt: 1, updatedAt: 1, ...memo() })),
    };
    expect(() => save(full, 'teaching.memos', memo())).toThrow('本工具最多保存 500 条资料，请先整理旧资料。');
    expect(save(full, 'teaching.memos', memo({ id: 'm499', title: '改' })).items[499].title).toBe('改');
  });
});

describe('applyTeachingChange: timetable', () => {
  it('refuses a second course in the same slot and lets a course move', () => {
    const first = save(createTeachingData(), 'teaching.timetable', course());
    expect(() => save(first, 'teaching.timetable', course({ classId: 'c2' }))).toThrow(
      '这个星期与节次已有课程，请调整后保存。',
    );
    const id = first.items[0].id;
    const moved = save(first, 'teaching.timetable', course({ id, period: 4 }));
    expect(moved.items).toHaveLength(1);
    expect(moved.items[0]).toMatchObject({ id, period: 4, className: '一班' });
    // Saving the course in its own slot is no clash with itself.
    expect(save(moved, 'teaching.timetable', course({ id, period: 4, location: '201' })).items[0].location).toBe('201');
  });

  it.each([[{ day: 0 }], [{ day: 8 }], [{ period: 11 }], [{ period: 0 }], [{ day: '1' }], [{ period: 2.5 }]])(
    'refuses the slot %j',
    (slot) => {
      expect(() => save(createTeachingData(), 'teaching.timetable', course(slot))).toThrow('请选择有效的星期和节次。');
    },
  );

  it.each([
    ['a class the teacher has not joined', course({ classId: 'c9' }), CLASSES, '请选择已加入的任教班级。'],
    ['no class chosen while the teacher has classes', course({ classId: '' }), CLASSES, '请选择已加入的任教班级。'],
    ['no class and no classes at all', course({ classId: '' }), [], '请先加入班级，再添加教学安排。'],
    ['a 31-unit subject', course({ subject: 'x'.repeat(31) }), CLASSES, '学科不能超过 30 字。'],
    ['an empty subject', course({ subject: ' ' }), CLASSES, '学科不能为空。'],
    ['a 61-unit location', course({ location: 'x'.repeat(61) }), CLASSES, '上课地点不能超过 60 字。'],
  ])('refuses %s', (_name, item, classes, message) => {
    expect(() => save(createTeachingData(), 'teaching.timetable', item, classes)).toThrow(message);
  });
});

describe('applyTeachingChange: plans', () => {
  it.each([
    ['2025-02-29 as the start', plan({ startDate: '2025-02-29' }), '请选择有效的开始日期。'],
    ['no end date', plan({ endDate: '' }), '请选择有效的结束日期。'],
    ['an end one day before the start', plan({ endDate: '2025-02-28' }), '结束日期不能早于开始日期。'],
    ['an unknown status', plan({ status: 'paused' }), '计划状态不正确。'],
    ['an empty objective', plan({ objective: '' }), '教学目标不能为空。'],
    ['a 1,501-unit objective', plan({ objective: 'x'.repeat(1501) }), '教学目标不能超过 1500 字。'],
    ['5,001 units of content', plan({ content: 'x'.repeat(5001) }), '教学安排不能超过 5000 字。'],
    ['an 81-unit title', plan({ title: 'x'.repeat(81) }), '计划名称不能超过 80 字。'],
  ])('refuses %s', (_name, item, message) => {
    expect(() => save(createTeachingData(), 'teaching.plans', item)).toThrow(message);
  });

  it('accepts equal start and end dates', () => {
    expect(save(createTeachingData(), 'teaching.plans', plan({ endDate: '2025-03-01' })).items).toHaveLength(1);
  });

  it('an edited plan of a class the teacher has left keeps that class and its stored name', () => {
    const saved = save(createTeachingData(), 'teaching.plans', plan({ classId: 'c2' }));
    const id = saved.items[0].id;
    const left = [CLASSES[0]];
    const edited = save(saved, 'teaching.plans', plan({ id, classId: 'c2', title: '新名称' }), left);
    expect(edited.items[0]).toMatchObject({ classId: 'c2', className: '二班', title: '新名称' });
    expect(() => save(saved, 'teaching.plans', plan({ id, classId: '' }), left)).toThrow('请选择已加入的任教班级。');
  });

  it('takes the class’s current name when it still exists', () => {
    const saved = save(createTeachingData(), 'teaching.plans', plan());
    const renamed = [{ id: 'c1', name: '一班（新）' }];
    expect(save(saved, 'teaching.plans', plan({ id: saved.items[0].id }), renamed).items[0].className).toBe(
      '一班（新）',
    );
  });
});
