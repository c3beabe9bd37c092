// User-visible texts of the roster data rules: rule and reader messages.

export const RULES = Object.freeze({
  tooMany: '每班名单最多支持 1000 条，请检查导入范围。',
  nameEmpty: '学生姓名不能为空。',
  tooLong: '姓名或小组最多 30 字，学号最多 24 字。',
  duplicateNumber: (number) => `学号 ${number} 重复，请核对后保存。`,
  sameNameWithoutNumber: (name) => `有多位“${name}”，请填写不同学号以便区分。`,
  pasteEmpty: '请先粘贴名单或选择文件。',
  unclosedQuote: '表格引号未闭合，请检查 CSV 内容。',
  noRows: '文件中没有学生名单。',
  headerOnly: '名单只有表头，没有学生数据。',
  fileTooLarge: '名单文件请控制在 5 MB 以内。',
  wrongType: '请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。',
  emptyWorkbook: '工作簿为空。',
  sheetTooLong: '每次最多导入 1000 名学生。',
  readFailed: '无法读取名单：',
  corruptWorkbook: '文件格式损坏，请重新保存为 .xlsx。',
});

export const NEVER_CHANGED = '尚未修改';
