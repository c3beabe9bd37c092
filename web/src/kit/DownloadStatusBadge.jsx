import { Icon } from './Icon.jsx';

/** How each download state of a courseware item is shown. */
export const DOWNLOAD_STATUS_BADGES = Object.freeze({
  ready: Object.freeze({ icon: 'circle-check', label: '已下载', tone: 'ready' }),
  downloading: Object.freeze({ icon: 'arrow-down-to-line', label: '正在下载', tone: 'pending' }),
  queued: Object.freeze({ icon: 'clock-3', label: '等待下载', tone: 'muted' }),
  verifying: Object.freeze({ icon: 'scan-line', label: '正在校验', tone: 'pending' }),
  failed: Object.freeze({ icon: 'circle-alert', label: '下载失败', tone: 'error' }),
  update: Object.freeze({ icon: 'refresh-cw', label: '有新版本', tone: 'pending' }),
  offline: Object.freeze({ icon: 'wifi-off', label: '离线等待', tone: 'muted' }),
  paused: Object.freeze({ icon: 'pause', label: '已暂停', tone: 'muted' }),
  evicted: Object.freeze({ icon: 'archive-x', label: '已清理', tone: 'muted' }),
});

function givenProgress(progress) {
  if (progress === null || progress === undefined || progress === '') return null;
  const value = Number(progress);
  return Number.isFinite(value) ? value : null;
}

/** The text of a badge: the state's label, plus the whole percent while downloading with a progress. */
export function downloadStatusText(status, progress) {
  const badge = Object.hasOwn(DOWNLOAD_STATUS_BADGES, status) ? DOWNLOAD_STATUS_BADGES[status] : DOWNLOAD_STATUS_BADGES.queued;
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
