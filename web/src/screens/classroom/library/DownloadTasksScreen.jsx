// The classroom's download tasks ("下载任务"): every item's download by state, with pause, resume, retry
// and update handed to the download queue.
import './library.css';

import { useState } from 'react';

import { list } from '../../../client/values.js';
import { useActions, useSession, useWorkspace } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { TabStrip } from '../../../kit/TabStrip.jsx';
import { progressWidth } from './CoursewareFileTable.jsx';
import { canOpenLocally, classroomFiles, versionLabel } from './library.js';
import { TASKS_TEXT } from './texts.js';

const ACTIVE = new Set(['downloading', 'verifying', 'queued', 'offline', 'paused', 'update']);
const RESUMABLE = new Set(['queued', 'failed', 'paused', 'update', 'offline']);
const WITH_BAR = new Set(['downloading', 'verifying', 'paused', 'offline']);

const FILTERS = [
  ['all', TASKS_TEXT.all, () => true],
  ['active', TASKS_TEXT.active, (item) => ACTIVE.has(item.status)],
  ['ready', TASKS_TEXT.ready, (item) => item.status === 'ready'],
  ['failed', TASKS_TEXT.failed, (item) => item.status === 'failed'],
];

/** The small line under a task: downloaded megabytes while downloading, the size, and a failure or offline note. */
export function taskLine(item) {
  let line = '';
  if (item.status === 'downloading') {
    const done = ((Number(item.progress) || 0) * (Number(item.sizeMB) || 0)) / 100;
    line = `${done.toFixed(1)} / `;
  }
  line += item.size ?? '';
  if (item.status === 'failed') line += ` · ${item.downloadErrorMessage || TASKS_TEXT.failedFallback}`;
  if (item.status === 'offline') line += TASKS_TEXT.offlineNote;
  return line;
}

function TaskButtons({ item }) {
  const { downloadFile, notify, pauseDownload, showModal } = useActions();
  const { online } = useSession();
  const download = () => downloadFile(item)?.catch?.(() => {});
  const open = () => showModal('open', item);
  if (item.status === 'ready') {
    return (
      <Button type="button" variant="primary" icon="external-link" onClick={open}>
        {TASKS_TEXT.open}
      </Button>
    );
  }
  let action;
  if (item.status === 'downloading') {
    action = (
      <Button
        type="button"
        icon="pause"
        onClick={() => pauseDownload(item)?.catch?.((failure) => notify(failure?.message || String(failure)))}
      >
        {TASKS_TEXT.pause}
      </Button>
    );
  } else if (item.status === 'verifying') {
    action = (
      <Button type="button" icon={<Icon name="loader-circle" size={17} className="library-spin" />} disabled>
        {TASKS_TEXT.verifying}
      </Button>
    );
  } else {
    const [label, icon] =
      item.status === 'failed'
        ? [TASKS_TEXT.retry, 'rotate-cw']
        : item.status === 'update'
          ? [TASKS_TEXT.update, 'play']
          : [TASKS_TEXT.resume, 'play'];
    action = (
      <Button type="button" icon={icon} disabled={!online} onClick={download}>
        {label}
      </Button>
    );
  }
  return (
    <>
      {canOpenLocally(item) ? (
        <Button type="button" variant="ghost" icon="external-link" onClick={open}>
          {TASKS_TEXT.openPrevious}
        </Button>
      ) : null}
      {action}
    </>
  );
}

export function DownloadTasksScreen() {
  const files = useWorkspace((workspace) => workspace.files);
  const classroomId = useWorkspace((workspace) => workspace.classroom?.id) ?? '';
  const { downloadFile } = useActions();
  const { online } = useSession();
  const items = classroomFiles(files, classroomId);
  const [filter, setFilter] = useState('all');
  const [, , accepts] = FILTERS.find(([id]) => id === filter) ?? FILTERS[0];
  const shown = items.filter(accepts);
  const resumable = items.filter((item) => RESUMABLE.has(item.status));

  const resumeAll = () => {
    for (const item of resumable) {
      if (list(item.classIds).includes(classroomId)) downloadFile(item)?.catch?.(() => {});
    }
  };

  return (
    <section className="download-tasks">
      <div className="library-toolbar">
        <TabStrip
          className="library-tabs"
          aria-label={TASKS_TEXT.filterLabel}
          activeClassName="is-active"
          tabs={FILTERS.map(([id]) => id)}
          selected={filter}
          onSelect={setFilter}
          label={(id) => {
            const [, label, test] = FILTERS.find((entry) => entry[0] === id);
            return (
              <>
                {label}
                <span className="tab-count">{items.filter(test).length}</span>
              </>
            );
          }}
        />
        <Button type="button" icon="play" disabled={!online || resumable.length === 0} onClick={resumeAll}>
          {TASKS_TEXT.resumeAll}
        </Button>
      </div>

      {shown.length === 0 ? (
        <EmptyState title={TASKS_TEXT.emptyTitle} description={TASKS_TEXT.emptyText} />
      ) : (
        <ul className="task-list">
          {shown.map((item) => (
            <li key={item.id} className="task-row" data-id={item.id}>
              <Icon name="presentation" size={22} className={`theme-ink theme-${item.theme || 'default'}`} />
              <div className="task-main">
                <div className="task-head">
                  <strong>{item.title}</strong>
                  <span className="task-meta">{`${versionLabel(item.version)} · ${item.teacher}`}</span>
                  <DownloadStatusBadge status={item.status} progress={item.progress} />
                </div>
                <small className="task-line">{taskLine(item)}</small>
                {WITH_BAR.has(item.status) ? (
                  <div className="thin-progress" aria-hidden="true">
                    <span style={{ width: progressWidth(item.progress) }} />
                  </div>
                ) : null}
              </div>
              <div className="task-actions">
                <TaskButtons item={item} />
              </div>
            </li>
          ))}
        </ul>
      )}

      <p className="task-note">
        <Icon name="info" size={16} />
        {TASKS_TEXT.note}
      </p>
    </section>
  );
}

export default DownloadTasksScreen;
