// The classroom's download queue as a hook: downloadFile and pauseDownload for the actions, the auto-start
// whenever the list, the mode, the setup step or the online flag changes, the native progress listener,
// the cache entries loaded when the classroom starts, and the receipts after each sync.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { createDownloadQueue } from './queue.js';

const browserOnline = () => globalThis.navigator?.onLine !== false;

const noStatus = Object.freeze({ subscribe: () => () => {}, getSnapshot: () => null });

/**
 * options: runtime, native, workspace (the workspace store), status (the sync status: online), mode (the
 * role shown, for the effects), getMode (() → the role now, for the queue), setupStep, notify, onApplied
 * (the refresh hook's subscription to applied syncs).
 * Returns {downloadFile, pauseDownload, sendDownloadReceipt}.
 */
export function useDownloadQueue(options) {
  const { runtime, workspace, mode, setupStep, notify, onApplied } = options;
  // The native wrappers of the first render: a caller passing a new object each render restarts nothing.
  const [native] = useState(() => options.native);
  const status = options.status ?? noStatus;
  const getMode = options.getMode ?? (() => mode);
  const isOnline = () => status.getSnapshot()?.online ?? browserOnline();
  const online = useSyncExternalStore(status.subscribe, isOnline);

  // Made once: the stores and services it is given are the page's, made once at boot.
  const [queue] = useState(() =>
    createDownloadQueue({ runtime, native, workspace, mode: getMode, isOnline, notify: (message) => notify?.(message) }),
  );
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

  useEffect(() => (onApplied ? onApplied((answer, appliedMode) => queue.afterSync(answer, appliedMode)) : undefined), [onApplied, queue]);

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
