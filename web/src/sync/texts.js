// User-visible texts of keeping in step and of the classroom's download queue and library screens.
export const SYNC_TEXT = Object.freeze({
  cancelled: '操作已取消。',
  missingTask: '同步请求缺少执行函数。',
  syncTimeout: '同步请求超时，软件将自动重新连接。',
  streamUnauthorized: '身份已失效。',
  streamFailedPrefix: '事件连接失败（HTTP ',
  streamFailedSuffix: '）。',
  streamClosed: '事件连接已关闭。',
  streamTimeout: '事件连接超时。',
  streamLineTooLong: '事件数据过长，软件将自动重新连接。',
  noEventWait: '客户端不支持可靠事件等待。',
  eventWaitCancelled: '事件等待已取消。',
  eventWaitTimeout: '事件等待超时，软件将自动重新连接。',
  eventNotApplied: '事件通知尚未成功应用，稍后将从原游标重试。',
  realtimeNotApplied: '实时事件尚未应用，正在重新补取。',
  offlineSync: '当前处于离线状态，网络恢复后将自动同步。',
  syncDone: '已与服务器完整核对，待下载课件将在后台继续。',
  syncFailed: '同步失败，请稍后重试。',
  startedFromCache: '服务器暂时不可用，已显示本机缓存；联网后会自动重试。',
  justNow: '刚刚',
  cacheFull: '本地课件缓存已达到上限，请在教室管理中调整缓存空间。',
  noCacheEntry: '下载完成后没有生成本机课件记录。',
});

export const CHIP = Object.freeze({
  offline: { className: 'is-offline', text: '当前离线' },
  fallback: { className: 'is-fallback', text: '备用同步正常' },
  delayed: { className: 'is-delayed', text: '已连接，同步稍有延迟' },
  connected: { className: '', text: '已连接，同步正常' },
  connecting: { className: 'is-connecting', text: '正在连接' },
  reconnecting: { className: 'is-reconnecting', text: '正在重新连接' },
});
