// The software update: client, hook and dialog.
export {
  APP_VERSION,
  DesktopUpdateClient,
  classifyUpdateError,
  createUpdateClient,
  handleCloseRequest,
  releaseInfoOf,
} from './client.js';
export { useUpdates, hasUpdateOf } from './useUpdates.js';
export { UpdateDialog } from './UpdateDialog.jsx';
export { UPDATE_STATUS_TEXTS } from './texts.js';
