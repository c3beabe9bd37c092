import './roster.css';

import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { classFileStem } from '../../../client/classFiles.js';
import { failureMessage } from '../../../client/errors.js';
import { list, text } from '../../../client/values.js';
import { useActions, useAreas } from '../../../frame/context.js';
import { Button, IconButton } from '../../../kit/Button.jsx';
import { cx } from '../../../kit/cx.js';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { TypedConfirmDialog } from '../../../kit/TypedConfirmDialog.jsx';
import { useAction } from '../../../kit/useAction.js';
import { formatShortTime, formatStudentLabel, mergeImportedRoster } from '../../../school/roster.js';
import { rosterForClass } from '../../../school/state.js';
import { ReloadAfterActionError } from '../../../school/store.js';
import { NoClassYet, useShownClass } from '../classScope.jsx';
import { RosterHistoryDialog } from './RosterHistoryDialog.jsx';
import { RosterImportDialog } from './RosterImportDialog.jsx';
import { StudentEditorDialog } from './StudentEditorDialog.jsx';
import { LABELS, SCREEN, WORKBOOK } from './texts.js';
import { writeRosterWorkbook } from './workbook.js';

const avatarText = (name) => Array.from(text(name)).slice(-2).join('');
const matchesSearch = (student, search) =>
  !search ||
  `${student.name ?? ''} ${student.number ?? ''} ${student.group ?? ''}`.toLowerCase().includes(search.toLowerCase());

// A row is drawn again only when its student's fields or its selection change: a save of one student
// in a class of a thousand draws that one row, whether or not the reloaded roster kept the other records.
const sameStudent = (a, b) =>
  a === b ||
  (a.id === b.id && a.name === b.name && a.number === b.number && a.group === b.group && a.active === b.active);

const RosterRow = memo(
  function RosterRow({ student, picked, onToggle, onCall, onOpen }) {
    const active = student.active !== false;
    const label = formatStudentLabel(student);
    const rowClass = cx('roster-row', picked && 'is-selected', !active && 'is-inactive');
    return (
      <tr className={rowClass} aria-selected={picked}>
        <td className="roster-check">
          <input
            type="checkbox"
            aria-label={SCREEN.selectLabel(label)}
            checked={picked}
            disabled={!active}
            onChange={(event) => onToggle(student.id, event.target.checked)}
          />
        </td>
        <td>
          <span className="roster-student">
            <span className="roster-avatar" aria-hidden="true">
              {avatarText(student.name)}
            </span>
            <span>{student.name}</span>
          </span>
        </td>
        <td>{student.number || SCREEN.noNumber}</td>
        <td>{student.group || SCREEN.noGroup}</td>
        <td>
          <span className={`roster-state ${active ? 'is-active' : 'is-inactive'}`}>
            {active ? SCREEN.active : SCREEN.inactive}
          </span>
        </td>
        <td className="roster-actions">
          <Button
            type="button"
            variant="ghost"
            icon="megaphone"
            disabled={!active}
            onClick={() => onCall([student.id])}
          >
            {SCREEN.call}
          </Button>
          <button
            type="button"
            className="icon-button"
            aria-label={SCREEN.editLabel(label)}
            title={SCREEN.editTitle}
            onClick={() => onOpen('editor', { student })}
          >
            <Icon name="pencil" size={17} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={active ? SCREEN.deactivateLabel(label) : SCREEN.reactivateLabel(label)}
            title={active ? SCREEN.deactivateTitle : SCREEN.reactivateTitle}
            onClick={() => onOpen('toggle', { student })}
          >
            <Icon name={active ? 'user-round-minus' : 'user-round-plus'} size={17} />
          </button>
        </td>
      </tr>
    );
  },
  (before, after) =>
    sameStudent(before.student, after.student) &&
    before.picked === after.picked &&
    before.onToggle === after.onToggle &&
    before.onCall === after.onCall &&
    before.onOpen === after.onOpen,
);

/** The teacher's roster of the active class (view "students"); the frame keys it by the class id. */
export function RosterScreen() {
  const classInfo = useShownClass();
  if (!classInfo) {
    return (
      <NoClassYet
        className="roster-screen"
        icon="users-round"
        title={SCREEN.noClassTitle}
        description={SCREEN.noClassText}
      />
    );
  }
  return <ClassRoster classInfo={classInfo} />;
}

/** A write the service applied is done even when the reload after it failed: resolves to that reload's message. */
async function written(write) {
  try {
    await write;
    return '';
  } catch (failure) {
    if (failure instanceof ReloadAfterActionError) return failureMessage(failure);
    throw failure;
  }
}

