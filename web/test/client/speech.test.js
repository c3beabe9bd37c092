import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { chooseVoice, isSpeechSupported, speakText, speechTimeoutMs, stopSpeech } from '../../src/client/speech.js';

// A scripted speech synthesis: the test decides when an utterance starts, ends or fails.
function installSynthesis({ voices = [] } = {}) {
  const listeners = new Set();
  const synth = {
    spoken: [],
    cancelled: 0,
    voices,
    getVoices: () => synth.voices,
    speak: vi.fn((utterance) => synth.spoken.push(utterance)),
    cancel: vi.fn(() => {
      synth.cancelled += 1;
    }),
    addEventListener: (name, fn) => name === 'voiceschanged' && listeners.add(fn),
    removeEventListener: (name, fn) => name === 'voiceschanged' && listeners.delete(fn),
    emitVoicesChanged: () => [...listeners].forEach((fn) => fn()),
    listenerCount: () => listeners.size,
    get last() {
      return synth.spoken.at(-1);
    },
  };
  class Utterance {
    constructor(text) {
      this.text = text;
    }
  }
  vi.stubGlobal('speechSynthesis', synth);
  vi.stubGlobal('SpeechSynthesisUtterance', Utterance);
  return synth;
}

const outcome = (promise) =>
  promise.then(
    () => 'resolved',
    (error) => error.message,
  );

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  stopSpeech();
  vi.useRealTimers();
});

describe('speakText', () => {
  it('fails without speech support', async () => {
    vi.stubGlobal('speechSynthesis', undefined);
    expect(isSpeechSupported()).toBe(false);
    expect(await outcome(speakText('你好'))).toBe('此浏览器暂不支持语音播报，请使用文字通告。');
  });

  it.each([
    ['no voices yet', true, []],
    ['English voices only', false, [{ lang: 'en-US' }, { lang: 'en-GB' }]],
    ['a Chinese voice among others', true, [{ lang: 'en-US' }, { lang: 'zh-CN' }]],
  ])('with %s, speech is supported: %s', async (_, supported, voices) => {
    const synth = installSynthesis({ voices });
    expect(isSpeechSupported()).toBe(supported);
    const spoken = speakText('请张三到办公室');
    if (supported) {
      expect(synth.speak).toHaveBeenCalledOnce();
      stopSpeech();
    } else {
      // Nothing could read Chinese: the text is never handed to the synthesis.
      expect(await outcome(spoken)).toBe('此浏览器暂不支持语音播报，请使用文字通告。');
      expect(synth.speak).not.toHaveBeenCalled();
    }
    await spoken.catch(() => {});
  });

  it('stops as unsupported when the late voice list has no Chinese voice, even if an end follows', async () => {
    const synth = installSynthesis();
    const spoken = speakText('你好');
    synth.voices = [{ lang: 'en-US' }];
    synth.emitVoicesChanged();
    synth.last.onstart?.();
    synth.last.onend();
    expect(await outcome(spoken)).toBe('此浏览器暂不支持语音播报，请使用文字通告。');
    expect(synth.cancel).toHaveBeenCalledOnce();
    expect(synth.listenerCount()).toBe(0);
  });

  it('speaks zh-CN at rate 0.9, calls onStart, resolves at the end and frees the page-wide slot', async () => {
    const synth = installSynthesis({ voices: [{ lang: 'en-US' }, { lang: 'zh-TW' }, { lang: 'ZH_cn' }] });
    const onStart = vi.fn();
    const spoken = speakText('请张三到办公室', onStart);
    expect(await outcome(speakText('另一条'))).toBe('当前正在播报，请等待结束后重试。');
    const utterance = synth.last;
    expect(utterance).toMatchObject({ text: '请张三到办公室', lang: 'zh-CN', rate: 0.9, voice: { lang: 'ZH_cn' } });
    utterance.onstart();
    expect(onStart).toHaveBeenCalledOnce();
    utterance.onend();
    expect(await outcome(spoken)).toBe('resolved');
    expect(synth.listenerCount()).toBe(0);
    const next = speakText('下一条');
    synth.last.onend();
    expect(await outcome(next)).toBe('resolved');
  });

  it.each([
    ['not-allowed', '浏览器需要先点击“开启语音播报”，请手动重播本条。'],
    ['audio-hardware', '语音未完成，请检查音频设备与本机语音支持。'],
  ])('maps the speech error %s', async (error, message) => {
    const synth = installSynthesis();
    const spoken = speakText('你好');
    synth.last.onerror({ error });
    synth.last.onend(); // a late end changes nothing: ending happens once
    expect(await outcome(spoken)).toBe(message);
  });

  it('fails with the exception thrown by speak', async () => {
    const synth = installSynthesis();
    synth.speak.mockImplementation(() => {
      throw new Error('boom');
    });
    expect(await outcome(speakText('你好'))).toBe('boom');
    synth.speak.mockImplementation(() => {});
    const again = speakText('你好');
    expect(synth.speak).toHaveBeenCalledTimes(2); // the slot was freed
    stopSpeech();
    expect(await outcome(again)).toBe('播报已停止。');
  });

  it('times out when it never ends, cancels the synthesis, and the clamp follows the code points', async () => {
    const synth = installSynthesis();
    const spoken = speakText('字'.repeat(100));
    vi.advanceTimersByTime(59_999);
    let settled = false;
    spoken.finally(() => (settled = true)).catch(() => {});
    await Promise.resolve();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await outcome(spoken)).toBe('语音没有完成，请检查本机语音设置后手动重播。');
    expect(synth.cancel).toHaveBeenCalled();
    expect([10, 100, 240, 400].map((n) => speechTimeoutMs('字'.repeat(n)))).toEqual([45_000, 60_000, 144_000, 180_000]);
    expect(speechTimeoutMs('𠀀'.repeat(100))).toBe(60_000);
  });

  it('stopSpeech fails the pending promise once and cancels', async () => {
    const synth = installSynthesis();
    const spoken = speakText('你好');
    stopSpeech();
    synth.last.onerror({ error: 'interrupted' });
    expect(await outcome(spoken)).toBe('播报已停止。');
    expect(synth.cancel).toHaveBeenCalledOnce();
    stopSpeech(); // nothing in progress: nothing to cancel
    expect(synth.cancel).toHaveBeenCalledOnce();
  });

  it('chooses the voice again once, when the voice list first changes', async () => {
    const synth = installSynthesis();
    const spoken = speakText('你好');
    expect(synth.last.voice).toBeUndefined();
    synth.voices = [{ lang: 'zh-HK' }];
    synth.emitVoicesChanged();
    expect(synth.last.voice).toEqual({ lang: 'zh-HK' });
    synth.voices = [{ lang: 'zh-CN' }];
    synth.emitVoicesChanged();
    expect(synth.last.voice).toEqual({ lang: 'zh-HK' });
    synth.last.onend();
    await spoken;
  });
});

describe('chooseVoice', () => {
  it.each([
    [[{ lang: 'en' }, { lang: 'zh-TW' }, { lang: 'zh-CN' }], 'zh-CN'],
    [[{ lang: 'en' }, { lang: 'zh-TW' }], 'zh-TW'],
    [[{ lang: 'en' }], null],
  ])('%j', (voices, lang) => {
    expect(chooseVoice(voices)?.lang ?? null).toBe(lang);
  });
});
