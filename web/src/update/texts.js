// The software update's user-visible texts; the edition names the platform the program runs on.

/** The dialog's status title for each update status. */
export const UPDATE_STATUS_TEXTS = Object.freeze({
  idle: '尚未检查更新',
  checking: '正在检查更新…',
  latest: '当前已是最新版本',
  available: '发现新版本',
  downloading: '正在后台下载',
  downloaded: '新版本已准备好',
  installing: '正在启动安装程序…',
  unsupported: '当前无法安装更新',
  error: '更新未完成',
});

export const UPDATE_STATUS_OTHER = '等待更新';

/** The five texts a check or download failure is shown as. */
export const UPDATE_ERROR_TEXTS = Object.freeze({
  signature: '安装包签名校验失败，已停止更新。请联系软件维护者。',
  disk: '磁盘空间不足，请清理空间后重试。',
  notFound: '更新文件暂不可用，请稍后重试。',
  network: '无法连接更新服务，将在网络恢复后重试。',
  other: '更新未完成，请重试；若仍失败，请联系软件维护者。',
});

export const UPDATE_TEXTS = Object.freeze({
  confirmTitle: '重启并更新',
  confirmMessage: '现在关闭软件并安装新版本？请先保存正在编辑的内容。',
  confirmButton: '重启并更新',
  laterButton: '稍后',
  becameBusy: '有内容开始编辑，请保存后再更新。',
  installFailed: '暂时无法安装，请稍后重试。',
  installOnExitFailed: '自动安装未能启动，下次关闭软件时将再次尝试。',
  invalidPreferences: '更新设置无效。',
  stateUnreadable: '无法读取桌面更新状态，请重新启动软件。',
  preferencesNotSaved: '设置未保存，请检查本机存储空间后重试。',
  actionFailed: '操作未完成，请重试。',

  dialogTitle: '软件更新',
  currentVersion: '当前版本 ',
  edition: 'Linux 桌面版',
  verifying: '正在校验安装包…',
  readyAutoInstall: '关闭软件时将自动安装，也可以立即更新。',
  readyManual: '更新已准备好，可以立即安装或稍后处理。',
  newVersion: '新版本 ',
  progressLabel: '更新下载进度',
  autoCheck: '自动检查更新',
  autoDownload: '发现新版后自动下载',
  autoInstall: '关闭软件时自动安装',
  note: '安装包会先验证签名；自动安装不会在编辑、上传或课件下载过程中启动。',
  lastChecked: '上次检查：',
  later: '稍后',
  close: '关闭',
  downloadingButton: '后台下载中',
  verifyingButton: '校验中',
  installButton: '重启并更新',
  downloadButton: '下载更新',
  redownloadButton: '重新下载',
  checkButton: '检查更新',
  retryButton: '重试',
  noSize: '—',
  megabytes: ' MB',
  perSecond: '/s',
});
