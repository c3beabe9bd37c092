import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createReachability } from '../../../../src/client/transport.js';
import { createCallReceiver } from '../../../../src/school/receiver/callReceiver.js';
import { ClassroomNoticesScreen } from '../../../../src/screens/classroom/notices/ClassroomNoticesScreen.jsx';
import { IncomingCallBanner } from '../../../../src/screens/classroom/notices/IncomingCallBanner.jsx';
import { renderWithServices } from '../../../render.jsx';
import { CLASSROOM, createClassroomSchool, makeCall } from '../../../school/receiver/classroomSchool.js';

const receivers = new Set();
// A deadline that only bounds a hang.
const WAIT = { timeout: 10_000 };

afterEach(() => {
  cleanup();
  for (const receiver of receivers) receiver.stop();
  receivers.clear();
  vi.useRealTimers();
});

/** A receiver store whose snapshot holds `fields`; its actions are spies. */
const fakeReceiver = (fields = {}) => {
  const snapshot = Object.freeze({
    id: 'receiver-1',
    activeCall: null,
    speechEnabled: false,
    speaking: false,
    ...fields,
  });
  return {
    getSnapshot: () => snapshot,
    subscribe: () => () => {},
    toggleSpeech: vi.fn(),
    play: vi.fn(async () => {}),
    dismiss: vi.fn(async () => {}),
    acknowledge: vi.fn(async () => {}),
  };
};

const twoStudents = [
  { id: 's1', name: '张三', number: '01' },
  { id: 's2', name: '李四', number: '' },
];

/** The banner over the receiver the page's areas hold. */
const renderBanner = (receiver) => renderWithServices(<IncomingCallBanner />, { app: { mode: 'classroom', receiver } });

describe('IncomingCallBanner', () => {
  it('shows the active call with its students, content, teacher, class and audio state', async () => {
    const call = makeCall('a', {
      students: twoStudents,
      speechRequested: true,
      audioStatus: 'muted',
      content: '请到<b>办公室</b>',
    });
    const receiver = fakeReceiver({ activeCall: call });
    const user = userEvent.setup({ delay: null });
    renderBanner(receiver);
    const banner = screen.getByRole('region', { name: '收到学生呼叫' });
    expect(within(banner).getByText('学生呼叫')).toBeTruthy();
    expect(within(banner).getByText('新通告')).toBeTruthy();
    expect(within(banner).getByRole('heading', { name: '张三、李四' })).toBeTruthy();
    expect(within(banner).getByText('张三（01号） · 李四')).toBeTruthy();
    expect(within(banner).getByText('请到<b>办公室</b>')).toBeTruthy();
    expect(banner.querySelector('b')).toBeNull();
    expect(within(banner).getByText('王老师')).toBeTruthy();
    expect(within(banner).getByText(/^高一（1）班 · /)).toBeTruthy();
    expect(within(banner).getByText('教室已静音')).toBeTruthy();
    await user.click(within(banner).getByRole('button', { name: '开启声音并播报本条' }));
    expect(receiver.toggleSpeech).toHaveBeenCalledWith(true);
    expect(receiver.play).toHaveBeenCalledWith(call, true);
    await user.click(within(banner).getByRole('button', { name: '知道了' }));
    expect(receiver.acknowledge).toHaveBeenCalledWith(call);
    await user.click(within(banner).getByRole('button', { name: '收起学生呼叫' }));
    expect(receiver.dismiss).toHaveBeenCalledWith(call);
  });

  it.each([
    ['no active call', null],
    ['an acknowledged call', makeCall('a', { ackAt: 1 })],
    ['a cancelled call', makeCall('a', { cancelledAt: 1 })],
  ])('shows nothing for %s', (_, call) => {
    const { container } = renderBanner(fakeReceiver({ activeCall: call }));
    expect(container.innerHTML).toBe('');
  });

  it('offers the extra button only when speech was asked for and the switch is off; goes away at expiry', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    const call = makeCall('a', { speechRequested: true, expiresAt: Date.now() + 1500 });
    renderBanner(fakeReceiver({ activeCall: call, speechEnabled: true }));
    expect(screen.queryByRole('button', { name: '开启声音并播报本条' })).toBeNull();
    cleanup();
    renderBanner(fakeReceiver({ activeCall: { ...call, speechRequested: false } }));
    expect(screen.queryByRole('button', { name: '开启声音并播报本条' })).toBeNull();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByRole('region', { name: '收到学生呼叫' })).toBeNull();
  });
});

