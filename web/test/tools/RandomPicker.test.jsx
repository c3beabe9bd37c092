import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createPickerState, drawStudents, startNewRound, updatePickerSettings } from '../../src/tools/picker.js';
import RandomPicker from '../../src/tools/RandomPicker.jsx';
import { whenEnabled } from '../render.jsx';

const speech = vi.hoisted(() => ({ speakText: null, stopSpeech: null }));
vi.mock('../../src/client/speech.js', () => ({
  speakText: (...args) => speech.speakText(...args),
  stopSpeech: (...args) => speech.stopSpeech(...args),
}));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const ROSTER = [
  { id: 's1', name: '张一', number: '01', active: true },
  { id: 's2', name: '李二', number: '', active: true },
  { id: 's3', name: '王三', number: '03', active: true },
  { id: 's4', name: '赵四', number: '04', active: false },
];

// A host over the real picker rules, holding the state as the registry would. `index` picks who is drawn.
function Harness({ initial = createPickerState(), roster = ROSTER, spy, index = () => 0 }) {
  const [state, setState] = useState(initial);
  const apply = (change) =>
    new Promise((resolve, reject) => {
      setState((current) => {
        try {
          const next = change(current);
          queueMicrotask(() => resolve(next));
          return next;
        } catch (failure) {
          queueMicrotask(() => reject(failure));
          return current;
        }
      });
    });
  const host = {
    classInfo: { id: 'room', name: '三班', number: '3' },
    mode: 'classroom',
    roster,
    activity: state,
    close: spy.close,
    notify: vi.fn(),
    update: (revision, patch) => {
      const refusal = spy.update(revision, patch);
      if (refusal instanceof Error) return Promise.reject(refusal);
      return apply((current) => updatePickerSettings(current, revision, patch));
    },
    draw: (revision) => {
      spy.draw(revision);
      return apply((current) =>
        drawStudents(current, roster, revision, index, 1_700_000_000_000, `draw-${current.revision}`),
      );
    },
    reset: (revision) => {
      spy.reset(revision);
      return apply((current) => startNewRound(current, revision));
    },
  };
  return <RandomPicker host={host} />;
}

const spies = () => ({ close: vi.fn(), update: vi.fn(), draw: vi.fn(), reset: vi.fn() });

