import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../src/client/errors.js';
import { stopSpeech } from '../../../src/client/speech.js';
import { createReachability, RELEASE_SPREAD_MS } from '../../../src/client/transport.js';
import { createCallReceiver, receiptRetryDelay } from '../../../src/school/receiver/callReceiver.js';
import { installSynthesis, UUID } from '../../support.js';
import { CLASSROOM, createClassroomSchool, makeCall } from './classroomSchool.js';

const T0 = new Date(2024, 4, 6, 9, 0, 0).getTime();

// The receivers a test made, stopped after it.
const running = new Set();

/** A receiver over `school`, configured with the page's values; `seen.receiver` is its snapshot with its actions. */
function start(school, overrides = {}, deps = {}) {
  const notify = vi.fn();
  const store = createCallReceiver({ school, notify, reachability: createReachability(), ...deps });
  running.add(store);
  const { mode = 'classroom', setupStep = null, classroom = CLASSROOM, online = true } = overrides;
  store.configure({ mode, setupStep, classroomId: classroom?.id, online });
  const seen = {
    get receiver() {
      const { toggleSpeech, play, dismiss, acknowledge } = store;
      return { ...store.getSnapshot(), toggleSpeech, play, dismiss, acknowledge };
    },
  };
  return { seen, notify, store, view: { unmount: () => store.stop() } };
}

// Runs `fn`, then lets the promises it started settle (without moving the clock).
const settled = async (fn) => {
  fn();
  for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
};
const advance = (ms) => vi.advanceTimersByTimeAsync(ms);
// play, dismiss and acknowledge run on a later turn: let the fake clock reach it.
const later = async (fn) => {
  const done = fn();
  await vi.advanceTimersByTimeAsync(0);
  await done;
};
const stages = (school) =>
  school.log.filter((entry) => entry[0] !== 'local').map((entry) => entry.slice(0, 2).join(':'));

function setVisibility(value) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});

afterEach(() => {
  for (const store of running) store.stop();
  running.clear();
  stopSpeech();
  vi.useRealTimers();
  delete document.visibilityState;
});

describe('call receiver: the loop', () => {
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
    await settled(() => setVisibility('visible'));
    await advance(0);
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
  });

  // A restart: the earlier page load showed the call (its receiver id), and nobody acknowledged it.
  it.each([
    ['4 s ago', { displayedAt: T0 - 4000 }, 16_000],
    [
      '4 s ago by a service clock 5 min ahead (a time not reached here yet counts as now)',
      { displayedAt: T0 + 296_000 },
      20_000,
    ],
    ['25 s ago', { displayedAt: T0 - 25_000 }, null],
    ['4 s ago and acknowledged', { displayedAt: T0 - 4000, ackAt: T0 - 3000 }, null],
    ['4 s ago and dismissed', { displayedAt: T0 - 4000, dismissedAt: T0 - 3000 }, null],
  ])(
    'a call an earlier page load displayed %s is shown again for what is left of its time: %s ms',
    async (_, fields, shownFor) => {
      const school = createClassroomSchool([makeCall('a', { deliveredAt: T0 - 5000, receiverId: 'old', ...fields })]);
      const { seen } = start(school);
      await advance(0);
      if (shownFor === null) {
        await advance(2000);
        expect(school.log).toEqual([]);
        expect(seen.receiver.activeCall).toBeNull();
        return;
      }
      expect(seen.receiver.activeCall?.id).toBe('a');
      expect(stages(school)).toEqual(['display:a']);
      await advance(shownFor - 1000);
      expect(stages(school)).toEqual(['display:a']);
      await advance(2000);
      expect(stages(school)).toEqual(['display:a', 'dismiss:a']);
      expect(seen.receiver.activeCall).toBeNull();
    },
  );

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

  it.each([
    ['behind', -60_000],
    ['5 min ahead', 300_000],
  ])('a service clock %s: the call is dismissed once it has been shown 20 s here', async (_, serviceClockOffset) => {
    const school = createClassroomSchool([makeCall('a')], { serviceClockOffset });
    const { seen } = start(school);
    await advance(0);
    await advance(5000);
    expect(seen.receiver.activeCall?.id).toBe('a');
    expect(stages(school)).not.toContain('dismiss:a');
    await advance(17_000);
    expect(stages(school)).toContain('dismiss:a');
    expect(seen.receiver.activeCall).toBeNull();
  });

  it('a receipt the service ignores (its clock 5 min ahead counts the call as ended) backs off, without a notice', async () => {
    const school = createClassroomSchool([makeCall('a', { expiresAt: T0 + 60_000 })], { serviceClockOffset: 300_000 });
    const { notify } = start(school);
    const times = [];
    school.action.mockImplementation(
      (
        (answer) =>
        async (...args) => {
          if (args[1] === 'receive') times.push(Date.now() - T0);
          return answer(...args);
        }
      )(school.action.getMockImplementation()),
    );
    await advance(10_000);
    // 0 s, 1 s, 3 s and 7 s instead of every second; the display, ignored too, is not repeated.
    expect(times).toEqual([0, 1000, 3000, 7000]);
    expect(stages(school).filter((stage) => stage === 'display:a')).toHaveLength(1);
    expect(notify).not.toHaveBeenCalled();
  });

  it('a call cancelled, acknowledged elsewhere or expired leaves the banner at the next tick', async () => {
    const school = createClassroomSchool([makeCall('a')]);
    const { seen } = start(school);
    await advance(0);
    school.patch('a', { cancelledAt: Date.now() });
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

describe('call receiver: receipts during an outage', () => {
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
    [
      '"received", the service unreachable',
      'receive',
      {},
      new Error('无法连接Vellora服务器，请检查网络后重试。'),
      55_000,
      [0, 1000, 3000, 7000, 15_000, 31_000],
    ],
    [
      '"displayed", a 503 with Retry-After 10',
      'display',
      { deliveredAt: T0 },
      new ApiError('服务暂不可用。', { status: 503, retryAfterMs: 10_000 }),
      60_000,
      [0, 10_000, 20_000, 30_000, 40_000, 56_000],
    ],
  ])(
    '%s: sent again only after its back-off, while the loop keeps its pace',
    async (_, stage, fields, error, outageMs, expected) => {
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
    },
  );
});

