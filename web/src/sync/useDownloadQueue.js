// The classroom's download queue as a hook: downloadFile and pauseDownload for the application context,
// the auto-start whenever the list, the mode, the setup step or the online flag changes, the native
// progress listener, the cache entries loaded when the classroom starts, and the receipts after each sync.
import { useEffect, useMemo, useRef } from 'react';
import { createDownloadQueue } from './queue.js';

/**
 * options: runtime, native, mode, setupStep, files, setFiles, classroom, setCacheEntries, notify, and
 * sync (the result of useRefreshOrchestration: its online flag and onApplied).
 * Returns {downloadFile, pauseDownload, sendDownloadReceipt}.
 */
export function useDownloadQueue(options) {
  const { runtime, native, mode, setupStep, files, sync } = options;
  const online = sync ? sync.online : globalThis.navigator?.onLine !== false;
  const latest = useRef(null);
  latest.current = { ...options, online };

  // The native wrappers are read at each use, so a caller passing a new object each render restarts nothing.
  const queue = useMemo(() => {
    const nativeNow = new Proxy({}, { get: (_, name) => (...args) => latest.current.native[name](...args) });
    return createDownloadQueue({ runtime, native: nativeNow, read: () => latest.current });
  }, [runtime]);
  // Like the refresh machinery, the queue's effects start only with an identity and no setup step open.
  const remote = Boolean(runtime?.remote && runtime?.authenticated) && !setupStep;
  const canListen = typeof native?.onDownloadProgress === 'function';

  useEffect(() => {
    if (!remote || !canListen) return undefined;
    return latest.current.native.onDownloadProgress((event) => queue.onProgress(event));
  }, [remote, canListen, queue]);

  useEffect(() => {
    if (!remote || mode !== 'classroom') return undefined;
    let current = true;
    Promise.resolve()
      .then(() => latest.current.native.listCoursewareCache())
      .then((entries) => {
        if (current && Array.isArray(entries)) latest.current.setCacheEntries?.(entries);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [remote, mode, queue]);

  useEffect(() => {
    queue.start();
    return () => queue.stop();
  }, [queue]);

  const subscribe = sync?.onApplied;
  useEffect(() => (subscribe ? subscribe((answer, appliedMode) => queue.afterSync(answer, appliedMode)) : undefined), [subscribe, queue]);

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
