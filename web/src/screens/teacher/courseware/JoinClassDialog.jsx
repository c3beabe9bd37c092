// Joining a class with its class number and the teacher join password.
import './courseware.css';

import { useEffect, useRef, useState } from 'react';

import { DEFAULT_SUBJECT } from '../../../client/defaultSubject.js';
import { failureMessage } from '../../../client/errors.js';
import { mapClassInfo } from '../../../client/records.js';
import { list } from '../../../client/values.js';
import { useActions, useAreas, useServices, useSession, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { useAction } from '../../../kit/useAction.js';
import { useFormKey } from '../../../kit/useFormKey.js';
import { SubjectSelect } from '../../../subjects/SubjectSelect.jsx';
import { withoutWhiteSpace } from './rules.js';
import { COURSEWARE_TEXT } from './texts.js';

const NO_ERRORS = Object.freeze({ number: '', password: '' });
// The refusals that belong under a field rather than under the form.
const FIELD_OF_CODE = Object.freeze({ CLASS_NOT_FOUND: 'number', JOIN_PASSWORD_INCORRECT: 'password' });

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

export function JoinClassDialog({ onClose }) {
  const { api } = useServices();
  const { setActiveClassId, setClasses, setView } = useActions();
  const { online } = useSession();
  const { school, subjects } = useAreas();
  const profile = useWorkspace((workspace) => workspace.profile);
  const [number, setNumber] = useState('');
  const [password, setPassword] = useState('');
  const [subject, setSubject] = useState(profile?.subject || DEFAULT_SUBJECT);
  const [errors, setErrors] = useState(NO_ERRORS);
  const [joined, setJoined] = useState(null);
  const [joinKey, renewJoinKey] = useFormKey();
  const numberRef = useRef(null);

  // After the dialog has taken the focus for itself.
  useEffect(() => {
    numberRef.current?.focus();
  }, []);

  const join = useAction(
    async () => {
      let answer;
      try {
        answer = await api.joinClass({ classNumber: number.trim(), joinPassword: password, subject }, joinKey());
      } catch (failure) {
        const field = FIELD_OF_CODE[failure?.code];
        if (!field) throw failure;
        setErrors({ ...NO_ERRORS, [field]: failureMessage(failure, COURSEWARE_TEXT.joinFailed) });
        return;
      }
      const membership = answer?.membership ?? {};
      const info = mapClassInfo({
        ...(answer?.class ?? {}),
        subject: membership.subject,
        joinedAt: membership.joinedAt,
      });
      setClasses((classes) => [...list(classes).filter((c) => c.id !== info.id), info]);
      setActiveClassId(info.id);
      Promise.resolve()
        .then(() => school?.refreshClass?.(info.id))
        .catch(() => {});
      setJoined(info);
    },
    (failure) => failureMessage(failure, COURSEWARE_TEXT.joinFailed),
  );
  const { busy } = join;

  const change = (field, setter) => (value) => {
    setter(value);
    renewJoinKey();
    setErrors((current) => ({ ...current, [field]: '' }));
    join.reset();
  };
  const changeNumber = change('number', setNumber);
  const changePassword = change('password', setPassword);
  const changeSubject = change('subject', setSubject);

  const submit = (event) => {
    event?.preventDefault();
    if (busy) return;
    const found = {
      number: number.trim() ? '' : COURSEWARE_TEXT.numberRequired,
      password: password ? '' : COURSEWARE_TEXT.passwordRequired,
    };
    setErrors(found);
    if (found.number || found.password) {
      join.reset();
      return;
    }
    if (!online) {
      join.setError(COURSEWARE_TEXT.joinOffline);
      return;
    }
    join.run();
  };

  if (joined) {
    return (
      <JoinedView
        joined={joined}
        onClose={onClose}
        onEnter={() => {
          setView('teacher');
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
          <strong>{profile?.name}</strong>
          <span>{COURSEWARE_TEXT.teacherNumberPrefix + (profile?.teacherNumber || COURSEWARE_TEXT.noNumber)}</span>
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
        <SubjectSelect value={subject} onChange={changeSubject} subjects={subjects} disabled={busy} />
        {join.error ? <Alert>{join.error}</Alert> : null}
        <p className="courseware-small">{COURSEWARE_TEXT.joinNote}</p>
      </form>
    </Modal>
  );
}
