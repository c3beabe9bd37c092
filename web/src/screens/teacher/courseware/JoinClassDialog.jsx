// Joining a class with its class number and the teacher join password.
import { useEffect, useRef, useState } from 'react';
import { mapClassInfo } from '../../../client/records.js';
import { Button, Field, Icon, Modal, PasswordInput } from '../../../kit/index.js';
import { SubjectSelect } from '../../../subjects/SubjectSelect.jsx';
import { useFormKey } from '../../../kit/useFormKey.js';
import { failureMessage, isCancelled } from '../../../client/errors.js';
import { withoutWhiteSpace } from './rules.js';
import { COURSEWARE_TEXT } from './texts.js';
import './courseware.css';

const NO_ERRORS = Object.freeze({ number: '', password: '', general: '' });

function JoinedView({ joined, onEnter, onClose }) {
  return (
    <Modal
      title={COURSEWARE_TEXT.joinedTitle}
      subtitle={COURSEWARE_TEXT.joinedSubtitle}
      onClose={onClose}
      footer={
        <Button type="button" variant="primary" onClick={onEnter}>
          {COURSEWARE_TEXT.enterClass}
          <Icon name="arrow-right" size={17} />
        </Button>
      }
    >
      <div className="courseware-done">
        <span className="courseware-done-mark">
          <Icon name="check" size={28} />
        </span>
        <strong>{joined.name}</strong>
        <span>{COURSEWARE_TEXT.joinedNumberPrefix + joined.number}</span>
        <p className="courseware-small">{COURSEWARE_TEXT.joinedNote}</p>
      </div>
    </Modal>
  );
}

export function JoinClassDialog({ app, onClose }) {
  const [number, setNumber] = useState('');
  const [password, setPassword] = useState('');
  const [subject, setSubject] = useState(app.profile?.subject || COURSEWARE_TEXT.defaultSubject);
  const [errors, setErrors] = useState(NO_ERRORS);
  const [busy, setBusy] = useState(false);
  const [joined, setJoined] = useState(null);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const [joinKey, renewJoinKey] = useFormKey();
  const numberRef = useRef(null);

  useEffect(() => {
    mounted.current = true;
    // After the dialog has taken the focus for itself.
    numberRef.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const change = (field, setter) => (value) => {
    setter(value);
    renewJoinKey();
    setErrors((current) => ({ ...current, [field]: '', general: '' }));
  };
  const changeNumber = change('number', setNumber);
  const changePassword = change('password', setPassword);
  const changeSubject = change('subject', setSubject);

  const submit = async (event) => {
    event?.preventDefault();
    if (busyRef.current) return;
    const found = {
      ...NO_ERRORS,
      number: number.trim() ? '' : COURSEWARE_TEXT.numberRequired,
      password: password ? '' : COURSEWARE_TEXT.passwordRequired,
    };
    if (found.number || found.password) {
      setErrors(found);
      return;
    }
    if (!app.online) {
      setErrors({ ...NO_ERRORS, general: COURSEWARE_TEXT.joinOffline });
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setErrors(NO_ERRORS);
    try {
      const answer = await app.api.joinClass({ classNumber: number.trim(), joinPassword: password, subject }, joinKey());
      const membership = answer?.membership ?? {};
      const info = mapClassInfo({ ...(answer?.class ?? {}), subject: membership.subject, joinedAt: membership.joinedAt });
      app.setClasses((classes) => [...(Array.isArray(classes) ? classes : []).filter((c) => c.id !== info.id), info]);
      app.setActiveClassId(info.id);
      Promise.resolve()
        .then(() => app.school?.refreshClass?.(info.id))
        .catch(() => {});
      if (mounted.current) setJoined(info);
    } catch (failure) {
      if (!mounted.current || isCancelled(failure)) return;
      const message = failureMessage(failure, COURSEWARE_TEXT.joinFailed);
      if (failure?.code === 'CLASS_NOT_FOUND') setErrors({ ...NO_ERRORS, number: message });
      else if (failure?.code === 'JOIN_PASSWORD_INCORRECT') setErrors({ ...NO_ERRORS, password: message });
      else setErrors({ ...NO_ERRORS, general: message });
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  if (joined) {
    return (
      <JoinedView
        joined={joined}
        onClose={onClose}
        onEnter={() => {
          app.setView('teacher');
          onClose();
        }}
      />
    );
  }

  return (
    <Modal
      title={COURSEWARE_TEXT.joinTitle}
      subtitle={COURSEWARE_TEXT.joinSubtitle}
      onClose={onClose}
      footer={
        <>
          <Button type="button" onClick={onClose}>
            {COURSEWARE_TEXT.back}
          </Button>
          <Button type="submit" form="join-class-form" variant="primary" loading={busy}>
            {COURSEWARE_TEXT.joinSubmit}
          </Button>
        </>
      }
    >
      <form id="join-class-form" className="courseware-form" noValidate onSubmit={submit}>
        <div className="join-teacher">
          <Icon name="user-round" size={20} />
          <strong>{app.profile?.name}</strong>
          <span>{COURSEWARE_TEXT.teacherNumberPrefix + (app.profile?.teacherNumber || COURSEWARE_TEXT.noNumber)}</span>
        </div>
        <Field label={COURSEWARE_TEXT.classNumber} error={errors.number}>
          <input
            type="text"
            ref={numberRef}
            inputMode="numeric"
            autoComplete="off"
            placeholder={COURSEWARE_TEXT.classNumberPlaceholder}
            value={number}
            disabled={busy}
            onChange={(event) => changeNumber(withoutWhiteSpace(event.target.value))}
          />
        </Field>
        <Field label={COURSEWARE_TEXT.joinPassword} error={errors.password}>
          <PasswordInput
            autoComplete="off"
            placeholder={COURSEWARE_TEXT.joinPasswordPlaceholder}
            value={password}
            disabled={busy}
            onChange={(event) => changePassword(event.target.value)}
          />
        </Field>
        <SubjectSelect value={subject} onChange={changeSubject} subjects={app.subjects} disabled={busy} />
        {errors.general ? (
          <p className="courseware-error" role="alert">
            <Icon name="circle-alert" size={17} />
            {errors.general}
          </p>
        ) : null}
        <p className="courseware-small">{COURSEWARE_TEXT.joinNote}</p>
      </form>
    </Modal>
  );
}
