import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createApiClient } from '../../../../src/client/api.js';
import { UploadCoursewareDialog } from '../../../../src/screens/teacher/courseware/UploadCoursewareDialog.jsx';
import { renderWithServices, whenEnabled } from '../../../render.jsx';
import { stubXhr, UUID } from '../../../support.js';

afterEach(cleanup);

const CLASSES = [
  { id: 'c1', name: '一班', number: '100001' },
  { id: 'c2', name: '二班', number: '100002' },
  { id: 'c3', name: '三班', number: '100003' },
];
const PROFILE = { id: 't1', teacherNumber: 'Li_01', name: '李老师', subject: '数学' };
const pptx = (name = '分数的初步认识.pptx', size = 2 * 1048576) => new File([new Uint8Array(size)], name);

function start({ payload, files = [], app = {} } = {}) {
  const { instances } = stubXhr();
  const api = createApiClient({ baseUrl: 'https://service.test/v1', production: false });
  api.setToken('vta_token');
  const listClassCourseware = vi.fn(async () => ({ courseware: [] }));
  api.listClassCourseware = listClassCourseware;
  const onClose = vi.fn();
  const user = userEvent.setup();
  const result = renderWithServices(<UploadCoursewareDialog payload={payload} onClose={onClose} />, {
    app: { classes: CLASSES, activeClassId: 'c1', profile: PROFILE, files, ...app },
    services: { api },
  });
  return { ...result, user, api, xhrs: instances, onClose, listClassCourseware };
}

const drawer = () => screen.getByRole('dialog', { name: /上传课件|更新课件/ });
const chooseFile = (user, file) => user.upload(screen.getByLabelText('选择 PPT 文件'), file);
const primary = () => within(drawer()).getByRole('button', { name: /上传并发布|重新上传/ });
const form = (xhr) =>
  Object.fromEntries(
    [...xhr.body.entries()].map(([name, value]) => [name, value instanceof File ? value.name : value]),
  );

describe('choosing the file', () => {
  it('takes a .PPTX and titles it without the extension; refuses a PDF and an empty file and keeps the choice', async () => {
    const { user } = start();
    expect(within(drawer()).getByRole('heading', { level: 2 }).textContent).toBe('上传课件');
    await chooseFile(user, pptx('LESSON.PPTX', 1572864));
    expect(screen.getByPlaceholderText('输入课件标题').value).toBe('LESSON');
    expect(screen.getByText('1.5 MB · 点击重新选择')).toBeTruthy();

    // user-event would filter by accept; the refusal is the page's own rule.
    // Each refusal is shown right under the drop zone, where the file was chosen.
    const zone = screen.getByRole('button', { name: /LESSON\.PPTX/ });
    fireEvent.change(screen.getByLabelText('选择 PPT 文件'), { target: { files: [new File(['%PDF'], 'notes.pdf')] } });
    expect(screen.getByRole('alert').textContent).toBe('暂时只支持 .pptx 和 .ppt 文件，请重新选择。');
    expect(zone.nextElementSibling).toBe(screen.getByRole('alert'));
    fireEvent.change(screen.getByLabelText('选择 PPT 文件'), { target: { files: [new File([], 'empty.pptx')] } });
    expect(screen.getByRole('alert').textContent).toBe('文件为空或已损坏，请重新导出 PPT 后上传。');
    expect(zone.nextElementSibling).toBe(screen.getByRole('alert'));
    expect(screen.getByText('LESSON.PPTX')).toBeTruthy();
  });

  it('takes the first dropped file', () => {
    start();
    const zone = screen.getByRole('button', { name: /拖入 PPT 课件/ });
    fireEvent.drop(zone, { dataTransfer: { files: [pptx('drop.ppt', 10)] } });
    expect(screen.getByText('drop.ppt')).toBeTruthy();
    expect(screen.getByPlaceholderText('输入课件标题').value).toBe('drop');
  });
});

