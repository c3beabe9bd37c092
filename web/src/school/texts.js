// User-visible texts of the school store and the roster rules it applies before a save.
export const SCHOOL_TEXT = Object.freeze({
  classroomCannotEditRoster: '只有已加入班级的教师可以修改学生名单。',
  staleRoster: '名单已由其他教师更新，请重新载入后核对。',
  offlineCall: '当前网络不可用，请联网后发送呼叫。',
  unsupportedReceipt: '不支持的教室回执状态。',
  tooManyStudents: '每班名单最多支持 1000 条，请检查导入范围。',
  emptyStudentName: '学生姓名不能为空。',
  studentFieldTooLong: '姓名或小组最多 30 字，学号最多 24 字。',
  duplicateNumber: (number) => `学号 ${number} 重复，请核对后保存。`,
  ambiguousName: (name) => `有多位“${name}”，请填写不同学号以便区分。`,
});
