// The classroom's library ("课件库"): the class's courseware by day, found by search and filters, shown as
// cards or as a list, each opened from the local cache or handed to the download queue.
import './library.css';

import { useState } from 'react';

import { formatIsoMinute, todayText } from '../../../client/format.js';
import { useActions, useSyncStatus, useWorkspace } from '../../../frame/context.js';
import { Button, IconButton } from '../../../kit/Button.jsx';
import { CoursewareThumbnail } from '../../../kit/CoursewareThumbnail.jsx';
import { DateInput } from '../../../kit/DateInput.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { TabStrip } from '../../../kit/TabStrip.jsx';
import { CoursewareFileTable } from './CoursewareFileTable.jsx';
import {
  canOpenLocally,
  classroomFiles,
  distinctValues,
  filterCourseware,
  monthDay,
  openLabel,
  versionLabel,
} from './library.js';
import { LIBRARY_TEXT } from './texts.js';

const DOWNLOADABLE = new Set(['failed', 'update', 'queued', 'offline', 'evicted']);

function CardButton({ item }) {
  const { downloadFile, showModal } = useActions();
  if (canOpenLocally(item)) {
    return (
      <Button
        type="button"
        variant="primary"
        icon="external-link"
        className="card-action"
        onClick={() => showModal('open', item)}
      >
        {openLabel(item)}
        <Icon name="arrow-up-right" size={16} />
      </Button>
    );
  }
  const label =
    item.status === 'failed' || item.status === 'evicted'
      ? LIBRARY_TEXT.redownload
      : item.status === 'update'
        ? LIBRARY_TEXT.downloadNew
        : LIBRARY_TEXT.afterDownload;
  return (
    <Button
      type="button"
      className="card-action"
      icon={item.status === 'failed' ? 'rotate-cw' : 'download'}
      disabled={!DOWNLOADABLE.has(item.status)}
      onClick={() => downloadFile(item)?.catch?.(() => {})}
    >
      {label}
    </Button>
  );
}

function CoursewareCard({ item }) {
  return (
    <article className="courseware-card" data-id={item.id}>
      <CoursewareThumbnail file={item} />
      <div className="card-body">
        <div className="card-line">
          <span className={`subject-tag theme-${item.theme || 'default'}`}>{item.subject}</span>
          <span className="card-version">{`${versionLabel(item.version)}·${item.size}`}</span>
        </div>
        <h3 className="card-title" title={item.title}>
          {item.title}
        </h3>
        <div className="card-line card-meta">
          <span>
            <Icon name="user-round" size={14} />
            {item.teacher}
          </span>
          <span>{monthDay(item.date)}</span>
        </div>
        <div className="card-line">
          <DownloadStatusBadge status={item.status} progress={item.progress} />
          <span className="card-uploaded">{`${formatIsoMinute(item.uploadedAt).slice(11, 16)}${LIBRARY_TEXT.uploadedSuffix}`}</span>
        </div>
        <CardButton item={item} />
      </div>
    </article>
  );
}

