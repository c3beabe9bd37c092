import { useState } from 'react';
import { downloadTextFile } from '../../../client/save.js';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { codePointLength } from '../../../client/codePoints.js';
import { failureMessage } from '../../../client/errors.js';
import { MIN_JOIN_PASSWORD, fileStem, patchClassroom, recoveryCodeOf } from './rules.js';
import { DIALOG_TEXTS, FILES, M } from './texts.js';

/** A refusal of the dialog's own checks: its text becomes the dialog error. */
class Refusal extends Error {}

function refuse(message) {
  throw new Refusal(message);
}

/**
 * One dialog of the management screen. Its inputs start empty each time it opens (it is mounted anew);
 * busy is the screen's single flag, so the gate, the rename and a dialog never run at once.
 */
export function ManagementDialog({
  app,
  dialog,
  adminPassword,
  busy,
  begin,
  end,
  onClose,
  onLock,
  teachers,
  onTeachersChange,
  onRecoveryCode,
  onRecoveryShown,
}) {
  const { type, data } = dialog;
  const texts = DIALOG_TEXTS[type];
  const { classroom } = app;
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [newJoin, setNewJoin] = useState('');
  const [confirmJoin, setConfirmJoin] = useState('');
  const [restoreCode, setRestoreCode] = useState('');
  const [resetName, setResetName] = useState('');

  const className = classroom?.name ?? '';
  const classNumber = classroom?.number ?? '';

  // An answer without a code is a failure: nothing may show, save or confirm an empty code.
  async function viewCode() {
    const code = recoveryCodeOf(await app.api.viewRecoveryCode(password));
    if (!code) refuse(M.dialogFallback);
    return code;
  }

  const actions = {
    'join-password': async () => {
      if (!app.online) refuse(M.joinOffline);
      if (codePointLength(newJoin) < MIN_JOIN_PASSWORD) refuse(M.joinTooShort);
      if (confirmJoin !== newJoin) refuse(M.joinMismatch);
      await app.api.changeJoinPassword({ adminPassword, newJoinPassword: newJoin });
      patchClassroom(app, { joinPassword: newJoin });
      app.notify(M.joinSaved);
    },
    remove: async () => {
      if (!app.online) refuse(M.removeOffline);
      await app.api.removeClassroomTeacher(data?.id, adminPassword);
      onTeachersChange(teachers.filter((teacher) => teacher.id !== data?.id));
      app.notify(M.removedBefore + (data?.name ?? '') + M.removedAfter);
    },
    recovery: async () => {
      onRecoveryCode(await viewCode());
      onRecoveryShown();
      app.notify(M.recoveryShown);
    },
    migrate: async () => {
      const code = await viewCode();
      onRecoveryCode(code);
      const lines = [
        FILES.classLine + className,
        FILES.numberLine + classNumber,
        FILES.codeLine + code,
        '',
        FILES.migrateHowTo,
        FILES.migrateKeep,
      ];
      downloadTextFile(fileStem(className) + FILES.migrateSuffix, lines.join('\n'));
      app.notify(M.migrateSaved);
    },
    restore: async () => {
      if (!app.online) refuse(M.restoreOffline);
      const code = await viewCode();
      if (restoreCode.trim() !== code) refuse(M.restoreMismatch);
      app.notify(M.restoreOk);
    },
    reset: async () => {
      await app.api.verifyClassroomAdmin(password);
      if (resetName !== className) refuse(M.resetMismatch);
      onLock();
      app.setSetupStep('mode');
      app.notify(M.resetDone);
    },
  };

  async function submit(event) {
    event.preventDefault();
    if (!begin()) return;
    setError('');
    let done = false;
    try {
      await actions[type]();
      done = true;
    } catch (failure) {
      setError(failure instanceof Refusal ? failure.message : failureMessage(failure, M.dialogFallback));
    } finally {
      end();
    }
    if (done) onClose();
  }

  const adminField = (
    <Field label={M.adminLabel}>
      <PasswordInput
        value={password}
        placeholder={M.adminPlaceholder}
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
        <Field label={M.newJoinPassword}>
          <PasswordInput
            value={newJoin}
            placeholder={M.newJoinPlaceholder}
            autoComplete="new-password"
            onChange={(event) => setNewJoin(event.target.value)}
          />
        </Field>
        <Field label={M.confirmJoinPassword}>
          <PasswordInput
            value={confirmJoin}
            placeholder={M.confirmJoinPlaceholder}
            autoComplete="new-password"
            onChange={(event) => setConfirmJoin(event.target.value)}
          />
        </Field>
        <p className="management-note">
          <Icon name="info" size={16} />
          <span>{M.joinNote}</span>
        </p>
      </>
    );
  } else if (type === 'remove') {
    body = (
      <>
        <div className="management-remove-who">
          <span className="management-avatar avatar-0" aria-hidden="true">
            {Array.from(String(data?.name ?? ''))[0] ?? ''}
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
        <p>{M.removeText}</p>
      </>
    );
  } else if (type === 'recovery') {
    body = adminField;
  } else if (type === 'migrate') {
    body = (
      <>
        <p className="management-warning">
          <Icon name="info" size={16} />
          <span>{M.migrateWarning}</span>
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
            {M.restoreWarningBefore}
            {classNumber}
            {M.restoreWarningAfter}
          </span>
        </p>
        <Field label={M.restoreCodeLabel}>
          <PasswordInput
            value={restoreCode}
            placeholder={M.restoreCodePlaceholder}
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
            {M.resetWarningBefore}
            {className}
            {' '}
            {M.resetWarningAfter}
          </span>
        </p>
        <Field label={M.resetLabelBefore + className + M.resetLabelAfter}>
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
        {M.cancel}
      </Button>
      <Button type="submit" form={formId} variant={texts.danger ? 'danger' : 'primary'} loading={busy}>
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
        {error ? (
          <p className="management-dialog-error" role="alert">
            <Icon name="circle-alert" size={16} />
            <span>{error}</span>
          </p>
        ) : null}
      </form>
    </Modal>
  );
}
