// The management screen's dialogs: the join password, removing a teacher, revealing the recovery code,
// the migration file, the restore check and the reset of the classroom workspace.
import { useState } from 'react';

import { migrationFile } from '../../../client/classFiles.js';
import { codePointLength } from '../../../client/codePoints.js';
import { failureMessage } from '../../../client/errors.js';
import { downloadTextFile } from '../../../client/save.js';
import { text } from '../../../client/values.js';
import { useActions, useServices, useSession } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { ManagementNote } from './ManagementRow.jsx';
import { MIN_JOIN_PASSWORD, recoveryCodeOf } from './rules.js';
import { DIALOG_TEXTS, MANAGEMENT_TEXT } from './texts.js';

/** The dialogs whose submit is the danger style. */
const DANGER_DIALOGS = new Set(['remove', 'reset']);

/** A refusal of the dialog's own checks: its text becomes the dialog error. */
class Refusal extends Error {}

function refuse(message) {
  throw new Refusal(message);
}

/**
 * One dialog of the management screen. Its inputs start empty each time it opens (it is mounted anew);
 * busy and run are the screen's single action, so the gate, the rename and a dialog never run at once.
 */
export function ManagementDialog({
  classroom,
  patch,
  dialog,
  adminPassword,
  busy,
  run,
  onClose,
  onLock,
  teachers,
  onTeachersChange,
  onRecoveryCode,
  onRecoveryShown,
}) {
  const { type, data } = dialog;
  const texts = DIALOG_TEXTS[type];
  const { api } = useServices();
  const { online } = useSession();
  const { notify, setSetupStep } = useActions();
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [newJoin, setNewJoin] = useState('');
  const [confirmJoin, setConfirmJoin] = useState('');
  const [restoreCode, setRestoreCode] = useState('');
  const [resetName, setResetName] = useState('');

  const className = text(classroom?.name);
  const classNumber = text(classroom?.number);

  // An answer without a code is a failure: nothing may show, save or confirm an empty code.
  async function viewCode() {
    const code = recoveryCodeOf(await api.viewRecoveryCode(password));
    if (!code) refuse(MANAGEMENT_TEXT.dialogFallback);
    return code;
  }

  const actions = {
    'join-password': async () => {
      if (!online) refuse(MANAGEMENT_TEXT.joinOffline);
      if (codePointLength(newJoin) < MIN_JOIN_PASSWORD) refuse(MANAGEMENT_TEXT.joinTooShort);
      if (confirmJoin !== newJoin) refuse(MANAGEMENT_TEXT.joinMismatch);
      await api.changeJoinPassword({ adminPassword, newJoinPassword: newJoin });
      patch({ joinPassword: newJoin });
      notify(MANAGEMENT_TEXT.joinSaved);
    },
    remove: async () => {
      if (!online) refuse(MANAGEMENT_TEXT.removeOffline);
      await api.removeClassroomTeacher(data?.id, adminPassword);
      onTeachersChange(teachers.filter((teacher) => teacher.id !== data?.id));
      notify(MANAGEMENT_TEXT.removedBefore + text(data?.name) + MANAGEMENT_TEXT.removedAfter);
    },
    recovery: async () => {
      onRecoveryCode(await viewCode());
      onRecoveryShown();
      notify(MANAGEMENT_TEXT.recoveryShown);
    },
    migrate: async () => {
      const code = await viewCode();
      onRecoveryCode(code);
      const file = migrationFile(classroom, code);
      downloadTextFile(file.name, file.text);
      notify(MANAGEMENT_TEXT.migrateSaved);
    },
    restore: async () => {
      if (!online) refuse(MANAGEMENT_TEXT.restoreOffline);
      const code = await viewCode();
      if (restoreCode.trim() !== code) refuse(MANAGEMENT_TEXT.restoreMismatch);
      notify(MANAGEMENT_TEXT.restoreOk);
    },
    reset: async () => {
      await api.verifyClassroomAdmin(password);
      if (resetName !== className) refuse(MANAGEMENT_TEXT.resetMismatch);
      onLock();
      setSetupStep('mode');
      notify(MANAGEMENT_TEXT.resetDone);
    },
  };

  function submit(event) {
    event.preventDefault();
    run(async () => {
      setError('');
      try {
        await actions[type]();
      } catch (failure) {
        setError(
          failure instanceof Refusal ? failure.message : failureMessage(failure, MANAGEMENT_TEXT.dialogFallback),
        );
        return;
      }
      onClose();
    });
  }

  const adminField = (
    <Field label={MANAGEMENT_TEXT.adminLabel}>
      <PasswordInput
        value={password}
        placeholder={MANAGEMENT_TEXT.adminPlaceholder}
        autoComplete="current-password"
        disabled={busy}
        onChange={(event) => setPassword(event.target.value)}
      />
    </Field>
  );

  let body = null;
  if (type === 'join-password') {
    body = (
      <>
        <Field label={MANAGEMENT_TEXT.newJoinPassword}>
          <PasswordInput
            value={newJoin}
            placeholder={MANAGEMENT_TEXT.newJoinPlaceholder}
            autoComplete="new-password"
            onChange={(event) => setNewJoin(event.target.value)}
          />
        </Field>
        <Field label={MANAGEMENT_TEXT.confirmJoinPassword}>
          <PasswordInput
            value={confirmJoin}
            placeholder={MANAGEMENT_TEXT.confirmJoinPlaceholder}
            autoComplete="new-password"
            onChange={(event) => setConfirmJoin(event.target.value)}
          />
        </Field>
        <ManagementNote>{MANAGEMENT_TEXT.joinNote}</ManagementNote>
      </>
    );
  } else if (type === 'remove') {
    body = (
      <>
        <div className="management-remove-who">
          <span className="management-avatar avatar-0" aria-hidden="true">
            {Array.from(text(data?.name))[0] ?? ''}
          </span>
          <div>
            <strong>{data?.name}</strong>
            <p>
              {data?.subject}
              {' · '}
              {className}
            </p>
          </div>
        </div>
        <p>{MANAGEMENT_TEXT.removeText}</p>
      </>
    );
  } else if (type === 'recovery') {
    body = adminField;
  } else if (type === 'migrate') {
    body = (
      <>
        <p className="management-warning">
          <Icon name="info" size={16} />
          <span>{MANAGEMENT_TEXT.migrateWarning}</span>
        </p>
        {adminField}
      </>
    );
  } else if (type === 'restore') {
    body = (
      <>
        <p className="management-warning">
          <Icon name="info" size={16} />
          <span>
            {MANAGEMENT_TEXT.restoreWarningBefore}
            {classNumber}
            {MANAGEMENT_TEXT.restoreWarningAfter}
          </span>
        </p>
        <Field label={MANAGEMENT_TEXT.restoreCodeLabel}>
          <PasswordInput
            value={restoreCode}
            placeholder={MANAGEMENT_TEXT.restoreCodePlaceholder}
            autoComplete="off"
            disabled={busy}
            onChange={(event) => setRestoreCode(event.target.value)}
          />
        </Field>
        {adminField}
      </>
    );
  } else if (type === 'reset') {
    body = (
      <>
        <p className="management-warning management-warning-danger">
          <Icon name="triangle-alert" size={16} />
          <span>
            {MANAGEMENT_TEXT.resetWarningBefore}
            {className} {MANAGEMENT_TEXT.resetWarningAfter}
          </span>
        </p>
        <Field label={MANAGEMENT_TEXT.resetLabelBefore + className + MANAGEMENT_TEXT.resetLabelAfter}>
          <input
            type="text"
            value={resetName}
            placeholder={className}
            autoComplete="off"
            disabled={busy}
            onChange={(event) => setResetName(event.target.value)}
          />
        </Field>
        {adminField}
      </>
    );
  }

  const formId = `management-dialog-${type}`;
  const footer = (
    <>
      <Button type="button" onClick={onClose} disabled={busy}>
        {MANAGEMENT_TEXT.cancel}
      </Button>
      <Button type="submit" form={formId} variant={DANGER_DIALOGS.has(type) ? 'danger' : 'primary'} loading={busy}>
        {texts.submit}
      </Button>
    </>
  );

  return (
    <Modal
      title={texts.title}
      subtitle={texts.subtitle}
      onClose={busy ? undefined : onClose}
      footer={footer}
      className="management-dialog"
    >
      <form id={formId} className="management-dialog-form" onSubmit={submit}>
        {body}
        {error ? <Alert>{error}</Alert> : null}
      </form>
    </Modal>
  );
}
