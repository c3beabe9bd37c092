// User-visible texts of a student call as every area shows it: status and speech badges, the detail timeline.
export const STATUS = Object.freeze({
  cancelled: { icon: 'circle-slash', text: '已撤销', tone: 'muted' },
  arrived: { icon: 'user-round-check', text: '学生已到达', tone: 'good' },
  acknowledged: { icon: 'circle-check', text: '教室已确认', tone: 'good' },
  expired: { icon: 'timer-off', text: '已过期', tone: 'muted' },
  spoken: { icon: 'volume-2', text: '语音已播报', tone: 'good' },
  displayed: { icon: 'monitor-check', text: '教室已显示', tone: 'good' },
  received: { icon: 'inbox', text: '教室已接收', tone: 'waiting' },
  pending: { icon: 'clock-3', text: '等待送达', tone: 'waiting' },
});

export const AUDIO = Object.freeze({
  unfinished: '未完成播报',
  pending: '等待播报',
  starting: '准备播报',
  speaking: '正在播报',
  spoken: '播报完成',
  muted: '教室已静音',
  failed: '语音未完成，可手动重播',
  textOnly: '仅文字通告',
});

export const DETAIL = Object.freeze({
  title: '呼叫详情',
  steps: Object.freeze([
    ['createdAt', '呼叫已发送', true],
    ['deliveredAt', '教室已接收', true],
    ['displayedAt', '教室已显示', true],
    ['spokenAt', '语音已播报', false],
    ['ackAt', '教室点击“知道了”', false],
    ['arrivedAt', '教师确认学生到达', false],
    ['cancelledAt', '呼叫已撤销', false],
  ]),
  notYet: '尚未发生',
  speechRequested: '已请求语音播报',
  textOnly: '本条只显示文字',
  close: '知道了',
});
