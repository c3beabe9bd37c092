// The teacher's home view: the courseware published to the active class, with the classroom's download
// state of each, and the teacher's actions on it (information, versions, update, withdraw).
import './courseware.css';

import { useEffect, useRef, useState } from 'react';

import { formatIsoMinute, versionLabel } from '../../../client/format.js';
import { isOwnCourseware } from '../../../client/selection.js';
import { list } from '../../../client/values.js';
import { useActions, useServices, useWorkspace } from '../../../frame/context.js';
import { Button, IconButton } from '../../../kit/Button.jsx';
import { ConfirmDialog } from '../../../kit/ConfirmDialog.jsx';
import { CoursewareThumbnail } from '../../../kit/CoursewareThumbnail.jsx';
import { DateInput } from '../../../kit/DateInput.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { TabStrip } from '../../../kit/TabStrip.jsx';
import { NoClassYet, useShownClass } from '../classScope.jsx';
import { classItems, coursewareIdOf, distinctSubjects, filterItems } from './rules.js';
import { COURSEWARE_TEXT } from './texts.js';

function InfoDialog({ item, onClose }) {
  return (
    <Modal
      title={COURSEWARE_TEXT.infoTitle}
      subtitle={COURSEWARE_TEXT.infoSubtitle}
      onClose={onClose}
      footer={
        <Button type="button" onClick={onClose}>
          {COURSEWARE_TEXT.close}
        </Button>
      }
    >
      <div className="courseware-info">
        <CoursewareThumbnail file={item} large />
        <h3>{item.title}</h3>
        <dl className="courseware-info-list">
          <dt>{COURSEWARE_TEXT.infoRows.teacher}</dt>
          <dd>{item.teacher}</dd>
          <dt>{COURSEWARE_TEXT.infoRows.date}</dt>
          <dd>{item.date}</dd>
          <dt>{COURSEWARE_TEXT.infoRows.size}</dt>
          <dd>{item.size}</dd>
          <dt>{COURSEWARE_TEXT.infoRows.version}</dt>
          <dd>{versionLabel(item.version)}</dd>
          <dt>{COURSEWARE_TEXT.infoRows.status}</dt>
          <dd>
            <DownloadStatusBadge status={item.status} progress={item.progress} />
          </dd>
        </dl>
      </div>
    </Modal>
  );
}

// The keys of an open menu: the arrows (and Home, End) move among its entries and wrap, Escape closes it
// and gives the focus back to its button, Tab closes it and lets the focus go on.
function onMenuKey(event, onDismiss) {
  const entries = [...event.currentTarget.querySelectorAll('[role="menuitem"]')];
  const at = entries.indexOf(document.activeElement);
  const moves = {
    ArrowDown: () => (at + 1) % entries.length,
    ArrowUp: () => (at <= 0 ? entries.length : at) - 1,
    Home: () => 0,
    End: () => entries.length - 1,
  };
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    onDismiss(true);
  } else if (event.key === 'Tab') {
    onDismiss(false);
  } else if (Object.hasOwn(moves, event.key) && entries.length > 0) {
    event.preventDefault();
    entries[moves[event.key]()].focus();
  }
}

function ActionMenu({ own, label, onChoose, onDismiss }) {
  const ref = useRef(null);
  // Opened, the menu holds the focus on its first entry (on itself, should it have none).
  useEffect(() => {
    const menu = ref.current;
    (menu?.querySelector('[role="menuitem"]') ?? menu)?.focus();
  }, []);
  const entry = (action, icon, text, className) => (
    <button type="button" role="menuitem" tabIndex={-1} className={className} onClick={() => onChoose(action)}>
      <Icon name={icon} size={16} />
      {text}
    </button>
  );
  return (
    <div
      className="courseware-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      ref={ref}
      onKeyDown={(event) => onMenuKey(event, onDismiss)}
    >
      {entry('versions', 'history', COURSEWARE_TEXT.versions)}
      {own ? (
        <>
          {entry('update', 'upload', COURSEWARE_TEXT.update)}
          {entry('withdraw', 'trash-2', COURSEWARE_TEXT.withdraw, 'danger')}
        </>
      ) : (
        <p className="courseware-menu-note">{COURSEWARE_TEXT.othersNote}</p>
      )}
    </div>
  );
}

