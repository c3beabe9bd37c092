// User-visible texts of the custom subjects.
export const SUBJECT_TEXT = Object.freeze({
  unreadable: '自建学科无法读取，请保留本机数据并联系软件维护者。',
  emptyName: '请输入学科名称。',
  tooLong: '学科名称不能超过 30 个字。',
  notSpecific: '请填写具体学科名称。',
  noLocks: '请用新版 Edge 或 Chrome 打开本机预览。',
  unreadableNotSaved: '自建学科无法读取，本次未保存。',
  exists: '该学科已存在，请直接选择。',
  notSaved: '本机存储不可用，学科未保存，请重试。',
  allSubjects: '全部学科',
});

/** The subject drop-down and its in-place creator. */
export const SUBJECT_SELECT_TEXT = Object.freeze({
  label: '任教学科',
  required: ' *',
  prompt: '请选择学科',
  builtIn: '内置学科',
  custom: '自建学科',
  current: '当前学科',
  add: '新建',
  addLabel: '新建学科',
  namePlaceholder: '输入学科名称',
  nameLabel: '新学科名称',
  create: '创建并选用',
  cancel: '取消',
});
