import './calls.css';

import { useEffect, useMemo, useRef, useState } from 'react';

import { codePointLength, limitCodePoints } from '../../../client/codePoints.js';
import { failureMessage } from '../../../client/errors.js';
import { speakText, stopSpeech } from '../../../client/speech.js';
import { list, text } from '../../../client/values.js';
import { useActions, useAreas, useSession, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { useAction } from '../../../kit/useAction.js';
import { defaultCallText } from '../../../school/calls.js';
import { formatStudentLabel } from '../../../school/roster.js';
import { rosterForClass } from '../../../school/state.js';
import { CONTENT_MAX, DEFAULT_DURATION, DURATIONS, LOCATION_MAX } from './rules.js';
import { COMPOSER } from './texts.js';

/**
 * Composes a student call (modal type "call", payload {classInfo, studentIds}). A UUID is the call's id and
 * the request's idempotency key for as long as what is sent stays the same, so a retry repeats it and the
 * service makes one call of it; once the text, location, duration or speech differ from the last attempt
 * the call gets a new UUID (the service keeps its answer to the old one, a refusal included).
 */
export function CallComposerDialog({ payload, onClose }) {
  const { notify, setProfile, setView } = useActions();
  const { online } = useSession();
  const { school } = useAreas();
  const classes = useWorkspace((workspace) => workspace.classes);
  const profile = useWorkspace((workspace) => workspace.profile);
  const classId = payload?.classInfo?.id;
  const studentIds = useMemo(() => list(payload?.studentIds), [payload]);
  const classInfo = list(classes).find((entry) => entry?.id === classId) ?? null;
  const roster = rosterForClass(school?.state, classInfo?.id);
  const active = new Map(
    list(roster.students)
      .filter((s) => s.active !== false)
      .map((s) => [s.id, s]),
  );
  const found = studentIds.filter((id) => active.has(id)).map((id) => active.get(id));
  const membersFound = Boolean(classInfo) && found.length === studentIds.length && found.length > 0;

  // The last attempt: what it sent and under which id.
  const attempt = useRef(null);
  const [location, setLocation] = useState(() => text(profile?.callLocation));
  const [speech, setSpeech] = useState(true);
  const [minutes, setMinutes] = useState(DEFAULT_DURATION);
  const [edited, setEdited] = useState(null);
  const previewingRef = useRef(false);

  const teacherName = text(profile?.name);
  const content = edited ?? defaultCallText(found, teacherName, location);
  // The automatic text of many students can be longer than a call may be: the teacher shortens it first.
  const tooLong = codePointLength(content) > CONTENT_MAX;
  const sendable = membersFound && !tooLong;
  const names = found.map((s) => s.name).join(COMPOSER.nameSeparator);

  // Closing the dialog while the preview speaks stops it.
  useEffect(
    () => () => {
      if (previewingRef.current) stopSpeech();
    },
    [],
  );

  // The call's own failures and the preview's share the line under the dialog.
  const sendCall = useAction(async () => {
    if (!membersFound) throw new Error(COMPOSER.changed);
    if (tooLong) return false;
    const sent = { studentIds, location, content, speechRequested: speech, minutes };
    const print = JSON.stringify(sent);
    if (attempt.current?.print !== print) attempt.current = { id: globalThis.crypto.randomUUID(), print };
    await school.send({ id: attempt.current.id, classInfo, ...sent });
    const kept = location.trim();
    setProfile((current) => ({ ...current, callLocation: kept }));
    notify(COMPOSER.sent);
    return true;
  }, failureMessage);
  const { busy: sending, error } = sendCall;

  // A composer closed while its call was out stopped waiting: the call is reported, but nothing moves on.
  async function send() {
    if (!(await sendCall.run())) return;
    onClose();
    setView('calls');
  }

  function listen() {
    sendCall.reset();
    previewingRef.current = true;
    speakText(content)
      .catch((failure) => sendCall.setError(failureMessage(failure)))
      .finally(() => {
        previewingRef.current = false;
      });
  }

  const footer = (
    <>
      <span className="call-footer-summary">{COMPOSER.footer(classInfo?.name ?? '', found.length)}</span>
      <Button type="button" onClick={onClose}>
        {COMPOSER.cancel}
      </Button>
      <Button
        type="button"
        variant="primary"
        icon="send"
        loading={sending}
        disabled={!sendable || !online}
        onClick={send}
      >
        {COMPOSER.send}
      </Button>
    </>
  );

  return (
    <Modal
      wide
      title={COMPOSER.title}
      subtitle={COMPOSER.subtitle}
      onClose={onClose}
      footer={footer}
      className="call-composer"
    >
      <div className="call-composer-grid">
        <div className="call-composer-side">
          <div>
            <span className="field-label">{COMPOSER.targets}</span>
            <ul className="call-chips" aria-label={COMPOSER.targets}>
              {found.map((student) => (
                <li key={student.id}>{formatStudentLabel(student)}</li>
              ))}
            </ul>
          </div>
          <Field label={COMPOSER.location}>
            <input
              type="text"
              value={location}
              placeholder={COMPOSER.locationPlaceholder}
              disabled={sending}
              onChange={(event) => setLocation(limitCodePoints(event.target.value, LOCATION_MAX))}
            />
          </Field>
          <p className="call-teacher">
            <span className="field-label">{COMPOSER.teacher}</span> {teacherName}
          </p>
          <Field label={COMPOSER.duration}>
            <select value={minutes} disabled={sending} onChange={(event) => setMinutes(Number(event.target.value))}>
              {DURATIONS.map((n) => (
                <option key={n} value={n}>
                  {COMPOSER.durationOption(n)}
                </option>
              ))}
            </select>
          </Field>
          <label className="call-speech">
            <input
              type="checkbox"
              checked={speech}
              disabled={sending}
              onChange={(event) => setSpeech(event.target.checked)}
            />
            {COMPOSER.speech}
            <span className="call-note">{COMPOSER.speechNote}</span>
          </label>
        </div>
        <div className="call-composer-side">
          <div className="call-preview" aria-label={COMPOSER.preview} role="group">
            <span className="field-label">{COMPOSER.preview}</span>
            <h3>{names || COMPOSER.noStudents}</h3>
            <Field label={COMPOSER.content}>
              <textarea
                rows={4}
                value={content}
                disabled={sending}
                onChange={(event) => setEdited(limitCodePoints(event.target.value, CONTENT_MAX))}
              />
            </Field>
            <div className="call-preview-tools">
              <Button
                type="button"
                variant="ghost"
                icon="rotate-ccw"
                disabled={sending}
                onClick={() => setEdited(null)}
              >
                {COMPOSER.resetText}
              </Button>
              <span className={tooLong ? 'call-counter call-counter-over' : 'call-counter'}>
                {COMPOSER.counter(codePointLength(content))}
              </span>
              <Button type="button" variant="ghost" icon="volume-2" disabled={sending} onClick={listen}>
                {COMPOSER.listen}
              </Button>
            </div>
          </div>
        </div>
      </div>
      <p className="call-note">{COMPOSER.deliveryNote}</p>
      {!online ? (
        <Alert tone="warning" className="call-alert">
          {COMPOSER.offline}
        </Alert>
      ) : null}
      {error || !membersFound ? <Alert className="call-alert">{error || COMPOSER.changed}</Alert> : null}
    </Modal>
  );
}
