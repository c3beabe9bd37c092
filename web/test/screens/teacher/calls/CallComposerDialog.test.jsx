import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../../src/client/errors.js';
import { stopSpeech } from '../../../../src/client/speech.js';
import { CallComposerDialog } from '../../../../src/screens/teacher/calls/CallComposerDialog.jsx';
import { createFakeApi, renderWithServices } from '../../../render.jsx';
import { UUID } from '../../../support.js';
import { CLASS, createClassService } from '../roster/fakeSchool.jsx';

afterEach(() => {
  cleanup();
  stopSpeech();
});

const STUDENTS = [
  { id: 's1', name: '张三', number: '01', group: '', active: true },
  { id: 's2', name: '李四', number: '', group: '', active: true },
  { id: 's3', name: '王五', number: '03', group: '', active: false },
];

// The composer over the real school store, whose service client is the class service's fake.
function setup({ studentIds = ['s1', 's2'], students = STUDENTS, app = {} } = {}) {
  const classService = createClassService(CLASS.id, { students });
  const onClose = vi.fn();
  const result = renderWithServices(
    <CallComposerDialog payload={{ classInfo: { id: CLASS.id }, studentIds }} onClose={onClose} />,
    {
      app: {
        classes: [CLASS],
        activeClassId: CLASS.id,
        profile: { id: 't1', name: '王老师', callLocation: '办公室' },
        school: { state: classService.state },
        ...app,
      },
      services: { api: createFakeApi(classService.api) },
    },
  );
  return { ...result, ...classService, onClose, user: userEvent.setup({ delay: null }) };
}

const text = () => screen.getByLabelText('通告内容，可直接修改');
const sendButton = () => screen.getByRole('button', { name: '发送呼叫' });

