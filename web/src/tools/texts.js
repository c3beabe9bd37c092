// The tool area's own texts.
export const TOOL_TEXT = Object.freeze({
  // registry and packages
  classroomToolOnly: '这是教室端课堂工具，请在教室电脑安装和使用。',
  teacherToolOnly: '这是教师端教学工具，请在教师端安装和使用。',
  notOpenForInstall: '这个插件尚未开放安装。',
  alreadyInstalled: '本机已安装此插件，无需重复安装。',
  notInstalled: '插件尚未安装，或已在其他窗口卸载。',
  unsupportedOperation: '不支持的插件管理操作。',
  favoriteLimit: '最多固定 4 个常用工具，请先取消固定其中一个。',
  noWebLocks: '请用新版 Edge 或 Chrome 打开本机预览。',
  storageFull: '本机存储空间不足，本次操作未保存。',
  packageNotObject: '插件包格式不正确。',
  packageUnsupportedKeys: '插件包包含未支持的内容，请使用本软件导出的插件包。',
  packageIncompatible: '插件版本或运行方式不兼容，请使用当前版本的官方插件包。',
  packagePermissions: '插件所需权限与官方版本不一致，无法安装。',
  adminPasswordWrong: '教室管理密码不正确。',
  notUsable: '插件已停用或卸载，请返回工具中心查看。',
  packageOtherTool: '插件包与所选工具不一致。',
  notPicker: '此工具不支持课堂抽取。',
  noClass: '请先加入班级，再使用课堂工具。',
  badActivityKind: '不支持的课堂操作。',
  teacherOnlyData: '个人教学资料仅可在教师端使用。',
});
