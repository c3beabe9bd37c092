// User-visible texts of the school store.
export const SCHOOL_TEXT = Object.freeze({
  classroomCannotEditRoster: '只有已加入班级的教师可以修改学生名单。',
  staleRoster: '名单已由其他教师更新，请重新载入后核对。',
  offlineCall: '当前网络不可用，请联网后发送呼叫。',
  unsupportedReceipt: '不支持的教室回执状态。',
});
