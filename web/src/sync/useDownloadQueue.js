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

  const queue = useMemo(() => createDownloadQueue({ runtime, native, read: () => latest.current }), [runtime, native]);
  const remote = Boolean(runtime?.remote);

  useEffect(() => {
    if (!remote || !native?.onDownloadProgress) return undefined;
    return native.onDownloadProgress((event) => queue.onProgress(event));
  }, [remote, native, queue]);

  useEffect(() => {
    if (!remote || mode !== 'classroom' || !native?.listCoursewareCache) return undefined;
    let current = true;
    Promise.resolve()
      .then(() => native.listCoursewareCache())
      .then((entries) => {
        if (current && Array.isArray(entries)) latest.current.setCacheEntries?.(entries);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [remote, mode, native]);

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
