// User-visible texts of student calls: badges, composer, call log and detail.
export const CONTENT_MAX = 240;
export const LOCATION_MAX = 60;
export const DURATIONS = Object.freeze([1, 5, 10, 30]);
export const DEFAULT_DURATION = 10;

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

export const COMPOSER = Object.freeze({
  title: '呼叫学生',
  subtitle: '确认学生和报到地点，通告会显示在对应班级的教室电脑上',
  targets: '呼叫对象',
  location: '报到地点（选填）',
  locationPlaceholder: '例如：二楼数学办公室',
  teacher: '呼叫教师',
  duration: '通告有效期',
  durationOption: (n) => `${n} 分钟内有效`,
  speech: '同时语音播报',
  speechNote: '教室开启声音后播报一次',
  preview: '教室通告预览',
  noStudents: '请选择学生',
  content: '通告内容，可直接修改',
  resetText: '恢复自动文案',
  counter: (n) => `${n}/${CONTENT_MAX}`,
  listen: '试听语音',
  deliveryNote: '通告会通过同步服务发送，教室收到后返回显示与语音状态。',
  offline: '当前离线，联网后才能发送呼叫。',
  footer: (className, n) => `${className} · ${n} 位同学`,
  cancel: '取消',
  send: '发送呼叫',
  changed: '班级成员或名单已变化，请重新选择学生。',
  sent: '呼叫已发送，等待教室接收',
});

export const LOG = Object.freeze({
  noClassTitle: '还没有加入班级',
  noClassText: '加入班级后即可呼叫本班学生。',
  joinClass: '加入班级',
  summary: '呼叫统计',
  sent: '已发送 ',
  pending: '待送达',
  displayed: '教室已显示 ',
  arrived: '学生已到达 ',
  searchLabel: '搜索呼叫记录',
  searchPlaceholder: '搜索学生、教师或通告内容…',
  filterLabel: '筛选呼叫记录',
  filters: Object.freeze([
    ['all', '全部呼叫'],
    ['mine', '我发送的'],
    ['pending', '等待送达'],
    ['expired', '已过期'],
    ['cancelled', '已撤销'],
    ['arrived', '学生已到达'],
  ]),
  count: (n) => `${n} 条记录`,
  callStudents: '选择学生呼叫',
  validUntil: '有效至',
  details: '查看详情',
  arrive: '学生已到达',
  arrivedDone: '已确认到达',
  arriveDone: '已由你确认学生到达',
  again: '再次提醒',
  againLabel: (names) => `再次呼叫${names}`,
  rosterChanged: '名单已有变化，请到学生名单重新选择呼叫对象',
  cancel: '撤销呼叫',
  cancelLabel: (names) => `撤销呼叫${names}`,
  cancelTitle: '撤销这条呼叫？',
  cancelText: '撤销后停止后续显示与提醒。已经显示或播放的内容无法收回，历史记录会保留。',
  cancelConfirm: '确认撤销',
  noMatch: '没有符合条件的记录',
  empty: '暂无呼叫记录',
  emptyText: '从学生名单选择同学，发送一条报到通告。',
  toRoster: '前往学生名单',
  note: '“教室已显示”与“语音已播报”来自接收窗口反馈。“学生已到达”需要呼叫教师本人确认。',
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
