// The page decides by the native side's sentences as the native texts table words them: with every one of
// them reworded (and the no-program advice now naming a marker of a damaged file), a broken-off download is
// still retried by itself and each open failure still shows under its own kind.
import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { OpenCoursewareDialog } from '../../src/screens/classroom/library/OpenCoursewareDialog.jsx';
import { isTransientDownloadFailure } from '../../src/sync/queue.js';
import { createFakeNative, renderWithServices } from '../render.jsx';
import { courseware } from '../screens/classroom/library/fixtures.js';

const REWORDED = vi.hoisted(() => ({
  connectFailed: '连不上课件服务器。',
  streamBroken: '传输断开了。',
  alreadyDownloading: '这份课件已经在下载。',
  serverStatusBefore: '服务器答复 ',
  serverStatusAfter: ' 号错误。',
  noPresentationProgram: '这台电脑没有演示程序，装好后不用重新下载，文件也并非不存在。',
  fileMissing: '找不到这份课件。',
  folderMissing: '本机还没有课件文件夹。',
  outsideCache: '这个文件不归课件库管。',
}));
vi.mock('../../src/client/nativeTexts.js', () => ({ NATIVE_TEXTS: Object.freeze({ ...REWORDED }) }));

afterEach(cleanup);

describe('decisions by native sentences', () => {
  it.each([
    [REWORDED.connectFailed, true],
    [REWORDED.streamBroken, true],
    [REWORDED.alreadyDownloading, true],
    [`${REWORDED.serverStatusBefore}503${REWORDED.serverStatusAfter}`, true],
    [`${REWORDED.serverStatusBefore}403${REWORDED.serverStatusAfter}`, false],
    // The earlier words no longer come from the native side.
    ['课件下载中断，稍后可以继续。', false],
  ])('a download that failed with "%s" is retried by itself: %s', (failure, retried) => {
    expect(isTransientDownloadFailure(failure)).toBe(retried);
  });

  it.each([
    [REWORDED.noPresentationProgram, '未找到 PPT 打开程序'],
    [REWORDED.fileMissing, '课件文件不可用'],
    [REWORDED.folderMissing, '课件文件不可用'],
    [REWORDED.outsideCache, '课件文件不可用'],
  ])('an open failure "%s" is shown under "%s"', async (failure, heading) => {
    const native = createFakeNative({ openCourseware: vi.fn(async () => Promise.reject(failure)) });
    renderWithServices(
      <OpenCoursewareDialog payload={courseware({ localPath: '/cache/a.pptx' })} onClose={vi.fn()} />,
      {
        app: { mode: 'classroom', downloadFile: vi.fn(async () => undefined) },
        services: { native },
      },
    );
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.getByText(failure)).toBeTruthy();
  });
});
