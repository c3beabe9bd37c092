// The library in list form: one row per item with its download state and the one action that fits it.
import './library.css';

import { list } from '../../../client/values.js';
import { useActions } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { canOpenLocally, monthDay, openLabel, versionLabel } from './library.js';
import { LIBRARY_TEXT } from './texts.js';

const STARTABLE = new Set(['queued', 'offline', 'failed', 'update', 'evicted']);

function progressWidth(progress) {
  const value = Number(progress);
  return `${Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0}%`;
}

function RowAction({ item }) {
  const { downloadFile, setView, showModal } = useActions();
  const trailing = <Icon name="chevron-right" size={16} />;
  if (canOpenLocally(item)) {
    return (
      <Button type="button" variant="primary" onClick={() => showModal('open', item)}>
        {openLabel(item)}
        {trailing}
      </Button>
    );
  }
  if (STARTABLE.has(item.status)) {
    return (
      <Button type="button" onClick={() => downloadFile(item)?.catch?.(() => {})}>
        {LIBRARY_TEXT.startDownload}
        {trailing}
      </Button>
    );
  }
  return (
    <Button type="button" variant="ghost" onClick={() => setView('downloads')}>
      {LIBRARY_TEXT.viewTasks}
      {trailing}
    </Button>
  );
}

export function CoursewareFileTable({ files }) {
  const rows = list(files);
  return (
    <table className="courseware-table">
      <thead>
        <tr>
          <th scope="col">{LIBRARY_TEXT.headTitle}</th>
          <th scope="col">{LIBRARY_TEXT.headTeacher}</th>
          <th scope="col">{LIBRARY_TEXT.headDate}</th>
          <th scope="col">{LIBRARY_TEXT.headStatus}</th>
          <th scope="col">{LIBRARY_TEXT.headAction}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((item) => (
          <tr key={item.id} data-id={item.id}>
            <td>
              <div className="courseware-row-title">
                <Icon name="presentation" size={20} className={`theme-ink theme-${item.theme || 'default'}`} />
                <div>
                  <strong>{item.title}</strong>
                  <small>{[item.subject, item.size, versionLabel(item.version)].join(' · ')}</small>
                </div>
              </div>
            </td>
            <td>{item.teacher}</td>
            <td>{monthDay(item.date)}</td>
            <td>
              <DownloadStatusBadge status={item.status} progress={item.progress} />
              {item.status === 'downloading' ? (
                <div className="thin-progress" aria-hidden="true">
                  <span style={{ width: progressWidth(item.progress) }} />
                </div>
              ) : null}
            </td>
            <td>
              <RowAction item={item} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export { progressWidth };
