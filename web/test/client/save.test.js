import { afterEach, describe, expect, it, vi } from 'vitest';

import { downloadTextFile } from '../../src/client/save.js';

describe('downloadTextFile', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('clicks a temporary link to a BOM-prefixed UTF-8 blob and releases it after 1 s', async () => {
    vi.useFakeTimers();
    const blobs = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob);
      return 'blob:vellora/1';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const clicked = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function record() {
      clicked.push({ href: this.getAttribute('href'), download: this.download, attached: this.isConnected });
    });

    downloadTextFile('一班-班级信息.txt', '班级号 1001');
    expect(clicked).toEqual([{ href: 'blob:vellora/1', download: '一班-班级信息.txt', attached: true }]);
    expect(document.querySelectorAll('a')).toHaveLength(0);
    expect(blobs[0].type).toBe('text/plain;charset=utf-8');
    const bytes = new Uint8Array(await blobs[0].arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes)).toBe('班级号 1001');

    vi.advanceTimersByTime(999);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:vellora/1');
    click.mockRestore();
  });
});
