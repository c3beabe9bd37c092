import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { NATIVE_TEXTS } from '../../../../src/client/nativeTexts.js';
import { OpenCoursewareDialog } from '../../../../src/screens/classroom/library/OpenCoursewareDialog.jsx';
import { createFakeNative, renderWithServices } from '../../../render.jsx';
import { deferred } from '../../../support.js';
import { courseware } from './fixtures.js';

function renderDialog(openCourseware, item = courseware({ title: '分数', localPath: '/cache/a.pptx' })) {
  const onClose = vi.fn();
  const native = createFakeNative({ openCourseware });
  const result = renderWithServices(<OpenCoursewareDialog payload={item} onClose={onClose} />, {
    app: { mode: 'classroom', downloadFile: vi.fn(async () => undefined) },
    services: { native },
  });
  return { ...result, onClose, native, item };
}

const title = () => screen.getByRole('dialog').getAttribute('aria-label');

afterEach(cleanup);

describe('OpenCoursewareDialog', () => {
  it('opens the cached file at once and closes on success', async () => {
    const { onClose, native } = renderDialog(vi.fn(async () => null));
    expect(native.openCourseware).toHaveBeenCalledWith('/cache/a.pptx');
    await act(async () => {});
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('cannot be dismissed while opening', async () => {
    const { onClose } = renderDialog(vi.fn(() => new Promise(() => {})));
    expect(title()).toBe('正在打开课件');
    expect(screen.getByText('正在调用本机默认程序，请稍候。')).toBeTruthy();
    const closeButtons = screen.getAllByRole('button', { name: '关闭' });
    expect(closeButtons).toHaveLength(1); // the footer's, no header close
    expect(closeButtons[0].disabled).toBe(true);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.modal-overlay'));
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['课件文件不存在，请重新下载。', '课件文件不可用'],
    ['本机课件缓存目录不可用', '课件文件不可用'],
    ['未检测到可以打开 PPT 的程序，请安装 LibreOffice Impress 等演示文稿程序。', '未找到 PPT 打开程序'],
    ['只能打开已下载的 PPT 或 PPTX 课件。', '未找到 PPT 打开程序'],
    // The native side's own sentences, as its texts table holds them: each under its kind, whatever words
    // a rewording gives it.
    [NATIVE_TEXTS.noPresentationProgram, '未找到 PPT 打开程序'],
    [NATIVE_TEXTS.fileMissing, '课件文件不可用'],
    [NATIVE_TEXTS.folderMissing, '课件文件不可用'],
    [NATIVE_TEXTS.outsideCache, '课件文件不可用'],
  ])('a failure "%s" is shown under "%s"', async (failure, heading) => {
    renderDialog(vi.fn(async () => Promise.reject(failure)));
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
    expect(title()).toBe('打开课件遇到问题');
    expect(screen.getByText(failure)).toBeTruthy();
  });

  it.each([
    ['no program for the file', NATIVE_TEXTS.noPresentationProgram, '已下载', true],
    ['a missing file', '课件文件不存在，请重新下载。', '下载失败', false],
  ])('with %s the badge reads as the file is', async (_, failure, badge, downloadedNote) => {
    renderDialog(vi.fn(async () => Promise.reject(failure)));
    await screen.findByText(failure);
    const summary = document.querySelector('.open-summary');
    expect(summary.textContent).toContain(badge);
    expect(summary.textContent).not.toContain(badge === '已下载' ? '下载失败' : '已下载');
    expect(Boolean(screen.queryByText('课件已下载到本机，但本机没有可以打开它的程序。'))).toBe(downloadedNote);
  });

  it('re-downloads a damaged file, goes back, and opens again from "ready"', async () => {
    const user = userEvent.setup({ delay: null });
    const openCourseware = vi
      .fn()
      .mockRejectedValueOnce('课件文件不存在，请重新下载。')
      .mockImplementationOnce(() => new Promise(() => {}));
    const { app, item } = renderDialog(openCourseware);
    await user.click(await screen.findByRole('button', { name: '重新下载' }));
    expect(app.downloadFile).toHaveBeenCalledWith(item);
    expect(title()).toBe('重新下载课件');
    expect(screen.getByText('正在重新建立下载任务。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '返回课件' }));
    expect(title()).toBe('打开课件');
    expect(screen.getByText('可以重新尝试调用本机默认程序打开。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '重新打开' }));
    expect(title()).toBe('正在打开课件');
    expect(openCourseware).toHaveBeenCalledTimes(2);
  });

  it('says the previous version is opened, and ignores a result after it was closed', async () => {
    const pending = deferred();
    const item = courseware({
      title: '新版',
      status: 'update',
      openingPreviousVersion: true,
      localPath: '/cache/old.pptx',
    });
    const { onClose, unmount } = renderDialog(
      vi.fn(() => pending.promise),
      item,
    );
    expect(screen.getByText('数学 · 王老师 · 50.0 MB · 本机已下载版本')).toBeTruthy();
    unmount();
    pending.resolve(null);
    await act(async () => {});
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows the fixed text of a failure without text', async () => {
    renderDialog(vi.fn(async () => Promise.reject('')));
    expect(
      await screen.findByText(
        '未检测到可以打开PPT的程序，请安装LibreOffice Impress等演示文稿程序，或者手动选择打开方式。',
      ),
    ).toBeTruthy();
  });
});
