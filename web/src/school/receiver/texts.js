// The classroom call receiver's user-visible texts.
export const RECEIVER = Object.freeze({
  switchOff: '请先开启教室语音播报',
  busy: '当前有一条通告正在播报，请稍候',
  unsupportedReceipt: '本机没有可用的语音播报功能。',
  unsupported: '本机暂时无法语音播报，文字通告仍可查看',
  receiptFailed: '播报状态未能保存，请检查网络连接',
  speechOn: '语音已开启，新呼叫将按请求播报',
  speechOff: '教室已静音，文字通告正常显示',
});