describe('IncomingCallBanner over the call receiver', () => {
  /** The banner and a page around it, over a real receiver whose school holds one new call. */
  async function showCall() {
    const school = createClassroomSchool([makeCall('a')]);
    const receiver = createCallReceiver({ school, notify: vi.fn(), reachability: createReachability() });
    receivers.add(receiver);
    renderWithServices(
      <>
        <main tabIndex={-1}>
          <button type="button">上传课件</button>
        </main>
        <IncomingCallBanner />
      </>,
      { app: { mode: 'classroom', receiver } },
    );
    act(() => receiver.configure({ mode: 'classroom', setupStep: null, classroomId: CLASSROOM.id, online: true }));
    const banner = await screen.findByRole('region', { name: '收到学生呼叫' }, WAIT);
    return { school, banner };
  }

  // After the banner's own buttons, focus goes to what the person acts on next, not to the page's body.
  it.each([
    ['知道了', 'the control it came from', true, 'ack'],
    ['收起学生呼叫', 'the control it came from', true, 'dismiss'],
    ['知道了', 'the main content when it came from nowhere', false, 'ack'],
  ])('"%s" takes the call away and focus back to %s', async (name, _, fromControl, stage) => {
    const user = userEvent.setup({ delay: null });
    const { school, banner } = await showCall();
    const before = screen.getByRole('button', { name: '上传课件' });
    if (fromControl) before.focus();
    await user.click(within(banner).getByRole('button', { name }));
    await waitFor(() => expect(screen.queryByRole('region', { name: '收到学生呼叫' })).toBeNull(), WAIT);
    expect(school.log.at(-1)).toEqual([stage, 'a']);
    expect(document.activeElement).toBe(fromControl ? before : screen.getByRole('main'));
  });
});

describe('ClassroomNoticesScreen', () => {
  function setup(calls, receiverFields = {}, action = vi.fn(async () => ({}))) {
    const receiver = fakeReceiver(receiverFields);
    const result = renderWithServices(<ClassroomNoticesScreen />, {
      app: {
        mode: 'classroom',
        classroom: CLASSROOM,
        receiver,
        school: { state: { schema: 1, rosters: {}, calls }, action },
      },
    });
    return { ...result, receiver, action, user: userEvent.setup({ delay: null }) };
  }
  const ids = () => [...document.querySelectorAll('[data-call-id]')].map((el) => el.dataset.callId);

  it('lists received calls of the bound class by tab', async () => {
    const now = Date.now();
    const { user } = setup([
      makeCall('open', { deliveredAt: now }),
      makeCall('acked', { deliveredAt: now, ackAt: now }),
      makeCall('expired', { deliveredAt: now, expiresAt: now - 1 }),
      makeCall('not-received'),
      { ...makeCall('other', { deliveredAt: now }), classId: 'class-2' },
    ]);
    expect(ids()).toEqual(['open', 'acked', 'expired']);
    await user.click(screen.getByRole('tab', { name: '待处理' }));
    expect(ids()).toEqual(['open']);
    await user.click(screen.getByRole('tab', { name: '已结束' }));
    expect(ids()).toEqual(['acked', 'expired']);
    expect(document.querySelector('[data-call-id="expired"]').className).toContain('is-ended');
    const acked = document.querySelector('[data-call-id="acked"]');
    expect(within(acked).getByRole('button', { name: '已确认' })).toHaveProperty('disabled', true);
    expect(within(acked).getByRole('button', { name: '重新播报' })).toHaveProperty('disabled', true);
  });

  it('replays, acknowledges (display first) and flips the speech switch', async () => {
    const call = makeCall('a', { deliveredAt: Date.now() });
    const { user, receiver, action } = setup([call]);
    const card = document.querySelector('[data-call-id="a"]');
    await user.click(within(card).getByRole('button', { name: '重新播报' }));
    expect(receiver.play).toHaveBeenCalledWith(call);
    await user.click(within(card).getByRole('button', { name: '知道了' }));
    expect(action).toHaveBeenCalledWith('a', 'display', CLASSROOM.id, 'receiver-1');
    expect(receiver.acknowledge).toHaveBeenCalledWith(call);
    await user.click(screen.getByRole('button', { name: '开启语音播报' }));
    expect(receiver.toggleSpeech).toHaveBeenCalled();
    await user.click(within(card).getByRole('button', { name: '详情' }));
    expect(screen.getByRole('dialog', { name: '呼叫详情' })).toBeTruthy();
  });

  it('disables replay while something is spoken; a display failure becomes a toast', async () => {
    const action = vi.fn(async () => {
      throw new Error('教室身份已失效。');
    });
    const { user, receiver, app } = setup(
      [makeCall('a', { deliveredAt: Date.now() })],
      { speaking: true, speechEnabled: true },
      action,
    );
    expect(screen.getByRole('button', { name: '重新播报' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '语音已开启' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '知道了' }));
    expect(app.notify).toHaveBeenCalledWith('教室身份已失效。');
    expect(receiver.acknowledge).not.toHaveBeenCalled();
  });

  it('empty', () => {
    setup([]);
    expect(screen.getByText('暂时没有课堂通告')).toBeTruthy();
    expect(screen.getByText('教师从本班学生名单发送呼叫后，通告会显示在这里。')).toBeTruthy();
  });
});
