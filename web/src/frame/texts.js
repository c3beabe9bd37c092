// The frame's user-visible texts.

export const FRAME_TEXTS = Object.freeze({
  productName: 'Vellora',
  home: 'Vellora首页',
  teacherTitle: '教师工作台',
  classroomTitle: '教室端',
  classroomIdentity: '此设备为班级主设备',
  mainNavigation: '主要导航',
  myClasses: '我的班级 ',
  joinClass: '加入班级',
  storage: '本地课件空间',
  storageLimit: '上限 ',
  gigabytes: ' GB',
  help: '使用帮助',
  update: '软件更新',
  hasUpdate: '有更新',
  checkUpdate: '检查更新',
  teacherSide: '教师端',
  unboundClass: '未绑定班级',
  mainDevice: '主设备',
  classNumber: '班级号 ',
  lastSync: '上次同步：',
  notifications: '消息通知',
  identity: '查看当前身份',
  teacherAvatar: '师',
  classroomAvatar: '班',
  offline: '当前网络不可用，已下载课件仍可正常打开。下载将在网络恢复后自动继续。',
  closeToast: '关闭提示',
  understood: '知道了',
  dialogUnavailableTitle: '暂未开放',
  dialogUnavailable: '该功能暂未开放。',
});

export const HELP_TEXTS = Object.freeze({
  title: '使用帮助',
  intro: '教师提前发布，教室自动准备。上课时找到课件，点击「打开课件」即可。',
  steps: Object.freeze([
    Object.freeze({ icon: 'school', title: '教室创建班级', detail: '获取唯一班级号' }),
    Object.freeze({ icon: 'upload', title: '教师上传课件', detail: '一次发布到多个班级' }),
    Object.freeze({ icon: 'presentation', title: '教室点击打开', detail: '提前下载，离线可用' }),
  ]),
  note: '课件、学生名单和课堂通告会通过同步服务在教师端与教室端之间更新。已下载课件断网后仍可打开。',
});

export const IDENTITY_TEXTS = Object.freeze({
  classroomTitle: '当前教室设备',
  teacherTitle: '当前教师身份',
  classNumber: '班级号 ',
  boundDevice: ' · 固定绑定主设备',
  teacherOf: '教师 · 已加入 ',
  classes: ' 个班级',
  classroomNote: '此设备只服务当前班级。管理班级信息需要验证教室管理密码。',
});

export const FATAL_TEXTS = Object.freeze({
  logged: '应用渲染失败',
  heading: '页面暂时无法显示',
  text: '本机资料没有被删除。请先重新加载；如果仍失败，请保留错误信息并联系软件维护人员。',
  unknown: '未知错误',
  reload: '重新加载',
});
