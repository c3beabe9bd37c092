import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { DOWNLOAD_STATUS_BADGES, DownloadStatusBadge } from '../../src/kit/DownloadStatusBadge.jsx';
import { Icon } from '../../src/kit/Icon.jsx';

afterEach(cleanup);

function badge(props) {
  const { container } = render(<DownloadStatusBadge {...props} />);
  return container.firstElementChild;
}

describe('DownloadStatusBadge', () => {
  it.each([
    ['ready', 'circle-check', '已下载', 'ready'],
    ['downloading', 'arrow-down-to-line', '正在下载', 'pending'],
    ['queued', 'clock-3', '等待下载', 'muted'],
    ['verifying', 'scan-line', '正在校验', 'pending'],
    ['failed', 'circle-alert', '下载失败', 'error'],
    ['update', 'refresh-cw', '有新版本', 'pending'],
    ['offline', 'wifi-off', '离线等待', 'muted'],
    ['paused', 'pause', '已暂停', 'muted'],
    ['evicted', 'archive-x', '已清理', 'muted'],
  ])('%s shows %s, "%s", tone %s', (status, icon, label, tone) => {
    expect(DOWNLOAD_STATUS_BADGES[status]).toEqual({ icon, label, tone });
    const element = badge({ status });
    expect(element.textContent).toBe(label);
    expect(element.classList.contains(`tone-${tone}`)).toBe(true);
    const expected = render(<Icon name={icon} size={14} />).container.innerHTML;
    expect(element.querySelector('svg').outerHTML).toBe(expected);
  });

  it.each([['unknown'], [undefined], ['__proto__'], ['toString']])('an unknown state %s shows as queued', (status) => {
    const element = badge({ status });
    expect(element.textContent).toBe('等待下载');
    expect(element.classList.contains('tone-muted')).toBe(true);
  });

  it.each([
    ['downloading', 37.6, '正在下载 38%'],
    ['downloading', 0, '正在下载 0%'],
    ['downloading', 99.4, '正在下载 99%'],
    ['downloading', '12.5', '正在下载 13%'],
    ['downloading', undefined, '正在下载'],
    ['downloading', null, '正在下载'],
    ['downloading', 'abc', '正在下载'],
    ['verifying', 37.6, '正在校验'],
    ['paused', 40, '已暂停'],
    ['ready', 100, '已下载'],
  ])('%s with progress %s reads "%s"', (status, progress, text) => {
    expect(badge({ status, progress }).textContent).toBe(text);
  });
});
