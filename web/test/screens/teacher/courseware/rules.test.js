import { describe, expect, it } from 'vitest';

import {
  classItems,
  distinctSubjects,
  fileProblem,
  filterItems,
  findSameTitle,
  initialTargets,
  megabytesText,
  titleFromFileName,
  uploadProblem,
  withoutWhiteSpace,
} from '../../../../src/screens/teacher/courseware/rules.js';

const item = (over) => ({
  id: 'p',
  title: '课件',
  teacher: '王老师',
  subject: '数学',
  date: '2026-03-01',
  classIds: ['c1'],
  ownerId: 't1',
  ...over,
});

describe('what the screen shows', () => {
  const items = [
    item({ id: 'a', title: 'Fractions 分数', subject: '数学' }),
    item({ id: 'b', title: '古诗', teacher: 'Zhang Laoshi', subject: '语文', ownerId: 't2' }),
    item({ id: 'c', title: '光合作用', subject: '生物', date: '2026-03-02', classIds: ['c2'] }),
    item({ id: 'd', title: '方程', subject: '数学', date: '2026-03-02' }),
    item({ id: 'e', title: '无学科', subject: '' }),
  ];
  const own = (entry) => entry.ownerId === 't1';

  it.each([
    ['no filter', {}, ['a', 'b', 'd', 'e']],
    ['search in title, case-insensitive', { search: 'FRACT' }, ['a']],
    ['search in teacher', { search: 'zhang' }, ['b']],
    ['subject equal', { subject: '数学' }, ['a', 'd']],
    ['date equal', { date: '2026-03-02' }, ['d']],
    ['mine', { tab: 'mine' }, ['a', 'd', 'e']],
    ['all together', { subject: '数学', tab: 'mine', search: '方' }, ['d']],
  ])('%s', (_, filters, ids) => {
    expect(filterItems(classItems(items, 'c1'), filters, own).map((entry) => entry.id)).toEqual(ids);
  });

  it('subjects in order of first appearance, without blanks or repeats', () => {
    expect(distinctSubjects(items)).toEqual(['数学', '语文', '生物']);
  });
});

describe('choosing a file', () => {
  it.each([
    ['lesson.pptx', 10, ''],
    ['LESSON.PPTX', 10, ''],
    ['old.ppt', 10, ''],
    ['notes.pdf', 10, '暂时只支持 .pptx 和 .ppt 文件，请重新选择。'],
    ['pptx', 10, '暂时只支持 .pptx 和 .ppt 文件，请重新选择。'],
    ['empty.pptx', 0, '文件为空或已损坏，请重新导出 PPT 后上传。'],
  ])('%s of %d bytes', (name, size, problem) => {
    expect(fileProblem({ name, size })).toBe(problem);
  });

  it('titles without the extension and sizes in MB with one decimal', () => {
    expect(titleFromFileName('分数.初步.PPTX')).toBe('分数.初步');
    expect(titleFromFileName('a.ppt')).toBe('a');
    expect(megabytesText(1572864)).toBe('1.5');
    expect(megabytesText(1000)).toBe('0.0');
  });

  it('drops every white-space character of a class number', () => {
    expect(withoutWhiteSpace('1 2\t3\u30004')).toBe('1234');
  });
});

describe('before an upload', () => {
  const files = [item({ id: 'x', title: ' 分数 ', classIds: ['c2'] })];

  it('finds a same title only among the target classes', () => {
    expect(findSameTitle(files, '分数', ['c1'])).toBe(null);
    expect(findSameTitle(files, '分数 ', ['c1', 'c2'])?.id).toBe('x');
    expect(findSameTitle(files, '分', ['c2'])).toBe(null);
  });

  it('starts with the update target’s known classes, else the active class', () => {
    const classes = [{ id: 'c1' }, { id: 'c2' }];
    expect(initialTargets(item({ classIds: ['c2', 'left'] }), classes, 'c1')).toEqual(['c2']);
    expect(initialTargets(null, classes, 'c1')).toEqual(['c1']);
    expect(initialTargets(null, classes, '')).toEqual([]);
  });

  const ready = { file: { name: 'a.pptx' }, title: 'a', lessonDate: '2026-01-01', targets: ['c1'], online: true };
  it.each([
    [{}, ''],
    [{ file: null, title: '' }, '请先选择一份 PPT 课件。'],
    [{ title: '  ', lessonDate: '' }, '请填写课件标题。'],
    [{ lessonDate: '', targets: [] }, '请选择上课日期。'],
    [{ targets: [], online: false }, '请至少选择一个目标班级。'],
    [{ online: false }, '当前网络不可用，请联网后重新上传。'],
  ])('%j → %s', (change, problem) => {
    expect(uploadProblem({ ...ready, ...change })).toBe(problem);
  });
});
