// User-visible texts of the application root.
export const ROOT_TEXT = Object.freeze({
  pluginFallback: '插件',
});

/** Each view's label, in the sidebar and as the page's title, by role and view. */
export const VIEW_LABELS = Object.freeze({
  teacher: Object.freeze({
    teacher: '班级课件',
    students: '学生名单',
    calls: '呼叫记录',
    tools: '教学工具',
    settings: '个人设置',
  }),
  classroom: Object.freeze({
    library: '课件库',
    tools: '课堂工具',
    notices: '课堂通知',
    downloads: '下载任务',
    management: '教室管理',
  }),
});
