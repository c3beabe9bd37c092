// User-visible texts of the service client, the native wrappers and the session runtime, kept in one
// table so that screens and tests refer to the same sentences.
export const TEXT = Object.freeze({
  requestCancelled: '操作已取消。',
  networkError: '无法连接Vellora服务器，请检查网络后重试。',
  nativeIdentityMissing: '本机身份已失效，请重新登录或恢复教室。',
  httpFallbackPrefix: '服务器暂时无法完成请求（HTTP ',
  httpFallbackSuffix: '）。',
  uploadNetwork: '上传连接中断，请检查网络后重新上传。',
  uploadCancelled: '上传已取消。',
  eventWaitUnauthorized: '教室身份已失效，请使用恢复码重新绑定本机。',
  eventWaitRateLimited: '实时连接请求过于频繁，软件将稍后自动重试。',
  eventWaitInterrupted: '实时连接暂时中断，软件将自动重新连接。',
  eventWaitCancelled: '事件等待已取消。',
  invalidTeacherSessionAction: '原生教师会话操作无效。',
  invalidIdentifier: '请求的对象标识无效，请刷新后重试。',
  invalidCallAction: '不支持的学生呼叫操作。',
  insecureBaseUrl: '服务器地址必须使用 HTTPS。',
  uploadDirectoryTitle: '选择默认上传目录',
  noDesktopBridge: '当前页面不在Vellora桌面程序中运行，无法使用本机功能。',
  teacherNeedsAccount: '教师身份必须通过教师账号登录。',
  incompleteTeacherCredentials: '服务器返回的教师登录凭据不完整。',
  teacherSignInFirst: '请先登录教师账号。',
  legacyTeacherToken: '新版已启用教师账号，请使用教师号登录或注册账号。',
  teacherSessionExpired: '教师账号登录已失效，请重新登录。',
  classroomIdentityExpired: '本机教室身份已失效，请使用恢复码恢复教室。',
  identityUnreadable: '无法读取本机身份信息，请重试；如果问题持续，请重新启动软件。',
  unknownMode: '无效的运行模式。',
  unknownCredentialKind: '无效的本机凭据类型。',
  syncCursorWithoutEvents: '服务器返回了不完整的增量同步结果，软件已拒绝推进游标并将自动重试。',
  defaultDeviceName: 'Windows 电脑',
});

export function httpFallbackMessage(status) {
  return `${TEXT.httpFallbackPrefix}${status}${TEXT.httpFallbackSuffix}`;
}

export const COPY_TEXTS = Object.freeze({
  copied: '已复制，可粘贴发送给任课教师',
  shareFileName: '班级加入信息.txt',
  copyFallback: '浏览器无法复制，已为你保存班级信息文件',
});

/** The lines and name endings of the class texts: the share text for the teachers, the files for the administrators. */
export const CLASS_FILE_TEXTS = Object.freeze({
  classLine: '班级：',
  numberLine: '班级号：',
  joinPasswordLine: '教师加入密码：',
  shareHint: '请在“Vellora”教师端选择“加入班级”。',
  recoveryHeading: 'Vellora · 班级恢复信息',
  recoveryCodeLine: '班级恢复码：',
  recoveryAdvice:
    '请由班主任或信息管理员妥善保管，不要提供给普通教师或学生。更换或重装教室电脑时需要此恢复码及教室管理密码。',
  recoverySuffix: '-恢复信息.txt',
  codeLine: '恢复码：',
  codeWarning: '请勿提供给普通教师或学生。',
  codeSuffix: '-恢复码.txt',
  migrateHowTo:
    '请在新教室电脑选择“恢复已有班级”，使用此恢复码和教室管理密码。新设备恢复成功后，当前设备凭据会自动失效。',
  migrateKeep: '仅供管理员保管。',
  migrateSuffix: '-设备迁移信息.txt',
});

/** The failures of reading a text aloud (client/speech.js). */
export const SPEECH_TEXT = Object.freeze({
  unsupported: '此浏览器暂不支持语音播报，请使用文字通告。',
  busy: '当前正在播报，请等待结束后重试。',
  timeout: '语音没有完成，请检查本机语音设置后手动重播。',
  notAllowed: '浏览器需要先点击“开启语音播报”，请手动重播本条。',
  failed: '语音未完成，请检查音频设备与本机语音支持。',
  stopped: '播报已停止。',
});

/** The date texts (client/format.js). */
export const FORMAT_TEXT = Object.freeze({
  justNow: '刚刚',
});
