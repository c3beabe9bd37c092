// The "软件更新" dialog: the running version, where the update stands, the offered release with its notes
// (plain text, never markup), the download's progress, the three update options and one primary action.
import './update.css';

import { BYTES_PER_MB } from '../client/byteUnits.js';
import { useAreas } from '../frame/context.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { UPDATE_STATUS_OTHER, UPDATE_STATUS_TEXTS, UPDATE_TEXTS } from './texts.js';

/** Bytes as megabytes with one decimal and " MB", or "—" when not above 0. */
export function formatMegabytes(bytes) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return UPDATE_TEXTS.noSize;
  return `${(value / BYTES_PER_MB).toFixed(1)}${UPDATE_TEXTS.megabytes}`;
}

export function statusTitle(state) {
  const { status, progress } = state;
  if (status === 'downloading' && (progress?.percent ?? 0) >= 100) return UPDATE_TEXTS.verifying;
  return Object.hasOwn(UPDATE_STATUS_TEXTS, status) ? UPDATE_STATUS_TEXTS[status] : UPDATE_STATUS_OTHER;
}

function statusDetail(state) {
  if (state.message) return state.message;
  if (state.status !== 'downloaded') return '';
  return state.preferences?.autoInstall ? UPDATE_TEXTS.readyAutoInstall : UPDATE_TEXTS.readyManual;
}

const SPINNING = new Set(['checking', 'downloading', 'installing']);

function statusIcon(status) {
  if (status === 'error') return 'circle-alert';
  if (status === 'latest' || status === 'downloaded') return 'circle-check';
  if (SPINNING.has(status)) return 'loader-circle';
  return 'info';
}

function formatCheckedAt(ms) {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

const OPTIONS = [
  ['autoCheck', UPDATE_TEXTS.autoCheck],
  ['autoDownload', UPDATE_TEXTS.autoDownload],
  ['autoInstall', UPDATE_TEXTS.autoInstall],
];

function PrimaryAction({ state, action }) {
  const { status, release, progress } = state;
  if (status === 'downloading') {
    return (
      <Button type="button" variant="primary" icon="download" disabled>
        {(progress?.percent ?? 0) >= 100 ? UPDATE_TEXTS.verifyingButton : UPDATE_TEXTS.downloadingButton}
      </Button>
    );
  }
  if (status === 'downloaded') {
    return (
      <Button type="button" variant="primary" icon="refresh-cw" onClick={() => action('install')}>
        {UPDATE_TEXTS.installButton}
      </Button>
    );
  }
  if (release && (status === 'available' || status === 'error')) {
    return (
      <Button type="button" variant="primary" icon="download" onClick={() => action('download')}>
        {status === 'error' ? UPDATE_TEXTS.redownloadButton : UPDATE_TEXTS.downloadButton}
      </Button>
    );
  }
  return (
    <Button
      type="button"
      variant="primary"
      icon="refresh-cw"
      loading={status === 'checking'}
      disabled={status === 'installing' || status === 'unsupported'}
      onClick={() => action('check')}
    >
      {status === 'error' ? UPDATE_TEXTS.retryButton : UPDATE_TEXTS.checkButton}
    </Button>
  );
}

function DownloadProgress({ progress }) {
  const percent = Math.max(0, Math.min(100, Number(progress.percent) || 0));
  return (
    <div className="update-progress">
      <progress aria-label={UPDATE_TEXTS.progressLabel} max={100} value={percent} />
      <div className="update-progress-line">
        <span>
          {`${Math.floor(percent)}% · ${formatMegabytes(progress.transferred)} / ${formatMegabytes(progress.total)}`}
        </span>
        <span className="update-speed">{`${formatMegabytes(progress.bytesPerSecond)}${UPDATE_TEXTS.perSecond}`}</span>
      </div>
    </div>
  );
}

/** The dialog over the update hook's result, which the page's areas hold. */
export function UpdateDialog({ onClose }) {
  const { updates } = useAreas();
  const state = updates?.state;
  if (!state) return null;
  const action = typeof updates.action === 'function' ? updates.action : async () => undefined;
  const { status, release, progress, preferences } = state;
  const detail = statusDetail(state);
  const spinning = SPINNING.has(status);

  const footer = (
    <>
      <Button type="button" onClick={onClose}>
        {status === 'downloaded' || status === 'available' ? UPDATE_TEXTS.later : UPDATE_TEXTS.close}
      </Button>
      <PrimaryAction state={state} action={action} />
    </>
  );

  return (
    <Modal title={UPDATE_TEXTS.dialogTitle} onClose={onClose} footer={footer} className="update-dialog">
      <p className="update-version">
        {UPDATE_TEXTS.currentVersion}
        <strong>{state.currentVersion}</strong> <span className="update-edition">{UPDATE_TEXTS.edition}</span>
      </p>

      <div className={`update-status update-status-${status}`} role="status">
        <Icon name={statusIcon(status)} size={22} className={spinning ? 'update-spin' : undefined} />
        <div className="update-status-text">
          <strong>{statusTitle(state)}</strong>
          {detail ? <p>{detail}</p> : null}
        </div>
      </div>

      {release ? (
        <div className="update-release">
          <p className="update-release-line">
            {UPDATE_TEXTS.newVersion}
            {release.version}
            {release.size > 0 ? <span className="update-size">{formatMegabytes(release.size)}</span> : null}
          </p>
          {release.notes ? <div className="update-notes">{release.notes}</div> : null}
        </div>
      ) : null}

      {status === 'downloading' && progress ? <DownloadProgress progress={progress} /> : null}

      <div className="update-options">
        {OPTIONS.map(([key, label]) => (
          <label key={key} className="update-option">
            <input
              type="checkbox"
              checked={preferences?.[key] === true}
              onChange={(event) => action('setPreferences', { [key]: event.target.checked })}
            />
            {label}
          </label>
        ))}
      </div>

      <p className="update-note">{UPDATE_TEXTS.note}</p>
      {state.checkedAt != null ? (
        <p className="update-checked">
          {UPDATE_TEXTS.lastChecked}
          {formatCheckedAt(state.checkedAt)}
        </p>
      ) : null}
      {updates.error ? <Alert className="update-error">{updates.error}</Alert> : null}
    </Modal>
  );
}
