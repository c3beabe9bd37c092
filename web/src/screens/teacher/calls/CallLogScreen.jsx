import './calls.css';

import { useMemo, useState } from 'react';

import { failureMessage } from '../../../client/errors.js';
import { list } from '../../../client/values.js';
import { useActions, useAreas, useWorkspace } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { TypedConfirmDialog } from '../../../kit/TypedConfirmDialog.jsx';
import { useNow } from '../../../kit/useNow.js';
import { CallAudioBadge, CallStatusBadge } from '../../../school/CallBadges.jsx';
import { CallDetail } from '../../../school/CallDetail.jsx';
import { callStatus, formatHourMinute, isCallActive, studentLabels, studentNames } from '../../../school/calls.js';
import { formatShortTime } from '../../../school/roster.js';
import { rosterForClass } from '../../../school/state.js';
import { ReloadAfterActionError } from '../../../school/store.js';
import { NoClassYet, useShownClass } from '../classScope.jsx';
import { LOG } from './texts.js';

// The list's filters in the order offered; a status filter keeps the calls of that status.
const FILTERS = Object.freeze(['all', 'mine', 'pending', 'expired', 'cancelled', 'arrived']);
const STATUS_FILTERS = new Set(['pending', 'expired', 'cancelled', 'arrived']);

/** The class's student calls (view "calls"); the frame keys it by the active class id. */
export function CallLogScreen() {
  const classInfo = useShownClass();
  if (!classInfo) {
    return <NoClassYet className="call-log" icon="megaphone" title={LOG.noClassTitle} description={LOG.noClassText} />;
  }
  return <ClassCalls classInfo={classInfo} />;
}

