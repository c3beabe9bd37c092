// User-visible texts of the classroom's call banner and notices screen.
export const BANNER = Object.freeze({
  region: '收到学生呼叫',
  title: '学生呼叫',
  tag: '新通告',
  collapse: '收起学生呼叫',
  acknowledge: '知道了',
  playNow: '开启声音并播报本条',
});

export const NOTICES = Object.freeze({
  tabs: Object.freeze({ all: '全部通知', open: '待处理', ended: '已结束' }),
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
