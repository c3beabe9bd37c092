// User-visible texts of the classroom's call receiver, banner and notices screen.
export const SPEECH_SWITCH_KEY = 'vq-speech-enabled';
export const TICK_MS = 1000;
export const AUTO_DISMISS_MS = 20_000;

export const RECEIVER = Object.freeze({
  switchOff: '请先开启教室语音播报',
  busy: '当前有一条通告正在播报，请稍候',
  unsupportedReceipt: '本机没有可用的语音播报功能。',
  unsupported: '本机暂时无法语音播报，文字通告仍可查看',
  receiptFailed: '播报状态未能保存，请检查网络连接',
  speechOn: '语音已开启，新呼叫将按请求播报',
  speechOff: '教室已静音，文字通告正常显示',
});

export const BANNER = Object.freeze({
  region: '收到学生呼叫',
  title: '学生呼叫',
  tag: '新通告',
  collapse: '收起学生呼叫',
  acknowledge: '知道了',
  playNow: '开启声音并播报本条',
});

export const NOTICES = Object.freeze({
  tabs: Object.freeze([
    ['all', '全部通知'],
    ['open', '待处理'],
    ['ended', '已结束'],
  ]),
  tabsLabel: '通知筛选',
  speechOn: '语音已开启',
  speechOff: '开启语音播报',
  card: '学生呼叫',
  details: '详情',
  replay: '重新播报',
  acknowledge: '知道了',
  acknowledged: '已确认',
  emptyTitle: '暂时没有课堂通告',
  emptyText: '教师从本班学生名单发送呼叫后，通告会显示在这里。',
});
