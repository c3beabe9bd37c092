import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../../src/client/errors.js';
import { receiptRetryDelay, useCallReceiver } from '../../../src/school/receiver/useCallReceiver.js';
import { stopSpeech } from '../../../src/client/speech.js';
import { UUID } from '../../support.js';
import { CLASSROOM, createClassroomSchool, makeCall } from './classroomSchool.js';

const T0 = new Date(2024, 4, 6, 9, 0, 0).getTime();

function start(school, overrides = {}) {
  const seen = { receiver: null };
  const notify = vi.fn();
  function Harness({ mode = 'classroom', setupStep = null, classroom = CLASSROOM, online = true }) {
    seen.receiver = useCallReceiver({ school, mode, setupStep, classroomId: classroom?.id, online, notify });
    return null;
  }
  const view = render(<Harness {...overrides} />);
  return { seen, notify, rerender: (props) => view.rerender(<Harness {...overrides} {...props} />), view };
}

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
// play, dismiss and acknowledge run on a later turn: let the fake clock reach it.
const later = (fn) =>
  act(async () => {
    const done = fn();
    await vi.advanceTimersByTimeAsync(0);
    await done;
  });
const stages = (school) => school.log.filter((entry) => entry[0] !== 'local').map((entry) => entry.slice(0, 2).join(':'));

function setVisibility(value) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
  document.dispatchEvent(new Event('visibilitychange'));
}

// A speech synthesis the test drives: utterances start and end when the test says.
function installSynthesis() {
  const synth = { spoken: [], speak: vi.fn((u) => synth.spoken.push(u)), cancel: vi.fn(), getVoices: () => [] };
  vi.stubGlobal('speechSynthesis', synth);
  vi.stubGlobal(
    'SpeechSynthesisUtterance',
    class {
      constructor(text) {
        this.text = text;
      }
    },
  );
  return synth;
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});

afterEach(() => {
  cleanup();
  stopSpeech();
  vi.useRealTimers();
  delete document.visibilityState;
});

describe('useCallReceiver: the loop', () => {
  it('receives every new call once and in order, shows the oldest first, the next after an acknowledgement', async () => {
    const school = createClassroomSchool([
      makeCall('newer', { createdAt: T0 - 500 }),
      makeCall('older', { createdAt: T0 - 900 }),
      makeCall('expired', { expiresAt: T0 - 1 }),
      { ...makeCall('other-class'), classId: 'class-2' },
    ]);
    const { seen } = start(school);
    await advance(0);
    expect(seen.receiver.id).toMatch(UUID);
    expect(stages(school)).toEqual(['receive:newer', 'receive:older', 'display:older']);
    expect(seen.receiver.activeCall?.id).toBe('older');
    expect(school.getState().calls.find((c) => c.id === 'older').receiverId).toBe(seen.receiver.id);
    await advance(3000);
    expect(stages(school)).toHaveLength(3);
    await later(() => seen.receiver.acknowledge(seen.receiver.activeCall));
    expect(seen.receiver.activeCall).toBeNull();
    await advance(1000);
    expect(stages(school)).toEqual(['receive:newer', 'receive:older', 'display:older', 'ack:older', 'display:newer']);
    expect(seen.receiver.activeCall?.id).toBe('newer');
  });

  it('does nothing outside the classroom role, during setup, unbound or offline', async () => {
    for (const props of [{ mode: 'teacher' }, { setupStep: 'welcome' }, { classroom: null }, { online: false }]) {
      const school = createClassroomSchool([makeCall('a')]);
      const { view } = start(school, props);
      await advance(2000);
      expect(school.log).toEqual([]);
      view.unmount();
    }
  });

  it('a hidden page sends receive receipts but shows nothing until it becomes visible', async () => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    const school = createClassroomSchool([makeCall('a')]);
    const { seen } = start(school);
    await advance(2000);
    expect(stages(school)).toEqual(['receive:a']);
    expect(seen.receiver.activeCall).toBeNull();
    await act(async () => setVisibility('visible'));
    await advance(0);
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
  });

  it('a call displayed by an earlier page load is not shown again', async () => {
    const school = createClassroomSchool([makeCall('a', { deliveredAt: T0 - 5000, displayedAt: T0 - 4000, receiverId: 'old' })]);
    const { seen } = start(school);
    await advance(2000);
    expect(school.log).toEqual([]);
    expect(seen.receiver.activeCall).toBeNull();
  });

  it('dismisses at the first tick more than 20 s after the display', async () => {
    const school = createClassroomSchool([makeCall('a')]);
    const { seen } = start(school);
    await advance(0);
    await advance(20_000);
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
    await advance(1000);
    expect(stages(school)).toEqual(['receive:a', 'display:a', 'dismiss:a']);
    expect(seen.receiver.activeCall).toBeNull();
  });

  it('a service clock running behind cannot dismiss a call before it has been shown 20 s here', async () => {
    const school = createClassroomSchool([makeCall('a')], { serviceClockOffset: -60_000 });
    const { seen } = start(school);
    await advance(0);
    await advance(5000);
    expect(seen.receiver.activeCall?.id).toBe('a');
    expect(stages(school)).not.toContain('dismiss:a');
    await advance(17_000);
    expect(stages(school)).toContain('dismiss:a');
  });

  it('a call cancelled, acknowledged elsewhere or expired leaves the banner at the next tick', async () => {
    const school = createClassroomSchool([makeCall('a')]);
    const { seen } = start(school);
    await advance(0);
    act(() => school.patch('a', { cancelledAt: Date.now() }));
    await advance(1000);
    expect(seen.receiver.activeCall).toBeNull();
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
  });

  it('a failing receipt becomes a toast; the next tick tries again', async () => {
    const school = createClassroomSchool([makeCall('a')]);
    school.failNext = new Error('教室身份已失效，请使用恢复码重新绑定本机。');
    const { notify } = start(school);
    await advance(0);
    expect(notify).toHaveBeenCalledWith('教室身份已失效，请使用恢复码重新绑定本机。');
    await advance(1000);
    expect(stages(school)).toEqual(['receive:a', 'receive:a', 'display:a']);
  });

  it('a failed display receipt is tried again when the call is next picked', async () => {
    const school = createClassroomSchool([makeCall('a', { deliveredAt: T0 })]);
    school.failNext = new Error('网络错误');
    const { notify, seen } = start(school);
    await advance(0);
    expect(notify).toHaveBeenCalledWith('网络错误');
    await later(() => seen.receiver.dismiss({ id: 'a' }));
    await advance(1000);
    expect(stages(school)).toEqual(['display:a', 'dismiss:a']);
  });
});