describe('RandomPicker drawing', () => {
  it('rolls 8 names 80 ms apart, draws at 720 ms against the revision noted at the press', async () => {
    vi.useFakeTimers();
    const spy = spies();
    render(<Harness spy={spy} initial={{ ...createPickerState(), revision: 4 }} />);
    expect(screen.getByText('3 位在班学生')).toBeTruthy();
    expect(screen.getByText('等待抽取')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '开始抽取' }));
    const shown = [];
    const rolling = () => document.querySelector('.picker-rolling-name').textContent;
    shown.push(rolling());
    for (let step = 1; step < 8; step += 1) {
      act(() => vi.advanceTimersByTime(79));
      expect(rolling()).toBe(shown.at(-1));
      act(() => vi.advanceTimersByTime(1));
      shown.push(rolling());
    }
    // The pool's names in pool order, again from the start when there are fewer than eight.
    expect(shown).toEqual(['张一', '李二', '王三', '张一', '李二', '王三', '张一', '李二']);
    expect(screen.getByText('正在随机抽取，请稍候…')).toBeTruthy();
    expect(screen.getByRole('button', { name: '正在抽取…' }).disabled).toBe(true);
    act(() => vi.advanceTimersByTime(159));
    expect(spy.draw).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(spy.draw).toHaveBeenCalledWith(4);
    expect(screen.getByText('抽取结果')).toBeTruthy();
    expect(screen.getByText('本次抽中 1 位同学')).toBeTruthy();
    expect(screen.getByText('结果已保存至本机抽取记录')).toBeTruthy();
    expect(screen.getByRole('button', { name: '再抽一次' })).toBeTruthy();
  });

  it('leaving the tool cancels the pending draw', () => {
    vi.useFakeTimers();
    const spy = spies();
    const { unmount } = render(<Harness spy={spy} />);
    fireEvent.click(screen.getByRole('button', { name: '开始抽取' }));
    act(() => vi.advanceTimersByTime(300));
    unmount();
    vi.advanceTimersByTime(1000);
    expect(spy.draw).not.toHaveBeenCalled();
  });

  // Press the draw button and let the roll run its 720 ms on fake timers.
  async function drawOnce(name) {
    fireEvent.click(screen.getByRole('button', { name }));
    await act(async () => vi.advanceTimersByTime(720));
  }

  it('draws every active student once in a round, then says the round is used up', async () => {
    vi.useFakeTimers();
    render(<Harness spy={spies()} index={(n) => n - 1} />);
    const drawn = [];
    for (let i = 0; i < 3; i += 1) {
      await drawOnce(i === 0 ? '开始抽取' : '再抽一次');
      drawn.push(document.querySelector('.picker-drawn strong').textContent);
    }
    expect(drawn).toEqual(['王三', '李二', '张一']);
    expect(screen.getByText('本轮已无可抽学生，可检查排除设置或开始新一轮。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '再抽一次' }).disabled).toBe(true);
    const history = screen.getByText('抽取记录').closest('section');
    expect(within(history).getAllByRole('listitem')).toHaveLength(3);
    expect(within(history).getAllByText('第 1 轮')).toHaveLength(3);
  });

  it('announces the draw when voice is on, and can stop it', async () => {
    vi.useFakeTimers();
    let finish;
    speech.speakText = vi.fn((_text, onStart) => {
      onStart();
      return new Promise((resolve, reject) => (finish = { resolve, reject }));
    });
    speech.stopSpeech = vi.fn(() => finish.reject(new Error('播报已停止。')));
    render(<Harness spy={spies()} initial={{ ...createPickerState(), voice: true, count: 2 }} />);
    await drawOnce('开始抽取');
    expect(screen.getByText('正在播报姓名…')).toBeTruthy();
    expect(speech.speakText).toHaveBeenCalledWith('请张一（01号）、李二同学参与本次课堂活动。', expect.any(Function));
    expect(screen.getByRole('button', { name: '再抽一次' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '停止播报' }));
    await act(async () => {});
    expect(screen.getByText('播报已停止。')).toBeTruthy();
  });
});

