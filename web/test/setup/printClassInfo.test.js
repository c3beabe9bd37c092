import { describe, expect, it, vi } from 'vitest';

import { printClassInfo } from '../../src/setup/printClassInfo.js';

function fakePopup() {
  const doc = document.implementation.createHTMLDocument('');
  const popup = { document: doc, opener: window, focus: vi.fn() };
  // What the window held when printing started: its content, and whether it could still reach this page.
  popup.print = vi.fn(() => {
    popup.atPrint = { opener: popup.opener, text: doc.body.textContent };
  });
  return popup;
}

describe('printClassInfo', () => {
  it('opens a 700 × 700 window, puts the text in a preformatted block as text only, and prints', () => {
    const popup = fakePopup();
    const open = vi.fn(() => popup);
    const notify = vi.fn();
    const text = '班级：<img src=x onerror=alert(1)></pre><script>bad()</script>\n班级号：123456';

    expect(printClassInfo(text, notify, open)).toBe(true);

    expect(open).toHaveBeenCalledWith('', '_blank', 'width=700,height=700');
    const doc = popup.document;
    expect(doc.title).toBe('班级加入信息');
    expect(doc.body.children).toHaveLength(1);
    const pre = doc.body.firstElementChild;
    expect(pre.tagName).toBe('PRE');
    expect(pre.textContent).toBe(text);
    // The markup in the class name stayed text: nothing but the block and its one text node exists.
    expect(doc.querySelectorAll('img, script')).toHaveLength(0);
    expect(pre.childNodes).toHaveLength(1);
    expect(pre.getAttribute('style')).toBe('font:20px/2 sans-serif;white-space:pre-wrap;padding:36px');
    expect(pre.style.whiteSpace).toBe('pre-wrap');
    expect(pre.style.padding).toBe('36px');
    expect(popup.print).toHaveBeenCalledTimes(1);
    expect(popup.atPrint).toEqual({ opener: null, text });
    expect(notify).not.toHaveBeenCalled();
  });

  it.each([
    ['returns null', () => null],
    [
      'throws',
      () => {
        throw new Error('refused');
      },
    ],
  ])('tells the user when window.open %s', (_, open) => {
    const notify = vi.fn();
    expect(printClassInfo('x', notify, open)).toBe(false);
    expect(notify).toHaveBeenCalledWith('打印窗口被浏览器拦截，请允许弹出窗口后重试');
  });
});
