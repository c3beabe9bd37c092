// Keeping in step and the classroom's download queue as one module, for the end-to-end harness page (the root
// imports the hooks themselves, so neither role's first load carries the other's parts).
export { connectTeacherEvents, parseEventStream, runClassroomEventLoop } from './engines.js';
export {
  SyncRequestError,
  backoffDelay,
  cursorChanged,
  isOlderCursor,
  jitter,
  newerCursor,
  patchDownloadState,
  refreshModeFor,
  replaceClassFiles,
  routeClassEvent,
  sleepUntil,
  withSyncTimeout,
} from './helpers.js';
export { createRefreshOrchestrator } from './orchestration.js';
export { connectionChip } from './status.js';
export { createDownloadQueue, shouldSendReceipt } from './queue.js';
export { useDownloadQueue } from './useDownloadQueue.js';
export { useRefreshOrchestration } from './useRefreshOrchestration.js';