describe('checks before sending', () => {
  it.each([
    ['no file', async () => {}, '请先选择一份 PPT 课件。'],
    [
      'no title',
      async (user) => {
        await chooseFile(user, pptx());
        await user.clear(screen.getByPlaceholderText('输入课件标题'));
        await user.type(screen.getByPlaceholderText('输入课件标题'), '  ');
      },
      '请填写课件标题。',
    ],
    [
      'no class',
      async (user) => {
        await chooseFile(user, pptx());
        await user.click(screen.getByRole('checkbox', { name: /一班/ }));
      },
      '请至少选择一个目标班级。',
    ],
  ])('%s', async (_, prepare, text) => {
    const { user, xhrs } = start();
    await prepare(user);
    await user.click(primary());
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(xhrs).toHaveLength(0);
  });

  it('no date: the cleared field looks empty (no grey date of today) and nothing is sent', async () => {
    const { user, xhrs } = start();
    await chooseFile(user, pptx());
    const date = within(drawer()).getByLabelText('上课日期');
    expect(date.getAttribute('data-empty')).toBe('false');
    await user.clear(date);
    expect(date.getAttribute('data-empty')).toBe('true');
    await user.click(primary());
    expect(screen.getByRole('alert').textContent).toBe('请选择上课日期。');
    expect(xhrs).toHaveLength(0);
  });

  it('offline, nothing is sent', async () => {
    const { user, xhrs } = start({ app: { online: false } });
    await chooseFile(user, pptx());
    await user.click(primary());
    expect(screen.getByRole('alert').textContent).toBe('当前网络不可用，请联网后重新上传。');
    expect(xhrs).toHaveLength(0);
  });
});