describe('CallComposerDialog', () => {
  // A rare character outside the Basic Multilingual Plane counts once, as the page's own rules count it.
  it.each([
    ['报到地点（选填）', 60],
    ['通告内容，可直接修改', 240],
  ])('limits %s to %i characters, not UTF-16 units', async (label, max) => {
    const { user } = setup();
    const field = screen.getByLabelText(label);
    await user.clear(field);
    await user.click(field);
    await user.paste('𠀀'.repeat(max + 1));
    expect(field.value).toBe('𠀀'.repeat(max));
    if (max === 240) expect(screen.getByText('240/240')).toBeTruthy();
  });

  it('starts from the profile: chips, location, automatic text that follows the location until edited', async () => {
    const { user } = setup();
    const chips = screen.getByRole('list', { name: '呼叫对象' });
    expect(
      within(chips)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['张三（01号）', '李四']);
    expect(screen.getByRole('heading', { name: '张三、李四' })).toBeTruthy();
    expect(text().value).toBe('请张三（01号）、李四同学到办公室找王老师。');
    expect(screen.getByText(`${'请张三（01号）、李四同学到办公室找王老师。'.length}/240`)).toBeTruthy();
    expect(screen.getByText('高一（1）班 · 2 位同学')).toBeTruthy();
    const location = screen.getByLabelText('报到地点（选填）');
    await user.clear(location);
    expect(text().value).toBe('请张三（01号）、李四同学到王老师处报到。');
    await user.type(location, '操场');
    expect(text().value).toBe('请张三（01号）、李四同学到操场找王老师。');
    await user.type(text(), '！');
    await user.type(location, '东侧');
    expect(text().value).toBe('请张三（01号）、李四同学到操场找王老师。！');
    await user.click(screen.getByRole('button', { name: '恢复自动文案' }));
    expect(text().value).toBe('请张三（01号）、李四同学到操场东侧找王老师。');
    const duration = screen.getByLabelText('通告有效期');
    expect(
      within(duration)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['1 分钟内有效', '5 分钟内有效', '10 分钟内有效', '30 分钟内有效']);
    expect(duration.value).toBe('10');
  });

  it('sends once on a double press, then stores the trimmed location, closes, shows the log and a toast', async () => {
    const { api, app, onClose, school, user } = setup();
    // The service answers once the test says so.
    let finish;
    const create = api.createCall.getMockImplementation();
    api.createCall.mockImplementationOnce(
      (...args) => new Promise((resolve) => (finish = () => resolve(create(...args)))),
    );
    const send = school.send;
    const location = screen.getByLabelText('报到地点（选填）');
    await user.clear(location);
    await user.type(location, '  ');
    await user.selectOptions(screen.getByLabelText('通告有效期'), '5');
    await user.click(screen.getByLabelText(/同时语音播报/));
    await user.dblClick(sendButton());
    expect(send).toHaveBeenCalledOnce();
    const [sent] = send.mock.calls[0];
    expect(sent).toEqual({
      id: expect.stringMatching(UUID),
      classInfo: CLASS,
      studentIds: ['s1', 's2'],
      location: '  ',
      content: '请张三（01号）、李四同学到王老师处报到。',
      speechRequested: false,
      minutes: 5,
    });
    expect(api.createCall).toHaveBeenCalledOnce();
    expect(api.createCall).toHaveBeenCalledWith(
      CLASS.id,
      {
        studentIds: ['s1', 's2'],
        content: '请张三（01号）、李四同学到王老师处报到。',
        location: '  ',
        speechRequested: false,
        expiresMinutes: 5,
      },
      sent.id,
    );
    await act(async () => finish());
    expect(onClose).toHaveBeenCalledOnce();
    expect(school.getState().calls.map((call) => call.id)).toEqual([sent.id]);
    expect(app.setView).toHaveBeenCalledWith('calls');
    expect(app.notify).toHaveBeenCalledWith('呼叫已发送，等待教室接收');
    const update = app.setProfile.mock.calls[0][0];
    expect(update({ id: 't1', name: '王老师', callLocation: '办公室' })).toEqual({
      id: 't1',
      name: '王老师',
      callLocation: '',
    });
  });

  it('a failure stays in the dialog and the retry repeats the same call id; an empty text is sent as is', async () => {
    const { api, onClose, school, user } = setup();
    api.createCall.mockRejectedValueOnce(
      new ApiError('通告内容不能为空。', { code: 'VALIDATION_FAILED', status: 400 }),
    );
    const send = school.send;
    await user.clear(text());
    await user.click(sendButton());
    expect(await screen.findByText('通告内容不能为空。')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    expect(send.mock.calls[0][0].content).toBe('');
    await user.click(sendButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(send.mock.calls[1][0].id).toBe(send.mock.calls[0][0].id);
  });

  // The service keeps its answer under the key, a refusal too: what differs from a refused call is a new call.
  const refused = () => new ApiError('通告内容不能为空。', { code: 'VALIDATION_FAILED', status: 400 });
  const lost = () => new ApiError('无法连接Vellora服务器，请检查网络后重试。', { code: 'NETWORK_ERROR', status: 0 });
  it.each([
    [
      'the automatic text is back',
      true,
      refused,
      (user) => user.click(screen.getByRole('button', { name: '恢复自动文案' })),
    ],
    ['the text is edited', true, refused, (user) => user.type(text(), '快')],
    ['the location changed', true, refused, (user) => user.type(screen.getByLabelText('报到地点（选填）'), '二楼')],
    ['the duration changed', true, refused, (user) => user.selectOptions(screen.getByLabelText('通告有效期'), '30')],
    ['speech is switched', true, refused, (user) => user.click(screen.getByLabelText(/同时语音播报/))],
    ['nothing changed after a refusal', false, refused, async () => {}],
    ['nothing changed after a lost answer', false, lost, async () => {}],
    ['a change after a lost answer', true, lost, (user) => user.type(text(), '快')],
  ])('after a failed send, when %s, the next send is a new call: %s', async (_, fresh, failure, change) => {
    const { api, onClose, school, user } = setup();
    api.createCall.mockImplementationOnce(() => Promise.reject(failure()));
    const send = school.send;
    await user.clear(text());
    await user.click(sendButton());
    expect(await screen.findByText(failure().message)).toBeTruthy();
    await change(user);
    await user.click(sendButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [first, second] = send.mock.calls.map(([call]) => call.id);
    expect(second).toMatch(UUID);
    expect(second !== first).toBe(fresh);
  });

  it('an automatic text over the limit is counted as it is and cannot be sent until it is shortened', async () => {
    const many = Array.from({ length: 30 }, (_, index) => ({
      id: `m${index}`,
      name: `学生${String(index + 1).padStart(2, '0')}`,
      number: String(index + 1).padStart(2, '0'),
      group: '',
      active: true,
    }));
    const { school, user } = setup({
      students: many,
      studentIds: many.map((s) => s.id),
      app: { profile: { id: 't1', name: '王老师', callLocation: '' } },
    });
    const length = Array.from(text().value).length;
    expect(length).toBeGreaterThan(240);
    expect(screen.getByText(`${length}/240`)).toBeTruthy();
    expect(sendButton()).toHaveProperty('disabled', true);
    await user.click(sendButton());
    expect(school.send).not.toHaveBeenCalled();
    await user.clear(text());
    await user.type(text(), '请全班同学到操场集合。');
    expect(sendButton()).toHaveProperty('disabled', false);
    await user.click(sendButton());
    await waitFor(() => expect(school.send).toHaveBeenCalledOnce());
  });

  it('refuses when a chosen student is no longer active, and when offline', async () => {
    const changed = setup({ studentIds: ['s1', 's3'] });
    expect(screen.getByRole('alert').textContent).toBe('班级成员或名单已变化，请重新选择学生。');
    expect(sendButton()).toHaveProperty('disabled', true);
    changed.unmount();
    setup({ app: { online: false } });
    expect(screen.getByText('当前离线，联网后才能发送呼叫。')).toBeTruthy();
    expect(sendButton()).toHaveProperty('disabled', true);
  });

  it('a student deactivated in another window while the dialog is open makes it refuse', async () => {
    const { school, service } = setup();
    expect(sendButton()).toHaveProperty('disabled', false);
    // The change, as the roster reload the other window's save leads to brings it.
    service.students = STUDENTS.map((s) => (s.id === 's2' ? { ...s, active: false } : s));
    service.revision += 1;
    await act(() => school.refreshRoster(CLASS.id));
    expect(sendButton()).toHaveProperty('disabled', true);
    expect(screen.getByRole('alert').textContent).toBe('班级成员或名单已变化，请重新选择学生。');
  });

  it('the preview reports that speech is unavailable', async () => {
    vi.stubGlobal('speechSynthesis', undefined);
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: '试听语音' }));
    expect(await screen.findByText('此浏览器暂不支持语音播报，请使用文字通告。')).toBeTruthy();
  });

  it('closing while the preview speaks stops it', async () => {
    const synth = { speak: vi.fn(), cancel: vi.fn(), getVoices: () => [] };
    vi.stubGlobal('speechSynthesis', synth);
    vi.stubGlobal(
      'SpeechSynthesisUtterance',
      class {
        constructor(t) {
          this.text = t;
        }
      },
    );
    const { user, unmount } = setup();
    await user.click(screen.getByRole('button', { name: '试听语音' }));
    expect(synth.speak.mock.calls[0][0].text).toBe('请张三（01号）、李四同学到办公室找王老师。');
    unmount();
    expect(synth.cancel).toHaveBeenCalled();
  });
});
