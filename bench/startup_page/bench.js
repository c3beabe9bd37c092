// Start-up benchmark page: the first command, then the window goes and the process ends.
window.__vellora.invoke("list_courseware_cache").then(
  () => window.__vellora.invoke("plugin:window|destroy"),
  () => window.__vellora.invoke("plugin:window|destroy"),
);