describe('call receiver: speech', () => {
  it('with the switch on, reads a call aloud: starting, speaking, spoken; no dismiss while speaking', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen } = start(school);
    await advance(0);
    expect(seen.receiver.speechEnabled).toBe(true);
    expect(synth.spoken[0].text).toBe('请张三到办公室（a）');
    expect(seen.receiver.speaking).toBe(true);
    synth.spoken[0].onstart();
    expect(school.getState().calls[0].audioStatus).toBe('speaking');
    await advance(30_000);
    expect(stages(school)).toEqual(['receive:a', 'display:a']);
    await settled(() => synth.spoken[0].onend());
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
    await settled(() => school.patch('a', { cancelledAt: Date.now() }));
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
    await settled(() => synth.spoken[0].onerror({ error: 'not-allowed' }));
    await advance(0);
    expect(notify).toHaveBeenCalledWith('播报状态未能保存，请检查网络连接');
  });

  // The speech ends while the service gives no answer: the result waits, the newest per call, and goes
  // out once the service answers (its back-off over, or the next answer to any request).
  it.each([
    ['"spoken", sent after its back-off', 'onend', ['spoken', ''], 'backoff'],
    [
      '"failed" with its reason, sent after its back-off',
      'onerror',
      ['failed', '浏览器需要先点击“开启语音播报”，请手动重播本条。'],
      'backoff',
    ],
    ['"spoken", sent when the service answers again', 'onend', ['spoken', ''], 'answered'],
  ])(
    'a speech result the service did not get is kept and sent again: %s',
    async (_, ending, [status, error], release) => {
      localStorage.setItem('vq-speech-enabled', 'true');
      const synth = installSynthesis();
      const reachability = createReachability();
      const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
      const answer = school.audio.getMockImplementation();
      let down = true;
      school.audio.mockImplementation(async (...args) => {
        if (down) {
          reachability.unreachable();
          throw new ApiError('无法连接Vellora服务器，请检查网络后重试。', { code: 'NETWORK_ERROR' });
        }
        return answer(...args);
      });
      const { notify } = start(school, {}, { reachability });
      await advance(0);
      synth.spoken[0].onstart();
      await settled(() =>
        ending === 'onend' ? synth.spoken[0].onend() : synth.spoken[0].onerror({ error: 'not-allowed' }),
      );
      expect(notify).toHaveBeenCalledWith('播报状态未能保存，请检查网络连接');
      // Not "正在播报" for a speech that ended, and not turned into another result.
      const call = () => school.getState().calls[0];
      expect(call()).toMatchObject({ audioStatus: status, audioError: error, audioUnsent: true });
      const sent = () => school.audio.mock.calls.map(([, , body]) => `${body.audioStatus}:${body.audioError}`);
      expect(sent()).toEqual([`${status}:${error}`]);
      await advance(10_000);
      const tried = sent().length;
      expect(tried).toBeLessThan(6);
      down = false;
      if (release === 'answered') {
        // Released senders go out spread over a few seconds.
        await settled(() => reachability.answered());
        await advance(RELEASE_SPREAD_MS);
      } else {
        await advance(60_000);
      }
      expect(sent()).toEqual(Array(tried + 1).fill(`${status}:${error}`));
      expect(call().audioStatus).toBe(status);
      expect(call().audioUnsent).toBeUndefined();
      await advance(5000);
      expect(sent()).toHaveLength(tried + 1);
    },
  );

  it('a "spoken" the service refuses for good is reported "failed" with its reason', async () => {
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    school.audio.mockRejectedValueOnce(new ApiError('回执内容不正确。', { status: 400, code: 'RECEIPT_INVALID' }));
    const { notify } = start(school);
    await advance(0);
    await settled(() => synth.spoken[0].onend());
    expect(school.log.filter((entry) => entry[0] === 'audio')).toEqual([['audio', 'a', 'failed', '回执内容不正确。']]);
    expect(notify).not.toHaveBeenCalledWith('播报状态未能保存，请检查网络连接');
    expect(school.getState().calls[0].audioUnsent).toBeUndefined();
  });

  it('toggleSpeech stores the switch, toasts, and turning it off stops the speech', async () => {
    const synth = installSynthesis();
    const school = createClassroomSchool([makeCall('a', { speechRequested: true, audioStatus: 'pending' })]);
    const { seen, notify } = start(school);
    await advance(0);
    seen.receiver.toggleSpeech();
    expect(localStorage.getItem('vq-speech-enabled')).toBe('true');
    expect(notify).toHaveBeenLastCalledWith('语音已开启，新呼叫将按请求播报');
    await later(() => void seen.receiver.play(seen.receiver.activeCall));
    expect(synth.spoken).toHaveLength(1);
    await later(() => seen.receiver.play(seen.receiver.activeCall));
    expect(notify).toHaveBeenLastCalledWith('当前有一条通告正在播报，请稍候');
    await settled(() => seen.receiver.toggleSpeech(false));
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