function ClassCalls({ classInfo }) {
  const { notify, setView, showModal } = useActions();
  const { school } = useAreas();
  const myId = useWorkspace((workspace) => workspace.profile?.id);
  const now = useNow();
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('all');
  const [detailId, setDetailId] = useState(null);
  const [cancelId, setCancelId] = useState(null);
  const allCalls = school?.state?.calls;
  const calls = useMemo(
    () => list(allCalls).filter((call) => call?.classId === classInfo.id),
    [allCalls, classInfo.id],
  );

  const shown = calls.filter((call) => {
    if (filter === 'mine' && call.teacherId !== myId) return false;
    if (STATUS_FILTERS.has(filter) && callStatus(call, now).key !== filter) return false;
    // Case-sensitive on purpose: the names, the content and the teacher as written.
    return `${studentNames(call).join(' ')} ${call.content ?? ''} ${call.teacherName ?? ''}`.includes(search);
  });

  const summary = [
    [LOG.sent, calls.length],
    [LOG.pending, calls.filter((call) => callStatus(call, now).key === 'pending').length],
    [LOG.displayed, calls.filter((call) => call.displayedAt != null).length],
    [LOG.arrived, calls.filter((call) => call.arrivedAt != null).length],
  ];

  // An action the service applied is reported done; a failed reload after it is a notice of its own.
  function reportReload(failure) {
    const message = failureMessage(failure);
    if (message) notify(message);
  }

  async function arrive(call) {
    try {
      await school.action(call.id, 'arrive', classInfo.id);
      notify(LOG.arriveDone);
    } catch (failure) {
      if (failure instanceof ReloadAfterActionError) notify(LOG.arriveDone);
      reportReload(failure);
    }
  }

  async function cancel(callId) {
    try {
      await school.action(callId, 'cancel', classInfo.id);
    } catch (failure) {
      // A refused cancel stays in the confirmation; one that happened closes it.
      if (!(failure instanceof ReloadAfterActionError)) throw failure;
      reportReload(failure);
    }
  }

  function callAgain(call) {
    const roster = rosterForClass(school?.state, classInfo.id);
    const active = new Set(
      list(roster.students)
        .filter((s) => s.active !== false)
        .map((s) => s.id),
    );
    const ids = list(call.students).map((s) => s.id);
    if (ids.length === 0 || !ids.every((id) => active.has(id))) {
      notify(LOG.rosterChanged);
      return;
    }
    showModal('call', { classInfo, studentIds: ids });
  }

  const detail = detailId ? calls.find((call) => call.id === detailId) : null;
  const cancelling = cancelId ? calls.find((call) => call.id === cancelId) : null;

  return (
    <section className="call-log">
      <div className="call-summary" role="group" aria-label={LOG.summary}>
        {summary.map(([label, value]) => (
          <div key={label}>
            <span>{label}</span>
            <strong>{value}</strong>
          </div>
        ))}
      </div>

      <div className="call-toolbar">
        <input
          type="search"
          aria-label={LOG.searchLabel}
          placeholder={LOG.searchPlaceholder}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select aria-label={LOG.filterLabel} value={filter} onChange={(event) => setFilter(event.target.value)}>
          {FILTERS.map((value) => (
            <option key={value} value={value}>
              {LOG.filterNames[value]}
            </option>
          ))}
        </select>
        <span className="call-count">{LOG.count(shown.length)}</span>
        <Button type="button" variant="primary" icon="users-round" onClick={() => setView('students')}>
          {LOG.callStudents}
        </Button>
      </div>

      {shown.length === 0 ? (
        <EmptyState
          icon="megaphone"
          title={calls.length > 0 ? LOG.noMatch : LOG.empty}
          description={LOG.emptyText}
          action={
            <Button type="button" onClick={() => setView('students')}>
              {LOG.toRoster}
            </Button>
          }
        />
      ) : (
        <ul className="call-list">
          {shown.map((call) => {
            const mine = call.teacherId === myId;
            const names = studentNames(call).join(LOG.nameSeparator);
            const arrived = call.arrivedAt != null;
            const canArrive = call.displayedAt != null && !arrived && call.cancelledAt == null;
            const canCancel = isCallActive(call, now) && call.ackAt == null;
            return (
              <li key={call.id} className="call-item" data-call-id={call.id}>
                <div className="call-item-head">
                  <strong>{studentLabels(call).join(LOG.nameSeparator)}</strong>
                  <CallStatusBadge call={call} now={now} />
                </div>
                <p className="call-content">{call.content}</p>
                <div className="call-item-meta">
                  <span>{LOG.sentBy(call.teacherName ?? '', formatShortTime(call.createdAt))}</span>
                  <CallAudioBadge call={call} now={now} />
                  <span>{LOG.validUntil(formatHourMinute(call.expiresAt))}</span>
                </div>
                <div className="call-item-actions">
                  <Button type="button" variant="ghost" icon="eye" onClick={() => setDetailId(call.id)}>
                    {LOG.details}
                  </Button>
                  {mine ? (
                    <>
                      <Button type="button" icon="user-round-check" disabled={!canArrive} onClick={() => arrive(call)}>
                        {arrived ? LOG.arrivedDone : LOG.arrive}
                      </Button>
                      <Button
                        type="button"
                        variant="ghost"
                        icon="rotate-cw"
                        aria-label={LOG.againLabel(names)}
                        onClick={() => callAgain(call)}
                      >
                        {LOG.again}
                      </Button>
                      {canCancel ? (
                        <Button
                          type="button"
                          variant="ghost"
                          icon="circle-slash"
                          aria-label={LOG.cancelLabel(names)}
                          onClick={() => setCancelId(call.id)}
                        >
                          {LOG.cancel}
                        </Button>
                      ) : null}
                    </>
                  ) : null}
                </div>
              </li>
            );
          })}
        </ul>
      )}

      <p className="call-note">{LOG.note}</p>

      {detail ? <CallDetail call={detail} now={now} onClose={() => setDetailId(null)} /> : null}
      {cancelling ? (
        <TypedConfirmDialog
          title={LOG.cancelTitle}
          description={LOG.cancelText}
          confirmLabel={LOG.cancelConfirm}
          onClose={() => setCancelId(null)}
          onConfirm={() => cancel(cancelling.id)}
        />
      ) : null}
    </section>
  );
}