function ClassRoster({ classInfo }) {
  const { notify, showModal } = useActions();
  const { school } = useAreas();
  const roster = rosterForClass(school?.state, classInfo.id);
  const students = useMemo(() => list(roster.students), [roster.students]);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('active');
  const [picked, setPicked] = useState(() => new Set());
  const [dialog, setDialog] = useState(null);

  const activeStudents = useMemo(() => students.filter((s) => s.active !== false), [students]);
  // Students no longer active fall out of the selection for good: restored, they come back unselected.
  const selected = useMemo(
    () => activeStudents.filter((s) => picked.has(s.id)).map((s) => s.id),
    [activeStudents, picked],
  );
  if (selected.length !== picked.size) setPicked(new Set(selected));
  const shown = useMemo(
    () =>
      students.filter((s) => {
        if (filter === 'active' && s.active === false) return false;
        if (filter === 'inactive' && s.active !== false) return false;
        return matchesSearch(s, search);
      }),
    [students, filter, search],
  );
  const shownActive = shown.filter((s) => s.active !== false);
  const allShownPicked = shownActive.length > 0 && shownActive.every((s) => picked.has(s.id));

  // The rows' actions stay the same functions from drawing to drawing (a memoised row keeps the one it
  // was drawn with); what they read of the moment comes through `latest`.
  const latest = useRef({ revision: roster.revision, classInfo });
  useLayoutEffect(() => {
    latest.current = { revision: roster.revision, classInfo };
  });
  const open = useCallback((type, extra = {}) => setDialog({ type, revision: latest.current.revision, ...extra }), []);
  const close = () => setDialog(null);
  const save = async (revision, mutate, label) => {
    const reload = await written(school.saveRoster(classInfo.id, revision, mutate, label));
    notify(SCREEN.saved);
    if (reload) notify(reload);
  };
  const restore = async (entry, revision) => {
    const reload = await written(school.restoreRoster(classInfo.id, entry.id, revision));
    if (reload) notify(reload);
  };
  const call = useCallback(
    (studentIds) => showModal('call', { classInfo: latest.current.classInfo, studentIds }),
    [showModal],
  );
  const toggle = useCallback(
    (id, on) =>
      setPicked((current) => {
        const next = new Set(current);
        if (on) next.add(id);
        else next.delete(id);
        return next;
      }),
    [],
  );
  const toggleShown = (on) =>
    setPicked((current) => {
      const next = new Set(current);
      for (const s of shownActive) {
        if (on) next.add(s.id);
        else next.delete(s.id);
      }
      return next;
    });

  // A failed export is a notice; the button stays for another try.
  const exportRoster = useAction(async () => {
    try {
      await writeRosterWorkbook(activeStudents, `${classFileStem(classInfo.name)}${WORKBOOK.exportSuffix}`);
    } catch (failure) {
      notify(SCREEN.exportFailed(failureMessage(failure)));
    }
  });

  let body;
  if (shown.length === 0) {
    body = search ? (
      <EmptyState
        icon="search-x"
        title={SCREEN.notFoundTitle}
        description={SCREEN.notFoundText}
        action={
          <Button type="button" onClick={() => setSearch('')}>
            {SCREEN.clearSearch}
          </Button>
        }
      />
    ) : filter === 'inactive' ? (
      <EmptyState icon="user-x" title={SCREEN.noInactiveTitle} description={SCREEN.emptyText} />
    ) : (
      <EmptyState
        icon="users-round"
        title={SCREEN.emptyTitle}
        description={SCREEN.emptyText}
        action={
          <Button type="button" variant="primary" icon="import" onClick={() => open('import')}>
            {SCREEN.importRoster}
          </Button>
        }
      />
    );
  } else {
    body = (
      <table className="roster-table">
        <thead>
          <tr>
            <th className="roster-check">
              <input
                type="checkbox"
                aria-label={SCREEN.selectPage}
                checked={allShownPicked}
                disabled={shownActive.length === 0}
                onChange={(event) => toggleShown(event.target.checked)}
              />
            </th>
            {SCREEN.columns.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.map((student) => (
            <RosterRow
              key={student.id}
              student={student}
              picked={student.active !== false && picked.has(student.id)}
              onToggle={toggle}
              onCall={call}
              onOpen={open}
            />
          ))}
        </tbody>
      </table>
    );
  }

  return (
    <section className="roster-screen">
      <div className="roster-toolbar">
        <label className="roster-search">
          <Icon name="search" size={17} />
          <input
            type="search"
            aria-label={SCREEN.searchLabel}
            placeholder={SCREEN.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search ? (
            <button
              type="button"
              className="icon-button"
              aria-label={SCREEN.clearSearchLabel}
              onClick={() => setSearch('')}
            >
              <Icon name="x" size={15} />
            </button>
          ) : null}
        </label>
        <select
          aria-label={SCREEN.filterLabel}
          value={filter}
          onChange={(event) => {
            setFilter(event.target.value);
            setPicked(new Set());
          }}
        >
          <option value="active">{SCREEN.filterActive(activeStudents.length)}</option>
          <option value="inactive">{SCREEN.filterInactive}</option>
          <option value="all">{SCREEN.filterAll}</option>
        </select>
        <div className="roster-toolbar-actions">
          <Button type="button" icon="import" onClick={() => open('import')}>
            {SCREEN.importButton}
          </Button>
          <Button
            type="button"
            variant="primary"
            icon="user-round-plus"
            onClick={() => open('editor', { student: null })}
          >
            {SCREEN.addButton}
          </Button>
          <Button type="button" icon="history" onClick={() => open('history')}>
            {SCREEN.historyButton}
          </Button>
          <Button type="button" icon="download" loading={exportRoster.busy} onClick={() => exportRoster.run()}>
            {SCREEN.exportButton}
          </Button>
          <IconButton
            label={SCREEN.clearButton}
            icon="trash-2"
            className="roster-clear"
            disabled={students.length === 0}
            onClick={() => open('clear')}
          />
        </div>
      </div>

      {selected.length > 0 ? (
        <div className="roster-selection" role="region" aria-label={SCREEN.selected(selected.length)}>
          <span>{SCREEN.selected(selected.length)}</span>
          <Button type="button" variant="primary" icon="megaphone" onClick={() => call(selected)}>
            {SCREEN.callSelected}
          </Button>
          <Button type="button" variant="ghost" onClick={() => setPicked(new Set())}>
            {SCREEN.cancelSelection}
          </Button>
        </div>
      ) : null}

      <div className="roster-body">{body}</div>

      <footer className="roster-footer">
        <span>
          {roster.updatedAt ? SCREEN.updated(roster.updatedBy, formatShortTime(roster.updatedAt)) : SCREEN.sample}
        </span>
        <span>{SCREEN.footerCount(shown.length, roster.revision)}</span>
      </footer>

      {dialog?.type === 'editor' ? (
        <StudentEditorDialog
          student={dialog.student}
          onClose={close}
          onSave={(student, isNew) =>
            save(
              dialog.revision,
              (list) => (isNew ? [...list, student] : list.map((s) => (s.id === student.id ? student : s))),
              isNew ? LABELS.add(student.name) : LABELS.edit(student.name),
            )
          }
        />
      ) : null}
      {dialog?.type === 'import' ? (
        <RosterImportDialog
          className={classInfo.name}
          students={students}
          onClose={close}
          onSave={(rows, replace) =>
            save(
              dialog.revision,
              (list) => mergeImportedRoster(list, rows, replace),
              replace ? LABELS.importReplace(rows.length) : LABELS.importAppend(rows.length),
            )
          }
        />
      ) : null}
      {dialog?.type === 'history' ? (
        <RosterHistoryDialog history={roster.history} revision={roster.revision} onClose={close} onRestore={restore} />
      ) : null}
      {dialog?.type === 'toggle' ? (
        <TypedConfirmDialog
          title={dialog.student.active !== false ? SCREEN.deactivateConfirmTitle : SCREEN.reactivateConfirmTitle}
          description={
            dialog.student.active !== false
              ? SCREEN.deactivateConfirmText(dialog.student.name)
              : SCREEN.reactivateConfirmText(dialog.student.name)
          }
          confirmLabel={dialog.student.active !== false ? SCREEN.deactivateConfirm : SCREEN.reactivateConfirm}
          onClose={close}
          onConfirm={() => {
            const { id, name, active } = dialog.student;
            const on = active === false;
            return save(
              dialog.revision,
              (list) => list.map((s) => (s.id === id ? { ...s, active: on } : s)),
              on ? LABELS.reactivate(name) : LABELS.deactivate(name),
            );
          }}
        />
      ) : null}
      {dialog?.type === 'clear' ? (
        <TypedConfirmDialog
          title={SCREEN.clearConfirmTitle}
          description={SCREEN.clearConfirmText(classInfo.name, students.length)}
          confirmText={classInfo.name}
          confirmLabel={SCREEN.clearConfirm}
          onClose={close}
          onConfirm={() => save(dialog.revision, () => [], LABELS.clear)}
        />
      ) : null}
    </section>
  );
}