export function ClassroomLibraryScreen() {
  const files = useWorkspace((workspace) => workspace.files);
  const classroomId = useWorkspace((workspace) => workspace.classroom?.id);
  const { syncing, doSync } = useSyncStatus();
  const items = classroomFiles(files, classroomId);
  const [tab, setTab] = useState('today');
  const [search, setSearch] = useState('');
  const [subject, setSubject] = useState(LIBRARY_TEXT.allSubjects);
  const [teacher, setTeacher] = useState(LIBRARY_TEXT.allTeachers);
  const [date, setDate] = useState('');
  const [layout, setLayout] = useState('grid');

  const today = todayText();
  const filtered = filterCourseware(items, { tab, search, subject, teacher, date, today });
  const filtering =
    Boolean(search) || subject !== LIBRARY_TEXT.allSubjects || teacher !== LIBRARY_TEXT.allTeachers || Boolean(date);
  const todayCount = items.filter((item) => item.date === today).length;
  const recentlySynced = items.filter((item) => item.date !== today).slice(0, 3);

  const showAll = () => {
    setSearch('');
    setSubject(LIBRARY_TEXT.allSubjects);
    setTeacher(LIBRARY_TEXT.allTeachers);
    setDate('');
    setTab('all');
  };
  const tabLabels = {
    today: `${LIBRARY_TEXT.tabToday}${todayCount}`,
    recent: LIBRARY_TEXT.tabRecent,
    all: `${LIBRARY_TEXT.tabAll}${items.length}`,
  };

  return (
    <section className="classroom-library">
      <div className="library-toolbar">
        <TabStrip
          className="library-tabs"
          aria-label={LIBRARY_TEXT.tabsLabel}
          activeClassName="is-active"
          tabs={Object.keys(tabLabels)}
          selected={tab}
          onSelect={setTab}
          label={(id) => tabLabels[id]}
        />
        <Button
          type="button"
          icon={<Icon name="refresh-cw" size={17} className={syncing ? 'library-spin' : ''} />}
          aria-busy={syncing}
          onClick={() => doSync?.()}
        >
          {LIBRARY_TEXT.sync}
        </Button>
        <div className="layout-switch" role="group" aria-label={LIBRARY_TEXT.layoutLabel}>
          <IconButton
            label={LIBRARY_TEXT.layoutGrid}
            icon="layout-grid"
            aria-pressed={layout === 'grid'}
            onClick={() => setLayout('grid')}
          />
          <IconButton
            label={LIBRARY_TEXT.layoutList}
            icon="list"
            aria-pressed={layout === 'list'}
            onClick={() => setLayout('list')}
          />
        </div>
      </div>

      <div className="library-filters">
        <label className="library-search">
          <Icon name="search" size={17} />
          <input
            type="search"
            aria-label={LIBRARY_TEXT.searchLabel}
            placeholder={LIBRARY_TEXT.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search ? (
            <IconButton label={LIBRARY_TEXT.clearSearch} icon="x" iconSize={16} onClick={() => setSearch('')} />
          ) : null}
        </label>
        <select
          aria-label={LIBRARY_TEXT.subjectLabel}
          value={subject}
          onChange={(event) => setSubject(event.target.value)}
        >
          <option value={LIBRARY_TEXT.allSubjects}>{LIBRARY_TEXT.allSubjects}</option>
          {distinctValues(items, 'subject').map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
        <select
          aria-label={LIBRARY_TEXT.teacherLabel}
          value={teacher}
          onChange={(event) => setTeacher(event.target.value)}
        >
          <option value={LIBRARY_TEXT.allTeachers}>{LIBRARY_TEXT.allTeachers}</option>
          {distinctValues(items, 'teacher').map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
        <label className={`library-date${date ? '' : ' is-empty'}`} data-hint={LIBRARY_TEXT.dateHint}>
          <Icon name="calendar-days" size={17} />
          <DateInput
            aria-label={LIBRARY_TEXT.dateLabel}
            value={date}
            onChange={(event) => setDate(event.target.value)}
          />
          {date ? null : <span className="library-date-hint">{LIBRARY_TEXT.dateHint}</span>}
        </label>
        <span className="library-count">{`${LIBRARY_TEXT.countPrefix}${filtered.length}${LIBRARY_TEXT.countSuffix}`}</span>
      </div>

      {filtered.length === 0 ? (
        <EmptyState
          title={filtering ? LIBRARY_TEXT.noMatch : LIBRARY_TEXT.noneToday}
          description={LIBRARY_TEXT.emptyHint}
          action={
            <Button type="button" onClick={showAll}>
              {LIBRARY_TEXT.showAll}
            </Button>
          }
        />
      ) : layout === 'grid' ? (
        <div className="courseware-grid">
          {filtered.map((item) => (
            <CoursewareCard key={item.id} item={item} />
          ))}
        </div>
      ) : (
        <CoursewareFileTable files={filtered} />
      )}

      {tab === 'today' && !filtering && recentlySynced.length > 0 ? (
        <section className="library-recent" aria-label={LIBRARY_TEXT.recentSection}>
          <header>
            <h3>{LIBRARY_TEXT.recentSection}</h3>
            <Button type="button" variant="ghost" onClick={() => setTab('all')}>
              {LIBRARY_TEXT.recentShowAll}
              <Icon name="arrow-right" size={16} />
            </Button>
          </header>
          <CoursewareFileTable files={recentlySynced} />
        </section>
      ) : null}
    </section>
  );
}

export default ClassroomLibraryScreen;
