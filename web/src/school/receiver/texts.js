// The classroom call receiver's timings, speech switch key and user-visible texts.
export const SPEECH_SWITCH_KEY = 'vq-speech-enabled';
export const TICK_MS = 1000;
export const AUTO_DISMISS_MS = 20_000;
// A receipt that failed, or that the service ignored, waits 1 s, 2 s, 4 s … up to a minute (or the
// service's Retry-After) before it is sent again; the loop itself keeps its one-second pace. A call counts
// as shown for AUTO_DISMISS_MS from when this computer showed it.
export const RECEIPT_RETRY_BASE_MS = 1000;
export const RECEIPT_RETRY_MAX_MS = 60_000;

export const RECEIVER = Object.freeze({
  switchOff: '请先开启教室语音播报',
  busy: '当前有一条通告正在播报，请稍候',
  unsupportedReceipt: '本机没有可用的语音播报功能。',
  unsupported: '本机暂时无法语音播报，文字通告仍可查看',
  receiptFailed: '播报状态未能保存，请检查网络连接',
  speechOn: '语音已开启，新呼叫将按请求播报',
  speechOff: '教室已静音，文字通告正常显示',
});
