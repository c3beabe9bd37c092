// User-visible texts of the roster screen: reader limits, change labels and screen texts (the roster's
// rule messages and field lengths live with its rules in school/rosterTexts.js).
export const SHEET_ROW_LIMIT = 1001;
export const SHEET_COLUMN_LIMIT = 10;
export const ROSTER_FILE_LIMIT_BYTES = 5 * 1024 * 1024;

export const LABELS = Object.freeze({
  add: (name) => `添加学生：${name}`,
  edit: (name) => `修改学生：${name}`,
  deactivate: (name) => `停用学生：${name}`,
  reactivate: (name) => `恢复学生：${name}`,
  clear: '清空班级名单',
  importAppend: (n) => `导入新增名单：${n} 人`,
  importReplace: (n) => `替换名单：${n} 人`,
});

export const WORKBOOK = Object.freeze({
  sheetName: '学生名单',
  headers: ['姓名', '学号', '小组'],
  templateName: '学生名单模板.xlsx',
  mediaType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  exportSuffix: '-学生名单.xlsx',
});

export const TEMPLATE_STUDENTS = Object.freeze([
  Object.freeze({ name: '张小明', number: '01', group: '第一组' }),
  Object.freeze({ name: '李小红', number: '02', group: '第一组' }),
]);

export const SCREEN = Object.freeze({
  noClassTitle: '先加入任教班级',
  noClassText: '学生名单属于班级，加入后即可查看和维护。',
  joinClass: '加入班级',
  searchLabel: '搜索学生',
  searchPlaceholder: '搜索姓名、学号或小组…',
  clearSearchLabel: '清除学生搜索',
  filterLabel: '学生状态',
  filterActive: (n) => `在班学生（${n}）`,
  filterInactive: '已停用学生',
  filterAll: '全部学生',
  importButton: '导入名单',
  addButton: '添加学生',
  historyButton: '修改记录',
  exportButton: '导出',
  exportFailed: (message) => `导出失败：${message}`,
  clearButton: '清空班级名单',
  selected: (n) => `已选择 ${n} 位同学`,
  callSelected: '呼叫所选学生',
  cancelSelection: '取消选择',
  selectPage: '选择本页在班学生',
  columns: ['学生姓名', '班内学号', '小组', '状态', '操作'],
  noNumber: '未填写',
  noGroup: '未分组',
  active: '在班',
  inactive: '已停用',
  call: '呼叫',
  editLabel: (label) => `编辑${label}`,
  editTitle: '编辑学生',
  deactivateLabel: (label) => `停用${label}`,
  deactivateTitle: '停用学生',
  reactivateLabel: (label) => `恢复${label}`,
  reactivateTitle: '恢复学生',
  selectLabel: (label) => `选择${label}`,
  notFoundTitle: '没有找到这位同学',
  notFoundText: '可以试试姓名、班内学号或小组。',
  clearSearch: '清除搜索',
  noInactiveTitle: '暂无停用学生',
  emptyText: '添加学生，或从 Excel 导入本班名单。',
  emptyTitle: '暂无学生',
  importRoster: '导入学生名单',
  sample: '示例名单',
  updated: (by, time) => `${by} · ${time} 更新`,
  footerCount: (n, revision) => `共 ${n} 位 · 名单版本 V${revision}`,
  saved: '班级名单已保存，同班教师将看到更新',
  deactivateConfirmTitle: '停用这位学生？',
  deactivateConfirmText: (name) => `${name}将从在班名单移至“已停用学生”，呼叫历史保留。`,
  deactivateConfirm: '确认停用',
  reactivateConfirmTitle: '恢复这位学生？',
  reactivateConfirmText: (name) => `恢复后，${name}可以再次被呼叫。`,
  reactivateConfirm: '确认恢复',
  clearConfirmTitle: '清空本班学生名单？',
  clearConfirmText: (className, n) =>
    `此操作会清空 ${className} 的 ${n} 条名单，同班教师也会看到更改。最近 20 次修改可从“修改记录”恢复。`,
  clearConfirm: '确认清空名单',
});

export const EDITOR = Object.freeze({
  addTitle: '添加学生',
  editTitle: '编辑学生信息',
  subtitle: '保存后，本班所有教师共用这份信息',
  name: '学生姓名',
  namePlaceholder: '请输入学生姓名',
  number: '班内学号',
  numberPlaceholder: '例如：01',
  group: '小组（选填）',
  groupPlaceholder: '例如：第一组',
  note: '同名学生请填写不同学号。学号仅在本班内区分学生。',
  save: '保存学生',
  cancel: '取消',
});

export const IMPORT = Object.freeze({
  title: '导入学生名单',
  subtitle: (className) => `${className} · 支持 Excel .xlsx、CSV 或直接粘贴表格`,
  modeLabel: '导入方式',
  append: '新增到现有名单',
  replace: '替换本班名单',
  chooseFile: '选择 Excel / CSV 文件',
  template: '下载 Excel 模板',
  pasteLabel: '或者，从 Excel 复制后粘贴到这里',
  hint: '推荐表头：姓名、学号、小组。姓名必填；重复学号需先修正；同名学生必须有不同学号。单次最多 1000 人、文件不超过 5 MB。',
  preview: '预览导入',
  checked: (n, replace, className) => `已检查 ${n} 位学生，将${replace ? '替换' : '新增到'}${className}`,
  columns: ['姓名', '学号', '小组'],
  replaceWarning: (n) => `当前 ${n} 条名单将被替换，修改记录会保存替换前的名单。`,
  typeToReplace: (className) => `输入“${className}”确认替换`,
  back: '返回修改',
  confirmReplace: '确认替换名单',
  confirmAppend: (n) => `确认新增 ${n} 人`,
  typedMismatch: '请准确输入班级名称后再替换名单。',
  cancel: '取消',
});

export const HISTORY = Object.freeze({
  title: '学生名单修改记录',
  subtitle: '记录本班所有教师的修改，保留最近 20 次，可恢复修改前的名单',
  entryMeta: (teacher, time, revision) => `${teacher} · ${time} · V${revision}`,
  before: (n) => `修改前有 ${n} 位学生`,
  restore: '恢复之前名单',
  emptyTitle: '还没有修改记录',
  emptyText: '添加、编辑或导入学生后，会在这里留下记录。',
  confirmTitle: '恢复这次修改前的名单？',
  confirmText: (n) => `当前名单将恢复为修改前的 ${n} 位学生。呼叫历史保留，此次恢复也会生成新的修改记录。`,
  confirm: '确认恢复',
  close: '关闭',
});
