// User-visible texts of the application root.
export const ROOT_TEXT = Object.freeze({
  pageNames: Object.freeze({
    library: '课件库',
    downloads: '下载任务',
    management: '教室管理',
    teacher: '班级课件',
    students: '学生名单',
    calls: '呼叫记录',
    notices: '课堂通知',
    settings: '个人设置',
  }),
  teacherTools: '教学工具',
  classroomTools: '课堂工具',
  pluginFallback: '插件',
  defaultSubject: '数学',
});
