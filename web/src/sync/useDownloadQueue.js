// The classroom's download queue as a hook: downloadFile and pauseDownload for the actions, the auto-start
// whenever the list, the mode, the setup step or the online flag changes, the native progress listener,
// the cache entries loaded when the classroom starts, and the receipts after each sync.
// The queue itself is the classroom's alone: it loads on the classroom's first use.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';

import { requireFunction, requireMembers } from './required.js';
import { loadedPart, loadPart } from './roleParts.js';

const browserOnline = () => globalThis.navigator?.onLine !== false;

const noStatus = Object.freeze({ subscribe: () => () => {}, getSnapshot: () => null });

/**
 * The queue's members for a page that may not have loaded it yet: outside the classroom nothing is
 * loaded and each member does what the queue does there (nothing); in the classroom a call waits for the
 * load. Progress and sync answers that arrive while it loads are handed on once it is there; the
 * auto-start then looks at the list as it is by then.
 */
function createQueueHandle(deps) {
  let queue = null;
  let started = false;
  const make = (module) => {
    if (!queue) {
      queue = module.createDownloadQueue(deps);
      if (started) queue.start();
    }
    return queue;
  };
  if (loadedPart('downloadQueue')) make(loadedPart('downloadQueue'));
  const inClassroom = () => Boolean(deps.runtime.remote) && deps.mode() === 'classroom';
  const withQueue = (apply) => {
    if (queue) return apply(queue);
    if (!inClassroom()) return undefined;
    return loadPart('downloadQueue').then((module) => apply(make(module)));
  };
  return {
    downloadFile: async (...args) => withQueue((q) => q.downloadFile(...args)),
    pauseDownload: async (...args) => withQueue((q) => q.pauseDownload(...args)),
    sendDownloadReceipt: async (...args) => withQueue((q) => q.sendDownloadReceipt(...args)),
    autoStart: (items) => {
      if (queue) queue.autoStart(items);
      else withQueue((q) => q.autoStart(deps.workspace.getSnapshot().files))?.catch(() => {});
    },
    onProgress: (event) => withQueue((q) => q.onProgress(event))?.catch?.(() => {}),
    afterSync: (answer, mode) => withQueue((q) => q.afterSync(answer, mode))?.catch?.(() => {}),
    // Before the queue is there, no receipt of this page is waiting: the answer's items stand.
    keepUndelivered: (files) => (queue ? queue.keepUndelivered(files) : files),
    start() {
      started = true;
      queue?.start();
    },
    stop() {
      started = false;
      queue?.stop();
    },
  };
}

/**
 * options: runtime, native, workspace (the workspace store), status (the sync status: online), mode (the
 * role shown, for the effects), getMode (() → the role now, for the queue), setupStep, notify, onApplied
 * (the refresh hook's subscription to applied syncs), keepLocalFiles (its hook for a sync answer's items).
 * Returns {downloadFile, pauseDownload, sendDownloadReceipt}.
 */
export function useDownloadQueue(options) {
  const { runtime, workspace, mode, setupStep, notify, onApplied, keepLocalFiles } = options;
  // The native wrappers of the first render: a caller passing a new object each render restarts nothing.
  const [native] = useState(() => options.native);
  const status = options.status ?? noStatus;
  const getMode = options.getMode ?? (() => mode);
  const isOnline = () => status.getSnapshot()?.online ?? browserOnline();
  const online = useSyncExternalStore(status.subscribe, isOnline);

  // Made once: the stores and services it is given are the page's, made once at boot. What the hook calls
  // on them is checked here; the queue checks its own needs when it loads.
  const [queue] = useState(() => {
    requireMembers('useDownloadQueue', 'native', native, ['listCoursewareCache']);
    requireMembers('useDownloadQueue', 'workspace', workspace, ['getSnapshot', 'subscribe', 'setCacheEntries']);
    requireFunction('useDownloadQueue', 'notify', notify);
    return createQueueHandle({ runtime, native, workspace, mode: getMode, isOnline, notify });
  });
  const files = useSyncExternalStore(workspace.subscribe, () => workspace.getSnapshot().files);
  // Like the refresh machinery, the queue's effects start only with an identity and no setup step open.
  const remote = Boolean(runtime?.remote && runtime?.authenticated) && !setupStep;
  const canListen = typeof native?.onDownloadProgress === 'function';

  useEffect(() => {
    if (!remote || !canListen) return undefined;
    return native.onDownloadProgress((event) => queue.onProgress(event));
  }, [remote, canListen, native, queue]);

  useEffect(() => {
    if (!remote || mode !== 'classroom') return undefined;
    let live = true;
    Promise.resolve()
      .then(() => native.listCoursewareCache())
      .then((entries) => {
        if (live && Array.isArray(entries)) workspace.setCacheEntries(entries);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [remote, mode, native, workspace]);

  useEffect(() => {
    queue.start();
    return () => queue.stop();
  }, [queue]);

  useEffect(
    () => (onApplied ? onApplied((answer, appliedMode) => queue.afterSync(answer, appliedMode)) : undefined),
    [onApplied, queue],
  );
  useEffect(
    () => (keepLocalFiles ? keepLocalFiles((files) => queue.keepUndelivered(files)) : undefined),
    [keepLocalFiles, queue],
  );

  useEffect(() => {
    if (setupStep) return;
    queue.autoStart(files);
  }, [files, mode, setupStep, online, queue]);

  return useMemo(
    () => ({
      downloadFile: queue.downloadFile,
      pauseDownload: queue.pauseDownload,
      sendDownloadReceipt: queue.sendDownloadReceipt,
    }),
    [queue],
  );
}
