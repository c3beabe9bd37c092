// Reading a text aloud through the web view's speech synthesis. One utterance at a time for the whole
// page: the classroom receiver, the call composer's preview and the random picker all share it.
import { codePointLength } from './codePoints.js';
import { SPEECH_TEXT } from './texts.js';
import { list, text } from './values.js';

const MS_PER_CHARACTER = 600;
const MIN_TIMEOUT_MS = 45_000;
const MAX_TIMEOUT_MS = 180_000;

/** The utterance in progress: {finish(error?)}; null when nothing is being spoken. */
let current = null;

const synthesis = () => globalThis.speechSynthesis;

function voicesOf(synth) {
  try {
    return list(synth?.getVoices?.());
  } catch {
    return [];
  }
}

const voiceLang = (voice) => text(voice?.lang).toLowerCase();
const isChinese = (voice) => voiceLang(voice).startsWith('zh');

/** A voice list that has arrived without a Chinese voice: nothing here can read the page's texts. */
const lacksChinese = (voices) => voices.length > 0 && !voices.some(isChinese);

/** True when the web view offers speech synthesis with utterance objects and, once its voices are known, a Chinese voice. */
export function isSpeechSupported() {
  const synth = synthesis();
  return (
    Boolean(synth) &&
    typeof synth.speak === 'function' &&
    typeof globalThis.SpeechSynthesisUtterance === 'function' &&
    !lacksChinese(voicesOf(synth))
  );
}

/** How long a text may take: 600 ms per code point, clamped to 45..180 s. */
export function speechTimeoutMs(content) {
  const characters = codePointLength(content);
  return Math.min(MAX_TIMEOUT_MS, Math.max(MIN_TIMEOUT_MS, characters * MS_PER_CHARACTER));
}

/** The first zh-CN (or zh_CN) voice, else the first zh voice, else none (the system default). */
export function chooseVoice(voices) {
  const offered = list(voices);
  return (
    offered.find((voice) => voiceLang(voice).startsWith('zh-cn') || voiceLang(voice).startsWith('zh_cn')) ??
    offered.find((voice) => voiceLang(voice).startsWith('zh')) ??
    null
  );
}

function cancelSynthesis() {
  try {
    synthesis()?.cancel?.();
  } catch {
    // Nothing more can be done about a synthesis that will not stop.
  }
}

/** Reads `content` aloud; resolves at its end, fails with a message otherwise. */
export function speakText(content, onStart) {
  if (!isSpeechSupported()) return Promise.reject(new Error(SPEECH_TEXT.unsupported));
  if (current) return Promise.reject(new Error(SPEECH_TEXT.busy));
  const synth = synthesis();
  return new Promise((resolve, reject) => {
    const utterance = new globalThis.SpeechSynthesisUtterance(text(content));
    utterance.lang = 'zh-CN';
    utterance.rate = 0.9;
    const pickVoice = () => {
      const voice = chooseVoice(voicesOf(synth));
      if (voice) utterance.voice = voice;
    };
    // The voice list often arrives late: choose once more when it first changes. A list without a
    // Chinese voice means the text would not be heard: the speech stops as unsupported.
    const onVoicesChanged = () => {
      synth.removeEventListener?.('voiceschanged', onVoicesChanged);
      if (lacksChinese(voicesOf(synth))) {
        handle.finish(new Error(SPEECH_TEXT.unsupported));
        cancelSynthesis();
        return;
      }
      pickVoice();
    };
    let timer = null;
    const handle = {
      done: false,
      finish(error) {
        if (handle.done) return;
        handle.done = true;
        clearTimeout(timer);
        synth.removeEventListener?.('voiceschanged', onVoicesChanged);
        if (current === handle) current = null;
        if (error) reject(error);
        else resolve();
      },
    };
    current = handle;
    pickVoice();
    synth.addEventListener?.('voiceschanged', onVoicesChanged);
    timer = setTimeout(() => {
      handle.finish(new Error(SPEECH_TEXT.timeout));
      cancelSynthesis();
    }, speechTimeoutMs(content));
    utterance.onstart = () => {
      try {
        onStart?.();
      } catch {
        // A failing start callback does not stop the speech.
      }
    };
    utterance.onend = () => handle.finish();
    utterance.onerror = (event) =>
      handle.finish(new Error(event?.error === 'not-allowed' ? SPEECH_TEXT.notAllowed : SPEECH_TEXT.failed));
    try {
      synth.speak(utterance);
    } catch (error) {
      handle.finish(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

/** Stops the utterance in progress, if any; its promise fails with "播报已停止。". */
export function stopSpeech() {
  const handle = current;
  if (!handle) return;
  handle.finish(new Error(SPEECH_TEXT.stopped));
  cancelSynthesis();
}

/** True while an utterance of this page is running. */
export function isSpeaking() {
  return current !== null;
}
