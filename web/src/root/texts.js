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
  // Names of the parts that are not built yet, for their stand-ins' sentences ("…暂不可用。").
  downloads: '课件下载',
  sync: '同步',
  updates: '软件更新',
});
