// The open dialog (modal "open"): hands the cached file to the machine's presentation program and explains
// a failure: no program for it, or a file that is missing or damaged and should be downloaded again.
import './library.css';

import { useEffect, useEffectEvent, useState } from 'react';

import { NATIVE_TEXTS } from '../../../client/nativeTexts.js';
import { failureText } from '../../../client/values.js';
import { useActions, useServices } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { versionLabel } from './library.js';
import { OPEN_TEXT } from './texts.js';

// The native side's own sentences decide for themselves; any other text by the markers of a file that is
// gone or not the cache's, which asks for the file to be downloaded again.
const FILE_UNAVAILABLE = new Set([NATIVE_TEXTS.fileMissing, NATIVE_TEXTS.folderMissing, NATIVE_TEXTS.outsideCache]);
const CORRUPT_MARKERS = ['不存在', '缓存目录', '重新下载'];

function problemOf(message) {
  if (message === NATIVE_TEXTS.noPresentationProgram) return 'missing';
  if (FILE_UNAVAILABLE.has(message)) return 'corrupt';
  return CORRUPT_MARKERS.some((marker) => message.includes(marker)) ? 'corrupt' : 'missing';
}

const TITLES = {
  ready: OPEN_TEXT.titleReady,
  opening: OPEN_TEXT.titleOpening,
  retry: OPEN_TEXT.titleRetry,
  missing: OPEN_TEXT.titleProblem,
  corrupt: OPEN_TEXT.titleProblem,
};

export function OpenCoursewareDialog({ file, payload, onClose }) {
  const { native } = useServices();
  const { downloadFile } = useActions();
  // The item given when the dialog opened; later list changes do not reach it.
  const [item] = useState(() => file ?? payload ?? {});
  const [phase, setPhase] = useState('opening');
  const [error, setError] = useState('');
  // Each attempt to open the file: the first when the dialog opens, one more for each "重新打开".
  const [attempt, setAttempt] = useState(0);
  // The latest onClose, for the attempt that succeeds.
  const opened = useEffectEvent(() => onClose?.());

  useEffect(() => {
    let live = true;
    let request;
    try {
      request = Promise.resolve(native.openCourseware(item.localPath));
    } catch (failure) {
      request = Promise.reject(failure);
    }
    request.then(
      () => {
        if (live) opened();
      },
      (failure) => {
        if (!live) return;
        const message = failureText(failure);
        setError(message);
        setPhase(problemOf(message));
      },
    );
    return () => {
      live = false;
    };
  }, [native, item, attempt]);

  const reopen = () => {
    setPhase('opening');
    setError('');
    setAttempt((count) => count + 1);
  };
  const opening = phase === 'opening';
  const close = () => {
    if (!opening) onClose?.();
  };
  const backToReady = () => {
    setError('');
    setPhase('ready');
  };
  const redownload = () => {
    setError('');
    setPhase('retry');
    downloadFile(item)?.catch?.(() => {});
  };
  // Without a program to open it the file is still downloaded: only a damaged or missing file is a failure.
  const badge = opening ? 'verifying' : phase === 'ready' || phase === 'missing' ? 'ready' : 'failed';
  const summary = [item.subject, item.teacher, item.size].map((part) => `${part ?? ''} · `).join('');

  return (
    <Modal
      title={TITLES[phase]}
      subtitle={OPEN_TEXT.subtitle}
      onClose={opening ? undefined : close}
      className="open-courseware-dialog"
      footer={
        <>
          <Button type="button" disabled={opening} onClick={close}>
            {OPEN_TEXT.close}
          </Button>
          {phase === 'missing' || phase === 'corrupt' || phase === 'retry' ? (
            <Button type="button" variant="primary" onClick={backToReady}>
              {OPEN_TEXT.back}
            </Button>
          ) : null}
        </>
      }
    >
      <div className="open-summary">
        <Icon name="presentation" size={26} className={`theme-ink theme-${item.theme || 'default'}`} />
        <div>
          <h3>{item.title}</h3>
          <p>{`${summary}${item.openingPreviousVersion ? OPEN_TEXT.previousVersion : versionLabel(item.version)}`}</p>
        </div>
        <DownloadStatusBadge status={badge} />
      </div>
      {opening ? (
        <p className="open-note" role="status">
          <Icon name="loader-circle" size={17} className="library-spin" />
          {OPEN_TEXT.opening}
        </p>
      ) : null}
      {phase === 'ready' ? (
        <>
          <p className="open-note">
            <Icon name="monitor-check" size={17} />
            {item.openingPreviousVersion ? OPEN_TEXT.readyPrevious : OPEN_TEXT.readyAgain}
          </p>
          <Button type="button" variant="primary" icon="external-link" onClick={reopen}>
            {OPEN_TEXT.reopen}
          </Button>
        </>
      ) : null}
      {phase === 'missing' ? (
        <Alert as="div" tone="warning" icon={null} className="open-problem">
          <Icon name="app-window" size={26} />
          <h4>{OPEN_TEXT.missingTitle}</h4>
          <p>{OPEN_TEXT.missingDownloaded}</p>
          <p>{error || OPEN_TEXT.missingText}</p>
        </Alert>
      ) : null}
      {phase === 'corrupt' ? (
        <Alert as="div" icon={null} className="open-problem">
          <Icon name="file-warning" size={26} />
          <h4>{OPEN_TEXT.corruptTitle}</h4>
          <p>{error || OPEN_TEXT.corruptText}</p>
          <Button type="button" icon="download" onClick={redownload}>
            {OPEN_TEXT.redownload}
          </Button>
        </Alert>
      ) : null}
      {phase === 'retry' ? (
        <div className="open-problem">
          <Icon name="download" size={26} />
          <h4>{OPEN_TEXT.retryTitle}</h4>
          <p>{OPEN_TEXT.retryText}</p>
        </div>
      ) : null}
    </Modal>
  );
}

export default OpenCoursewareDialog;