export function TeacherCoursewareScreen() {
  const { api } = useServices();
  const { notify, setFiles, showModal } = useActions();
  const classInfo = useShownClass();
  const files = useWorkspace((workspace) => workspace.files);
  const profile = useWorkspace((workspace) => workspace.profile);
  const classId = classInfo?.id ?? '';
  const [search, setSearch] = useState('');
  const [subject, setSubject] = useState('');
  const [date, setDate] = useState('');
  const [tab, setTab] = useState('all');
  const [menuId, setMenuId] = useState('');
  const [withdrawing, setWithdrawing] = useState(null);
  const [info, setInfo] = useState(null);
  const menuRef = useRef(null);
  const menuButtonRef = useRef(null);

  // Another class: its own search and filters (the tab stays), from its first drawing on.
  const [filteredClassId, setFilteredClassId] = useState(classId);
  if (filteredClassId !== classId) {
    setFilteredClassId(classId);
    setSearch('');
    setSubject('');
    setDate('');
    setMenuId('');
  }

  // One menu at a time; a click anywhere outside it closes it.
  useEffect(() => {
    if (!menuId) return undefined;
    const onPointer = (event) => {
      if (menuRef.current && menuRef.current.contains(event.target)) return;
      setMenuId('');
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [menuId]);

  if (!classInfo) {
    return (
      <NoClassYet
        className="teacher-courseware"
        icon="users"
        title={COURSEWARE_TEXT.noClassTitle}
        description={COURSEWARE_TEXT.noClassLine}
      >
        <p className="courseware-small">{COURSEWARE_TEXT.noClassNote}</p>
      </NoClassYet>
    );
  }

  const own = (item) => isOwnCourseware(item, profile);
  const items = classItems(files, classId);
  const shown = filterItems(items, { search, subject, date, tab }, own);
  const ready = items.filter((item) => item.status === 'ready').length;
  const subjects = distinctSubjects(items);

  // Closing the menu from the keyboard, or to open what it chose, puts the focus on its button, so the
  // dialog it opens gives the focus back there.
  const closeMenu = (focusButton) => {
    if (focusButton) menuButtonRef.current?.focus();
    setMenuId('');
  };

  const choose = (item, action) => {
    closeMenu(true);
    if (action === 'versions') showModal('versions', item);
    else if (action === 'update') showModal('upload', item);
    else if (action === 'withdraw') setWithdrawing(item);
  };

  const withdraw = async () => {
    const item = withdrawing;
    await api.withdrawCourseware(classId, coursewareIdOf(item));
    // The withdraw has happened: close its confirmation (unless the teacher closed it meanwhile) so a second
    // press cannot send it again, take the row away as the service has, and say so. A failed reload of the
    // list is reported on its own.
    setWithdrawing((current) => (current === item ? null : current));
    setFiles((current) =>
      list(current).filter((entry) => !(entry?.id === item.id && list(entry.classIds).includes(classId))),
    );
    notify(COURSEWARE_TEXT.withdrawn);
    // The reload (and the service's records it maps) loads with the first withdraw, not with the screen.
    const message = await import('./reload.js').then(
      ({ reloadAfterChange }) => reloadAfterChange({ api, setFiles }, [classId]),
      () => '',
    );
    if (message) notify(message);
  };

  const clearAll = () => {
    setSearch('');
    setSubject('');
    setDate('');
    setTab('all');
  };

  return (
    <section className="teacher-courseware">
      <div className="courseware-top">
        <TabStrip
          className="courseware-tabs"
          tabs={['all', 'mine']}
          selected={tab}
          onSelect={setTab}
          label={(name) =>
            name === 'all' ? COURSEWARE_TEXT.tabAll + items.length : COURSEWARE_TEXT.tabMine + items.filter(own).length
          }
        />
        <span className="courseware-summary">{`${COURSEWARE_TEXT.readyPrefix}${ready}${COURSEWARE_TEXT.pendingPrefix}${items.length - ready}`}</span>
        <Button type="button" variant="primary" icon="upload" onClick={() => showModal('upload')}>
          {COURSEWARE_TEXT.upload}
        </Button>
      </div>

      <div className="courseware-filters">
        <label className="courseware-search">
          <Icon name="search" size={17} />
          <input
            type="search"
            aria-label={COURSEWARE_TEXT.searchLabel}
            placeholder={COURSEWARE_TEXT.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search ? (
            <IconButton label={COURSEWARE_TEXT.clearSearch} icon="x" iconSize={16} onClick={() => setSearch('')} />
          ) : null}
        </label>
        <select
          aria-label={COURSEWARE_TEXT.subjectFilter}
          value={subject}
          onChange={(event) => setSubject(event.target.value)}
        >
          <option value="">{COURSEWARE_TEXT.allSubjects}</option>
          {subjects.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <DateInput
          aria-label={COURSEWARE_TEXT.dateFilter}
          value={date}
          onChange={(event) => setDate(event.target.value)}
        />
        {subject || date ? (
          <Button
            type="button"
            variant="ghost"
            onClick={() => {
              setSubject('');
              setDate('');
            }}
          >
            {COURSEWARE_TEXT.reset}
          </Button>
        ) : null}
        <span className="courseware-count">{`${COURSEWARE_TEXT.countPrefix}${shown.length}${COURSEWARE_TEXT.countSuffix}`}</span>
      </div>

      {shown.length === 0 ? (
        items.length > 0 ? (
          <EmptyState
            icon="search-x"
            title={COURSEWARE_TEXT.noMatchTitle}
            description={COURSEWARE_TEXT.noMatchLine}
            action={
              <Button type="button" icon="rotate-ccw" onClick={clearAll}>
                {COURSEWARE_TEXT.clearFilters}
              </Button>
            }
          />
        ) : (
          <EmptyState
            icon="folder-open"
            title={COURSEWARE_TEXT.emptyTitle}
            description={COURSEWARE_TEXT.emptyLine}
            action={
              <Button type="button" icon="upload" onClick={() => showModal('upload')}>
                {COURSEWARE_TEXT.upload}
              </Button>
            }
          />
        )
      ) : (
        <table className="courseware-table">
          <thead>
            <tr>
              {COURSEWARE_TEXT.heads.map((head) => (
                <th key={head} scope="col">
                  {head}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((item) => {
              const mine = own(item);
              const menuOpen = menuId === item.id;
              return (
                <tr key={item.id}>
                  <td>
                    <button type="button" className="courseware-name" onClick={() => setInfo(item)}>
                      <span className="courseware-thumb-small" aria-hidden="true">
                        <CoursewareThumbnail file={item} />
                      </span>
                      <span className="courseware-name-text">
                        <strong>{item.title}</strong>
                        <small>
                          <span className="subject-tag">{item.subject}</span>
                          {item.size}
                          {COURSEWARE_TEXT.separator}
                          {formatIsoMinute(item.uploadedAt)}
                        </small>
                      </span>
                    </button>
                  </td>
                  <td>
                    {item.teacher}
                    {mine ? <small className="courseware-mine">{COURSEWARE_TEXT.mine}</small> : null}
                  </td>
                  <td>{item.date}</td>
                  <td>
                    <button type="button" className="courseware-version" onClick={() => showModal('versions', item)}>
                      {versionLabel(item.version)}
                    </button>
                  </td>
                  <td>
                    <DownloadStatusBadge status={item.status} progress={item.progress} />
                  </td>
                  <td>
                    <div className="courseware-actions" ref={menuOpen ? menuRef : undefined}>
                      <button
                        type="button"
                        className="icon-button"
                        title={COURSEWARE_TEXT.infoTitle}
                        aria-label={COURSEWARE_TEXT.viewPrefix + item.title}
                        onClick={() => setInfo(item)}
                      >
                        <Icon name="eye" size={17} />
                      </button>
                      <button
                        type="button"
                        className="icon-button"
                        title={COURSEWARE_TEXT.more}
                        aria-label={item.title + COURSEWARE_TEXT.more}
                        aria-haspopup="menu"
                        aria-expanded={menuOpen}
                        ref={menuOpen ? menuButtonRef : undefined}
                        onClick={() => setMenuId(menuOpen ? '' : item.id)}
                      >
                        <Icon name="ellipsis" size={17} />
                      </button>
                      {menuOpen ? (
                        <ActionMenu
                          own={mine}
                          label={item.title + COURSEWARE_TEXT.more}
                          onChoose={(action) => choose(item, action)}
                          onDismiss={closeMenu}
                        />
                      ) : null}
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}

      {info ? <InfoDialog item={info} onClose={() => setInfo(null)} /> : null}
      {withdrawing ? (
        <ConfirmDialog
          title={COURSEWARE_TEXT.withdrawTitle}
          text={`${COURSEWARE_TEXT.withdrawOpen}${withdrawing.title}${COURSEWARE_TEXT.withdrawMiddle}${classInfo.name}${COURSEWARE_TEXT.withdrawEnd}`}
          confirmLabel={COURSEWARE_TEXT.withdrawConfirm}
          onClose={() => setWithdrawing(null)}
          onConfirm={withdraw}
        />
      ) : null}
    </section>
  );
}