describe('uploading', () => {
  it('sends the multipart form with progress, publishes, and reloads the target classes', async () => {
    const { user, xhrs, app, listClassCourseware, workspace } = start();
    const published = {
      id: 'cw1',
      classId: 'c1',
      title: '分数',
      lessonDate: '2026-09-01',
      version: {
        id: 'cw1-v1',
        number: 1,
        sizeBytes: 2097152,
        sha256: 'a'.repeat(64),
        originalName: '分数的初步认识.pptx',
      },
    };
    listClassCourseware.mockImplementation(async (classId) => ({ courseware: classId === 'c1' ? [published] : [] }));
    await chooseFile(user, pptx());
    await user.click(screen.getByRole('checkbox', { name: /三班/ }));
    await user.clear(screen.getByPlaceholderText('输入课件标题'));
    await user.type(screen.getByPlaceholderText('输入课件标题'), ' 分数 ');
    expect(screen.getByText('已选择 2 个班级')).toBeTruthy();
    await user.click(primary());

    const [xhr] = xhrs;
    expect(xhr.method).toBe('POST');
    expect(xhr.url).toBe('https://service.test/v1/teacher/courseware');
    expect(xhr.requestHeaders['Idempotency-Key']).toMatch(UUID);
    expect(xhr.requestHeaders.Authorization).toBe('Bearer vta_token');
    expect([...xhr.body.keys()]).toEqual(['file', 'title', 'subject', 'lessonDate', 'classIds']);
    expect(form(xhr)).toMatchObject({
      file: '分数的初步认识.pptx',
      title: '分数',
      subject: '数学',
      classIds: '["c1","c3"]',
    });
    expect(form(xhr).lessonDate).toMatch(/^\d{4}-\d{2}-\d{2}$/);

    expect(screen.getByText('正在上传')).toBeTruthy();
    expect(primary().disabled).toBe(true);
    expect(screen.getByPlaceholderText('输入课件标题').disabled).toBe(true);
    act(() => xhr.upload.onprogress({ lengthComputable: true, loaded: 1, total: 3 }));
    expect(screen.getByText('33%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('value')).toBe('33');
    expect(within(drawer()).getByRole('button', { name: '取消上传' })).toBeTruthy();

    await act(async () => xhr.respond(201, { courseware: { id: 'cw1' } }));
    expect(screen.getByText('课件已发布')).toBeTruthy();
    expect(screen.getByText('已发布至 2 个班级')).toBeTruthy();
    expect(screen.getByText(/一班、三班/)).toBeTruthy();
    expect(listClassCourseware.mock.calls.map(([id]) => id)).toEqual(['c1', 'c3']);
    expect(app.setFiles).toHaveBeenCalled();
    expect(workspace.getSnapshot().files.map((item) => [item.publicationId, item.title])).toEqual([['cw1', '分数']]);
    expect(app.notify).toHaveBeenCalledWith('课件已发布到 2 个班级');
  });

  it('draws the progress at most once per 250 ms of the clock: the latest value at the end, 100 at once', async () => {
    const { user, xhrs } = start();
    await chooseFile(user, pptx());
    await user.click(primary());
    const [xhr] = xhrs;
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    try {
      const percent = () => drawer().querySelector('.upload-progress strong').textContent;
      const report = (loaded) => act(() => xhr.upload.onprogress({ lengthComputable: true, loaded, total: 100 }));
      const wait = (ms) => act(() => vi.advanceTimersByTime(ms));
      // Each step, then the percentage the drawer shows after it.
      for (const [step, shown] of [
        [() => report(10), '10%'],
        [() => [20, 30, 40].forEach(report), '10%'],
        [() => wait(249), '10%'],
        [() => wait(1), '40%'],
        [() => report(50), '40%'],
        [() => wait(250), '50%'],
        [() => wait(1000), '50%'],
        [() => report(60), '60%'],
        [() => report(100), '100%'],
      ]) {
        step();
        expect(percent()).toBe(shown);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failure keeps the key for "重新上传"; a changed target makes a new one', async () => {
    const { user, xhrs } = start();
    await chooseFile(user, pptx());
    await user.click(primary());
    await act(async () => xhrs[0].respond(500, { error: { message: '存储暂时不可用。' } }));
    expect((await screen.findByRole('alert')).textContent).toBe('存储暂时不可用。');
    expect(primary().textContent).toBe('重新上传');
    await user.click(await whenEnabled(primary));
    await waitFor(() => expect(xhrs).toHaveLength(2));
    expect(xhrs[1].requestHeaders['Idempotency-Key']).toBe(xhrs[0].requestHeaders['Idempotency-Key']);
    await act(async () => xhrs[1].onerror());
    expect((await screen.findByRole('alert')).textContent).toBe('上传连接中断，请检查网络后重新上传。');
    await user.click(await whenEnabled(() => screen.getByRole('checkbox', { name: /二班/ })));
    await user.click(await whenEnabled(primary));
    await waitFor(() => expect(xhrs).toHaveLength(3));
    expect(xhrs[2].requestHeaders['Idempotency-Key']).not.toBe(xhrs[0].requestHeaders['Idempotency-Key']);
  });

  it('a failure without a message shows the fallback', async () => {
    const { user, api } = start();
    api.uploadCourseware = vi.fn(async () => {
      throw new Error('');
    });
    await chooseFile(user, pptx());
    await user.click(primary());
    expect(await screen.findByText('上传失败，请重试。')).toBeTruthy();
  });

  it('once the upload succeeded, a failed reload is a toast and the dialog says published', async () => {
    const { user, xhrs, app, listClassCourseware } = start();
    listClassCourseware.mockRejectedValue(
      Object.assign(new Error('无法连接Vellora服务器，请检查网络后重试。'), { code: 'NETWORK_ERROR' }),
    );
    await chooseFile(user, pptx());
    await user.click(primary());
    await act(async () => xhrs[0].respond(201, {}));
    expect(await screen.findByText('课件已发布')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '重新上传' })).toBe(null);
    expect(app.notify).toHaveBeenCalledWith('无法连接Vellora服务器，请检查网络后重试。');
    expect(app.notify).not.toHaveBeenCalledWith('课件已发布到 1 个班级');
    await user.click(screen.getByRole('button', { name: '完成' }));
  });

  it('closing while uploading asks first; confirming aborts and closes; keeping it goes on', async () => {
    const { user, xhrs, onClose } = start();
    await chooseFile(user, pptx());
    await user.click(primary());
    await user.keyboard('{Escape}');
    const confirm = screen.getByRole('dialog', { name: '取消本次上传？' });
    expect(within(confirm).getByText('课件尚未发布，取消后需要重新选择文件。')).toBeTruthy();
    await user.click(within(confirm).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog', { name: '取消本次上传？' })).toBe(null);
    expect(xhrs[0].aborted).toBeUndefined();
    expect(onClose).not.toHaveBeenCalled();

    await user.click(screen.getByRole('button', { name: '关闭上传' }));
    await user.click(
      within(screen.getByRole('dialog', { name: '取消本次上传？' })).getByRole('button', { name: '取消上传' }),
    );
    expect(xhrs[0].aborted).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    // The cancelled upload is never shown as a failure.
    expect(screen.queryByRole('alert')).toBe(null);
  });

  it.each([
    ['publishes', (xhr) => xhr.respond(201, {}), '课件已发布'],
    [
      'fails',
      (xhr) => xhr.respond(500, { error: { code: 'INTERNAL', message: '服务器暂时无法保存课件。' } }),
      '服务器暂时无法保存课件。',
    ],
  ])('an upload that %s while "取消本次上传？" is open takes the question away', async (_, finish, shown) => {
    const { user, xhrs, onClose } = start();
    await chooseFile(user, pptx());
    await user.click(primary());
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: '取消本次上传？' })).toBeTruthy();
    await act(async () => finish(xhrs[0]));
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: '取消本次上传？' })).toBe(null);
    expect(screen.queryByText('课件尚未发布，取消后需要重新选择文件。')).toBe(null);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a drawer that goes away aborts its upload', async () => {
    const { user, xhrs, unmount } = start();
    await chooseFile(user, pptx());
    await user.click(primary());
    unmount();
    expect(xhrs[0].aborted).toBe(true);
  });

  it('closes at once when nothing runs: overlay press, Escape and the buttons', async () => {
    const { user, onClose } = start();
    fireEvent.mouseDown(document.querySelector('.upload-overlay'));
    await user.keyboard('{Escape}');
    await user.click(within(drawer()).getByRole('button', { name: '取消' }));
    fireEvent.mouseDown(within(drawer()).getByPlaceholderText('输入课件标题'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('same titles and updates', () => {
  const mine = {
    id: 'p1',
    coursewareId: 'cw-1',
    title: '分数',
    version: 3,
    ownerId: 't1',
    teacher: '李老师',
    classIds: ['c1'],
    subject: '数学',
    date: '2026-03-01',
  };
  const theirs = { ...mine, id: 'p2', coursewareId: 'cw-2', ownerId: 't9', teacher: '张老师', classIds: ['c2'] };

  it('published only outside the targets: no question', async () => {
    const { user, xhrs } = start({ files: [theirs] });
    await chooseFile(user, pptx('分数.pptx'));
    await user.click(primary());
    expect(xhrs).toHaveLength(1);
  });

  it('a shared class asks; another teacher’s courseware cannot be updated; a new courseware can be made', async () => {
    const { user, xhrs } = start({ files: [theirs] });
    await chooseFile(user, pptx('分数.pptx'));
    await user.click(screen.getByRole('checkbox', { name: /二班/ }));
    await user.click(primary());
    const question = screen.getByRole('dialog', { name: '发现同名课件' });
    expect(within(question).getByText('「分数」已经发布，当前版本 v3。')).toBeTruthy();
    const update = within(question).getByRole('button', { name: /更新现有课件/ });
    expect(update.disabled).toBe(true);
    expect(update.textContent).toContain('这份课件属于其他教师，你没有更新权限');
    await user.click(within(question).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog', { name: '发现同名课件' })).toBe(null);
    expect(drawer()).toBeTruthy();
    expect(xhrs).toHaveLength(0);

    await user.click(primary());
    await user.click(
      within(screen.getByRole('dialog', { name: '发现同名课件' })).getByRole('button', { name: /作为新课件上传/ }),
    );
    expect(xhrs[0].url).toBe('https://service.test/v1/teacher/courseware');
  });

  it('the own courseware gets a new version under its encoded id', async () => {
    const { user, xhrs } = start({ files: [{ ...mine, coursewareId: 'cw/../1' }] });
    await chooseFile(user, pptx('分数.pptx'));
    await user.click(primary());
    await user.click(
      within(screen.getByRole('dialog', { name: '发现同名课件' })).getByRole('button', { name: /更新现有课件/ }),
    );
    expect(xhrs[0].url).toBe('https://service.test/v1/teacher/courseware/cw%2F..%2F1/versions');
    expect(within(drawer()).getByRole('heading', { level: 2 }).textContent).toBe('更新课件');
  });

  it('opened for an update: keeps the title, starts with its classes, refuses another teacher’s item', async () => {
    const own = start({ payload: { ...mine, classIds: ['c2'] } });
    expect(within(drawer()).getByRole('heading', { level: 2 }).textContent).toBe('更新课件');
    expect(screen.getByText('仅选中的班级会收到新版本。原先已发布、但本次未勾选的班级将继续保留原版本。')).toBeTruthy();
    await chooseFile(own.user, pptx('new-name.pptx'));
    expect(screen.getByPlaceholderText('输入课件标题').value).toBe('分数');
    expect(screen.getByRole('checkbox', { name: /二班/ }).checked).toBe(true);
    expect(screen.getByRole('checkbox', { name: /一班/ }).checked).toBe(false);
    await own.user.click(primary());
    expect(own.xhrs[0].url).toBe('https://service.test/v1/teacher/courseware/cw-1/versions');
    cleanup();

    const other = start({ payload: theirs });
    await chooseFile(other.user, pptx());
    await other.user.click(primary());
    expect(screen.getByRole('alert').textContent).toBe('只能更新自己上传的课件。');
    expect(other.xhrs).toHaveLength(0);
  });
});

describe('focus', () => {
  it('moves into the drawer, wraps Tab at both ends, and goes back on close', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { user, unmount } = start();
    const section = drawer();
    expect(document.activeElement).toBe(section);
    await user.keyboard('{Shift>}{Tab}{/Shift}');
    const last = within(section).getByRole('button', { name: '上传并发布' });
    expect(document.activeElement).toBe(last);
    await user.tab();
    expect(document.activeElement).toBe(within(section).getByRole('button', { name: '关闭上传' }));
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
