import { useEffect, useRef, useState } from 'react';

import { limitCodePoints } from '../../../client/codePoints.js';
import { writeClipboard } from '../../../client/copyClassInfo.js';
import { failureMessage } from '../../../client/errors.js';
import { downloadTextFile } from '../../../client/save.js';
import { list, text } from '../../../client/values.js';
import { useActions, useServices, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { SecretPanel } from '../../../kit/SecretPanel.jsx';
import { useAction } from '../../../kit/useAction.js';
import { canDeleteAccount, MAX_DEVICE_NAME, recoveryFileName, recoveryFileText } from './rules.js';
import { ACCOUNT_DIALOGS, SETTINGS_TEXT } from './texts.js';

// The dialogs whose confirmation cannot be undone, drawn as a danger button.
const DANGEROUS = new Set(['revoke', 'logout', 'delete']);

function emptyForm(type, device) {
  return {
    currentPassword: '',
    newPassword: '',
    confirmPassword: '',
    deviceName: type === 'rename' ? text(device?.name) : '',
    teacherNumber: '',
    deleteAccepted: false,
  };
}

/**
 * The account dialog of the settings screen, one type at a time. It is mounted anew for every opening, so
 * its form (passwords included) always starts empty; a new recovery code lives only here and is gone
 * when the dialog closes.
 */
export function AccountDialog({ dialog, setDialog, accountError, setAccountError, setDevices }) {
  const { api } = useServices();
  const { logoutTeacher, notify } = useActions();
  const profileNumber = useWorkspace((workspace) => workspace.profile?.teacherNumber);
  const { type, device } = dialog;
  const texts = ACCOUNT_DIALOGS[type];
  const teacherNumber = text(profileNumber);
  const [form, setForm] = useState(() => emptyForm(type, device));
  const [newCode, setNewCode] = useState('');
  const [codeSaved, setCodeSaved] = useState(false);
  const nameRef = useRef(null);

  // The dialog takes the focus when it opens; the device name field takes it from there.
  useEffect(() => {
    nameRef.current?.focus();
  }, []);

  const setField = (name, value) => {
    setForm((current) => ({ ...current, [name]: value }));
    setAccountError('');
  };
  // Closing it while its request is out stops waiting: a late outcome closes nothing that opened since.
  const close = () => {
    if (confirmAction.isMounted()) setDialog(null);
  };
  // The dialog's own close (its button, Escape, the overlay) also clears the account error.
  const dismiss = () => {
    setAccountError('');
    close();
  };

  const signOut = async (options) => {
    await logoutTeacher(options);
  };

  const actions = {
    password: async () => {
      await api.changeAccountPassword({ currentPassword: form.currentPassword, newPassword: form.newPassword });
      setDevices((current) => list(current).filter((entry) => entry?.current));
      close();
      notify(SETTINGS_TEXT.passwordChanged);
    },
    recovery: async () => {
      const answer = await api.rotateAccountRecoveryCode(form.currentPassword);
      const code = text(answer?.recoveryCode);
      if (!code) throw new Error('');
      setNewCode(code);
    },
    rename: async () => {
      const name = form.deviceName.trim();
      if (!name) {
        setAccountError(SETTINGS_TEXT.deviceNameRequired);
        return;
      }
      const answer = await api.renameAccountDevice(device.id, name);
      const renamed = answer?.device && typeof answer.device === 'object' ? answer.device : { ...device, name };
      setDevices((current) => list(current).map((entry) => (entry?.id === device.id ? renamed : entry)));
      close();
      notify(SETTINGS_TEXT.deviceRenamed);
    },
    revoke: async () => {
      await api.revokeAccountDevice(device.id);
      setDevices((current) => list(current).filter((entry) => entry?.id !== device.id));
      close();
      notify(SETTINGS_TEXT.deviceRevoked);
    },
    logout: async () => {
      // A retry after a deletion still owes the purge of the deleted teacher's data and its notice.
      if (!dialog.afterDeletion) {
        await signOut();
        return;
      }
      await signOut({ purgeAccountData: true });
      notify(SETTINGS_TEXT.accountDeleted);
    },
    delete: async () => {
      const number = form.teacherNumber.trim();
      if (number !== teacherNumber || !form.deleteAccepted) {
        setAccountError(SETTINGS_TEXT.deleteRefused);
        return;
      }
      await api.deleteAccount({ currentPassword: form.currentPassword, teacherNumber: number, confirmation: 'DELETE' });
      try {
        await signOut({ purgeAccountData: true });
      } catch (failure) {
        // The account is gone at the service; only this computer's sign-out is left to retry.
        setDialog({ type: 'logout', device: null, afterDeletion: true });
        throw failure;
      }
      notify(SETTINGS_TEXT.accountDeleted);
    },
  };

  // The failure goes to the screen's account line, which outlives this dialog: a deletion whose sign-out
  // failed opens the sign-out dialog with it.
  const confirmAction = useAction(async () => {
    setAccountError('');
    try {
      await actions[type]();
    } catch (failure) {
      setAccountError(failureMessage(failure, SETTINGS_TEXT.accountFallback));
    }
  });
  const { busy } = confirmAction;

  function confirm() {
    if (busy) return;
    if (type === 'password' && form.newPassword !== form.confirmPassword) {
      setAccountError(SETTINGS_TEXT.passwordMismatch);
      return;
    }
    confirmAction.run();
  }

  async function copyCode() {
    if (!(await writeClipboard(newCode))) return false;
    notify(SETTINGS_TEXT.codeCopied);
    return true;
  }

  function saveCode() {
    downloadTextFile(recoveryFileName(teacherNumber), recoveryFileText(teacherNumber, newCode));
  }

  const errorLine = accountError ? <Alert>{accountError}</Alert> : null;

  if (newCode) {
    return (
      <Modal
        title={texts.title}
        subtitle={texts.subtitle}
        className="teacher-account-modal"
        footer={
          <Button type="button" variant="primary" disabled={!codeSaved} onClick={close}>
            {SETTINGS_TEXT.codeDone}
          </Button>
        }
      >
        <SecretPanel
          onCopy={copyCode}
          onSave={saveCode}
          saved={codeSaved}
          onSavedChange={setCodeSaved}
          copyLabel={SETTINGS_TEXT.copy}
          saveLabel={SETTINGS_TEXT.saveToFile}
          tickLabel={SETTINGS_TEXT.codeSavedTick}
        >
          <p className="teacher-new-recovery-label">{SETTINGS_TEXT.newCodeTitle}</p>
          <p className="teacher-new-recovery">{newCode}</p>
        </SecretPanel>
      </Modal>
    );
  }

  const passwordField = (
    <Field label={SETTINGS_TEXT.currentPassword}>
      <PasswordInput
        value={form.currentPassword}
        autoComplete="current-password"
        onChange={(event) => setField('currentPassword', event.target.value)}
      />
    </Field>
  );

  let body = null;
  if (type === 'password') {
    body = (
      <>
        {passwordField}
        <Field label={SETTINGS_TEXT.newPassword}>
          <PasswordInput
            value={form.newPassword}
            placeholder={SETTINGS_TEXT.newPasswordPlaceholder}
            autoComplete="new-password"
            onChange={(event) => setField('newPassword', event.target.value)}
          />
        </Field>
        <Field label={SETTINGS_TEXT.confirmPassword}>
          <PasswordInput
            value={form.confirmPassword}
            autoComplete="new-password"
            onChange={(event) => setField('confirmPassword', event.target.value)}
          />
        </Field>
      </>
    );
  } else if (type === 'recovery') {
    body = passwordField;
  } else if (type === 'rename') {
    body = (
      <Field label={SETTINGS_TEXT.deviceName}>
        <input
          type="text"
          value={form.deviceName}
          placeholder={SETTINGS_TEXT.deviceNamePlaceholder}
          ref={nameRef}
          onChange={(event) => setField('deviceName', limitCodePoints(event.target.value, MAX_DEVICE_NAME))}
        />
      </Field>
    );
  } else if (type === 'delete') {
    body = (
      <>
        <div className="teacher-delete-warning">
          <Icon name="TriangleAlert" size={22} />
          <div>
            <strong>{SETTINGS_TEXT.deleteWarningTitle}</strong>
            <ul>
              {SETTINGS_TEXT.deletePoints.map((point) => (
                <li key={point}>{point}</li>
              ))}
            </ul>
          </div>
        </div>
        {passwordField}
        <Field label={SETTINGS_TEXT.deleteNumberBefore + teacherNumber + SETTINGS_TEXT.deleteNumberAfter}>
          <input
            type="text"
            value={form.teacherNumber}
            autoComplete="off"
            onChange={(event) => setField('teacherNumber', event.target.value)}
          />
        </Field>
        <label className="teacher-delete-agree">
          <input
            type="checkbox"
            checked={form.deleteAccepted}
            onChange={(event) => setField('deleteAccepted', event.target.checked)}
          />
          {SETTINGS_TEXT.deleteAgree}
        </label>
      </>
    );
  } else if (type === 'logout' || type === 'revoke') {
    body = (
      <div className="teacher-account-confirm">
        <Icon name={type === 'logout' ? 'LogOut' : 'MonitorX'} size={24} />
        <p>{type === 'logout' ? SETTINGS_TEXT.logoutText : SETTINGS_TEXT.revokeText}</p>
      </div>
    );
  }

  let disabled = busy;
  if (type === 'rename' && form.deviceName.trim() === '') disabled = true;
  if (type === 'delete' && !canDeleteAccount(form, teacherNumber)) disabled = true;

  const subtitle = type === 'revoke' ? text(device?.name) + texts.subtitle : texts.subtitle;
  const footer = (
    <>
      <Button type="button" onClick={close}>
        {SETTINGS_TEXT.cancel}
      </Button>
      <Button
        type="button"
        variant={DANGEROUS.has(type) ? 'danger' : 'primary'}
        loading={busy}
        disabled={disabled}
        onClick={confirm}
      >
        {texts.confirm}
      </Button>
    </>
  );

  return (
    <Modal title={texts.title} subtitle={subtitle} onClose={dismiss} footer={footer} className="teacher-account-modal">
      <div className="teacher-account-dialog">
        {body}
        {errorLine}
      </div>
    </Modal>
  );
}