describe('RandomPicker settings', () => {
  it('saves each setting with the current revision and shows a refused one', async () => {
    const user = userEvent.setup({ delay: null });
    const spy = spies();
    render(<Harness spy={spy} initial={{ ...createPickerState(), revision: 2 }} />);
    await user.selectOptions(screen.getByRole('combobox', { name: '每次抽取人数' }), '3');
    expect(spy.update).toHaveBeenLastCalledWith(2, { count: 3 });
    expect(await screen.findByText('每次 3 人')).toBeTruthy();
    await user.selectOptions(await whenEnabled(() => screen.getByRole('combobox', { name: '每次抽取人数' })), '4');
    expect(await screen.findByText('本轮剩余 3 人，请减少抽取人数。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '开始抽取' }).disabled).toBe(true);
    await user.click(await whenEnabled(() => screen.getByRole('checkbox', { name: /本轮不重复/ })));
    expect(spy.update).toHaveBeenLastCalledWith(4, { noRepeat: false });
    expect(await screen.findByText('允许重复抽取')).toBeTruthy();
    spy.update.mockReturnValueOnce(new Error('抽取设置已在其他窗口更新，请按最新状态重试。'));
    await user.click(await whenEnabled(() => screen.getByRole('checkbox', { name: /自动播报姓名/ })));
    expect((await screen.findByRole('alert')).textContent).toBe('抽取设置已在其他窗口更新，请按最新状态重试。');
    expect(screen.getByRole('checkbox', { name: /自动播报姓名/ }).checked).toBe(false);
  });

  it('excludes students for the round, counting only active ones', async () => {
    const user = userEvent.setup({ delay: null });
    const spy = spies();
    // s4 was excluded and later deactivated: it stays excluded but is not counted.
    render(<Harness spy={spy} initial={{ ...createPickerState(), revision: 1, excluded: ['s4'] }} />);
    await user.click(screen.getByRole('button', { name: /临时排除学生/ }));
    const dialog = screen.getByRole('dialog', { name: '临时排除学生' });
    expect(within(dialog).getByText('已排除0人')).toBeTruthy();
    expect(within(dialog).queryByText('赵四')).toBeNull();
    await user.type(within(dialog).getByRole('searchbox', { name: '搜索要排除的学生' }), '03');
    expect(within(dialog).getAllByRole('checkbox')).toHaveLength(1);
    await user.click(within(dialog).getByRole('checkbox', { name: /王三/ }));
    expect(within(dialog).getByText('已排除1人')).toBeTruthy();
    await user.clear(within(dialog).getByRole('searchbox', { name: '搜索要排除的学生' }));
    await user.type(within(dialog).getByRole('searchbox', { name: '搜索要排除的学生' }), '钱');
    expect(within(dialog).getByText('没有找到这位同学。')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '保存临时排除' }));
    expect(spy.update).toHaveBeenCalledWith(1, { excluded: ['s4', 's3'] });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('2', { selector: '.picker-pool strong' })).toBeTruthy();
  });

  it('a new round keeps the settings and history and uses the revision of the dialog’s opening', async () => {
    const user = userEvent.setup({ delay: null });
    const spy = spies();
    const initial = {
      ...createPickerState(),
      revision: 7,
      round: 2,
      used: ['s1'],
      history: [{ id: 'h', at: 0, round: 2, students: [{ id: 's1', name: '张一', number: '01' }] }],
    };
    render(<Harness spy={spy} initial={initial} />);
    await user.click(screen.getByRole('button', { name: '开始新一轮' }));
    const dialog = screen.getByRole('dialog', { name: '开始新一轮抽取？' });
    await user.click(within(dialog).getByRole('button', { name: '确认开始新一轮' }));
    expect(spy.reset).toHaveBeenCalledWith(7);
    expect(await screen.findByText('第 3 轮')).toBeTruthy();
    expect(screen.getByText('张一（01号）')).toBeTruthy();
  });
});

describe('RandomPicker screens', () => {
  it('a class without active students says so and leads back', async () => {
    const user = userEvent.setup({ delay: null });
    const spy = spies();
    render(<Harness spy={spy} roster={[{ id: 'x', name: '停', active: false }]} />);
    expect(screen.getByText('本班还没有可抽取的学生')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '返回课堂工具' }));
    expect(spy.close).toHaveBeenCalled();
  });

  it('refused full screen shows the advice; accepted full screen shows the class in the toolbar', async () => {
    const user = userEvent.setup({ delay: null });
    document.documentElement.requestFullscreen = vi.fn(() => Promise.reject(new TypeError('denied')));
    render(<Harness spy={spies()} />);
    await user.click(screen.getByRole('button', { name: '全屏展示' }));
    expect(await screen.findByText('当前窗口不支持全屏，请使用浏览器最大化查看。')).toBeTruthy();
    document.documentElement.requestFullscreen = vi.fn(async () => {
      Object.defineProperty(document, 'fullscreenElement', { value: document.documentElement, configurable: true });
      document.dispatchEvent(new Event('fullscreenchange'));
    });
    document.exitFullscreen = vi.fn(async () => {
      Object.defineProperty(document, 'fullscreenElement', { value: null, configurable: true });
    });
    await user.click(screen.getByRole('button', { name: '全屏展示' }));
    expect(await screen.findByText('三班 · 3')).toBeTruthy();
    expect(screen.getByRole('button', { name: '退出全屏' })).toBeTruthy();
    cleanup();
    expect(document.exitFullscreen).toHaveBeenCalled();
    delete document.fullscreenElement;
    delete document.documentElement.requestFullscreen;
    delete document.exitFullscreen;
  });
});