describe('useCallReceiver: receipts during an outage', () => {
  it.each([
    ['a failed receipt waits 1 s, doubling to a minute', 1, 0, 1000],
    ['a failed receipt waits 1 s, doubling to a minute', 4, 0, 8000],
    ['a failed receipt waits 1 s, doubling to a minute', 9, 0, 60_000],
    ['and at least the Retry-After', 2, 10_000, 10_000],
    ['and at least the Retry-After, bounded to an hour', 1, 3e9, 3_600_000],
  ])('%s: failure %d, Retry-After %d ms → %d ms', (_, failures, retryAfterMs, expected) => {
    expect(receiptRetryDelay(failures, retryAfterMs)).toBe(expected);
  });

  it.each([
    ['"received", the service unreachable', 'receive', {}, new Error('无法连接Vellora服务器，请检查网络后重试。'), 55_000, [0, 1000, 3000, 7000, 15_000, 31_000]],
    [
      '"displayed", a 503 with Retry-After 10',
      'display',
      { deliveredAt: T0 },
      new ApiError('服务暂不可用。', { status: 503, retryAfterMs: 10_000 }),
      60_000,
      [0, 10_000, 20_000, 30_000, 40_000, 56_000],
    ],
  ])('%s: sent again only after its back-off, while the loop keeps its pace', async (_, stage, fields, error, outageMs, expected) => {
    const school = createClassroomSchool([makeCall('a', fields)]);
    const attempts = [];
    school.failing = (action) => {
      if (action !== stage) return null;
      attempts.push(Date.now() - T0);
      return error;
    };
    const { notify } = start(school);
    await advance(outageMs);
    expect(attempts).toEqual(expected);
    expect(notify).toHaveBeenCalledWith(error.message);
    // The service is back: the receipt goes out at its next turn, and the call goes on to the banner.
    school.failing = null;
    await advance(60_000);
    expect(stages(school).filter((entry) => entry === `${stage}:a`)).toHaveLength(expected.length + 1);
    expect(stages(school)).toContain('display:a');
    expect(school.getState().calls[0].displayedAt).not.toBeNull();
  });
});

