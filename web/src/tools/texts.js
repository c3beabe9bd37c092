// The tool area's own texts.
export const TOOL_TEXT = Object.freeze({
  noWebLocks: '请用新版 Edge 或 Chrome 打开本机预览。',
  storageFull: '本机存储空间不足，本次操作未保存。',
});
