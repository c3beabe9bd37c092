import { Icon } from './Icon.jsx';
import { KIT_TEXT } from './texts.js';

/** How each download state of a courseware item is shown. */
export const DOWNLOAD_STATUS_BADGES = Object.freeze({
  ready: Object.freeze({ icon: 'circle-check', label: KIT_TEXT.downloadStatus.ready, tone: 'ready' }),
  downloading: Object.freeze({
    icon: 'arrow-down-to-line',
    label: KIT_TEXT.downloadStatus.downloading,
    tone: 'pending',
  }),
  queued: Object.freeze({ icon: 'clock-3', label: KIT_TEXT.downloadStatus.queued, tone: 'muted' }),
  verifying: Object.freeze({ icon: 'scan-line', label: KIT_TEXT.downloadStatus.verifying, tone: 'pending' }),
  failed: Object.freeze({ icon: 'circle-alert', label: KIT_TEXT.downloadStatus.failed, tone: 'error' }),
  update: Object.freeze({ icon: 'refresh-cw', label: KIT_TEXT.downloadStatus.update, tone: 'pending' }),
  offline: Object.freeze({ icon: 'wifi-off', label: KIT_TEXT.downloadStatus.offline, tone: 'muted' }),
  paused: Object.freeze({ icon: 'pause', label: KIT_TEXT.downloadStatus.paused, tone: 'muted' }),
  evicted: Object.freeze({ icon: 'archive-x', label: KIT_TEXT.downloadStatus.evicted, tone: 'muted' }),
});

function givenProgress(progress) {
  if (progress === null || progress === undefined || progress === '') return null;
  const value = Number(progress);
  return Number.isFinite(value) ? value : null;
}

/** The text of a badge: the state's label, plus the whole percent while downloading with a progress. */
export function downloadStatusText(status, progress) {
  const badge = Object.hasOwn(DOWNLOAD_STATUS_BADGES, status)
    ? DOWNLOAD_STATUS_BADGES[status]
    : DOWNLOAD_STATUS_BADGES.queued;
  const value = status === 'downloading' ? givenProgress(progress) : null;
  return value === null ? badge.label : `${badge.label} ${Math.round(value)}%`;
}

export function DownloadStatusBadge({ status, progress }) {
  const known = Object.hasOwn(DOWNLOAD_STATUS_BADGES, status);
  const badge = known ? DOWNLOAD_STATUS_BADGES[status] : DOWNLOAD_STATUS_BADGES.queued;
  return (
    <span className={`status-badge tone-${badge.tone}`} data-status={known ? status : 'queued'}>
      <Icon name={badge.icon} size={14} />
      {downloadStatusText(status, progress)}
    </span>
  );
}
