import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { mapPublication } from '../../src/client/records.js';
import { CoursewareThumbnail, thumbnailTheme } from '../../src/kit/CoursewareThumbnail.jsx';

afterEach(cleanup);

function card(file, props = {}) {
  const { container } = render(<CoursewareThumbnail file={file} {...props} />);
  const root = container.firstElementChild;
  const part = (name) => root.querySelector(`.thumbnail-${name}`).textContent;
  return { root, part };
}

// jsdom reports colours as rgb().
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

describe('CoursewareThumbnail', () => {
  // The kit draws the theme a record carries; it keeps no table of subjects of its own.
  it.each([
    [{ subject: '数学', theme: 'history' }, 'history'],
    [{ subject: '化学', theme: 'chemistry' }, 'chemistry'],
    [{ subject: '数学' }, 'default'],
    [{ subject: '化学', theme: '' }, 'default'],
    [null, 'default'],
  ])('%o has the theme %s', (file, theme) => {
    expect(thumbnailTheme(file)).toBe(theme);
  });

  // A published courseware reaches the card with the theme of the one subject table (client/records.js
  // `subjectTheme`, pinned by its own test): the theme decides the art and the colours.
  it.each([
    ['化学', 'chemistry'],
    ['外语', 'english'],
    ['政治', 'history'],
    ['音乐', 'default'],
  ])('a published %j courseware is drawn in the %s theme', (subject, theme) => {
    const item = mapPublication({
      id: 'p1',
      classId: 'c1',
      title: '课件',
      subject,
      version: { id: 'v1', number: 1, sizeBytes: 1 },
    });
    const { root } = card(item);
    expect(root.classList.contains(`theme-${theme}`)).toBe(true);
    expect(root.style.backgroundColor).toBe(card({ theme, title: 'x' }).root.style.backgroundColor);
  });

  it.each([
    ['math', '#e9efdf', '#425e3c'],
    ['chinese', '#eeeade', '#645b40'],
    ['english', '#e2ecec', '#446e70'],
    ['physics', '#e5e9ee', '#5b7182'],
    ['biology', '#e7ecdc', '#5b764b'],
    ['chemistry', '#eae6dd', '#806e4c'],
    ['geography', '#e1ebeb', '#4f7770'],
    ['history', '#eee5dd', '#8c6c4c'],
    ['art', '#e9efdf', '#425e3c'],
  ])('the %s theme is drawn in %s / %s', (theme, background, ink) => {
    const { root } = card({ theme, subject: '数学', title: 'x' });
    expect(root.style.backgroundColor).toBe(rgb(background));
    expect(root.style.color).toBe(rgb(ink));
  });

  it('shows the book line, title, default subtitle, footer and the PPT corner', () => {
    const { part, root } = card({ subject: '数学', title: '函数的单调性', teacher: '王老师', version: 1 });
    expect(part('top')).toBe('普通高中教科书 · 数学');
    expect(part('title')).toBe('函数的单调性');
    expect(part('subtitle')).toBe('教学课件');
    expect(part('footer')).toBe('数学 · 王老师');
    expect(part('corner')).toBe('PPT');
    expect(root.querySelector('svg ellipse')).not.toBeNull();
    expect(root.classList.contains('thumbnail-large')).toBe(false);
  });

  it('shows the English book line, the subtitle, the version above 1 and the large form', () => {
    const { part, root } = card(
      { subject: '英语', title: 'Unit 1', subtitle: 'Reading', teacher: '李老师', version: 3 },
      { large: true },
    );
    expect(part('top')).toBe('ENGLISH · BOOK 1');
    expect(part('subtitle')).toBe('Reading');
    expect(part('corner')).toBe('PPT · V3');
    expect(root.classList.contains('thumbnail-large')).toBe(true);
  });

  it('draws an atom for the themes without their own drawing', () => {
    const { root } = card({ subject: '生物', title: '细胞' });
    expect(root.querySelectorAll('svg ellipse')).toHaveLength(2);
    expect(root.querySelector('svg').getAttribute('viewBox')).toBe('0 0 150 120');
  });
});