describe('useCallReceiver: speech', () => {
  it('with the switch on, reads a call aloud: starting, speaking, spoken; no dismiss while speaking', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen } = start(school);
    await advance(0);
    expect(seen.receiver.speechEnabled).toBe(true);
    expect(synth.spoken[0].text).toBe('请张三到办公室（a）');
    expect(seen.receiver.speaking).toBe(true);
    act(() => synth.spoken[0].onstart());
    expect(school.getState().calls[0].audioStatus).toBe('speaking');
    await advance(30_000);
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
    await act(async () => synth.spoken[0].onend());
    expect(school.log.filter((e) => e[0] !== 'receive' && e[0] !== 'display')).toEqual([
      ['local', 'a', 'starting'],
      ['local', 'a', 'speaking'],
      ['audio', 'a', 'spoken', ''],
    ]);
    expect(seen.receiver.speaking).toBe(false);
    await advance(1000);
    expect(stages(school)).toContain('dismiss:a');
  });

  it('with the switch off, a call that asked for speech is reported muted; play unforced is refused', async () => {
    installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen, notify } = start(school);
    await advance(0);
    expect(school.log.at(-1)).toEqual(['audio', 'a', 'muted', '']);
    await later(() => seen.receiver.play(seen.receiver.activeCall));
    expect(notify).toHaveBeenLastCalledWith('请先开启教室语音播报');
    // Forced, it speaks (and its promise lasts as long as the speech).
    await later(() => void seen.receiver.play(seen.receiver.activeCall, true));
    expect(seen.receiver.speaking).toBe(true);
  });

  it('a cancel while speaking stops the speech and reports "播报已停止。"', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen } = start(school);
    await advance(0);
    expect(seen.receiver.speaking).toBe(true);
    await act(async () => school.patch('a', { cancelledAt: Date.now() }));
    await advance(0);
    expect(synth.cancel).toHaveBeenCalled();
    expect(school.log.at(-1)).toEqual(['audio', 'a', 'failed', '播报已停止。']);
    expect(seen.receiver.speaking).toBe(false);
  });

  it('without speech support: "failed" with its reason and a toast; the text still shows', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    vi.stubGlobal('speechSynthesis', undefined);
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen, notify } = start(school);
    await advance(0);
    expect(school.log.at(-1)).toEqual(['audio', 'a', 'failed', '本机没有可用的语音播报功能。']);
    expect(notify).toHaveBeenCalledWith('本机暂时无法语音播报，文字通告仍可查看');
    expect(seen.receiver.activeCall?.id).toBe('a');
  });

  it('a speech failure whose receipt also fails says the state was not saved', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { notify } = start(school);
    await advance(0);
    school.audio.mockRejectedValueOnce(new Error('offline'));
    await act(async () => synth.spoken[0].onerror({ error: 'not-allowed' }));
    await advance(0);
    expect(notify).toHaveBeenCalledWith('播报状态未能保存，请检查网络连接');
  });

  it('toggleSpeech stores the switch, toasts, and turning it off stops the speech', async () => {
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen, notify } = start(school);
    await advance(0);
    act(() => seen.receiver.toggleSpeech());
    expect(localStorage.getItem('vq-speech-enabled')).toBe('true');
    expect(notify).toHaveBeenLastCalledWith('语音已开启，新呼叫将按请求播报');
    await later(() => void seen.receiver.play(seen.receiver.activeCall));
    expect(synth.spoken).toHaveLength(1);
    await later(() => seen.receiver.play(seen.receiver.activeCall));
    expect(notify).toHaveBeenLastCalledWith('当前有一条通告正在播报，请稍候');
    await act(async () => seen.receiver.toggleSpeech(false));
    await advance(0);
    expect(localStorage.getItem('vq-speech-enabled')).toBe('false');
    expect(notify).toHaveBeenCalledWith('教室已静音，文字通告正常显示');
    expect(school.log.at(-1)).toEqual(['audio', 'a', 'failed', '播报已停止。']);
  });

  it.each([
    ['true', true],
    ['false', false],
    ['yes', false],
    [null, false],
  ])('reads the stored switch %s as %s', (stored, on) => {
    if (stored !== null) localStorage.setItem('vq-speech-enabled', stored);
    const { seen } = start(createClassroomSchool([]));
    expect(seen.receiver.speechEnabled).toBe(on);
  });
});
