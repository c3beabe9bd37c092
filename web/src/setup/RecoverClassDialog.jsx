import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { PasswordInput } from '../kit/PasswordInput.jsx';
import { CLASS_NUMBER_MAX } from './rules.js';
import { SETUP_TEXT } from './texts.js';

/** Recovering an existing class onto this computer; the service judges the three values. */
export function RecoverClassDialog({ form, error, busy, onChange, onClose, onSubmit }) {
  const input = (field) => ({
    value: form[field],
    disabled: busy,
    onChange: (event) => onChange(field, event.target.value),
  });
  return (
    <Modal
      title={SETUP_TEXT.recoverTitle}
      subtitle={SETUP_TEXT.recoverSubtitle}
      onClose={busy ? undefined : onClose}
      className="setup-recover"
      footer={
        <>
          <Button type="button" disabled={busy} onClick={onClose}>
            {SETUP_TEXT.cancel}
          </Button>
          <Button type="submit" form="setup-recover-form" variant="primary" loading={busy}>
            {SETUP_TEXT.recoverSubmit}
          </Button>
        </>
      }
    >
      <form id="setup-recover-form" className="setup-form" noValidate onSubmit={onSubmit}>
        <p className="setup-note">
          <Icon name="info" size={16} />
          {SETUP_TEXT.recoverNote}
        </p>
        <Field label={SETUP_TEXT.classNumber}>
          <input
            type="text"
            inputMode="numeric"
            maxLength={CLASS_NUMBER_MAX}
            placeholder={SETUP_TEXT.classNumberPlaceholder}
            autoComplete="off"
            {...input('number')}
          />
        </Field>
        <Field label={SETUP_TEXT.recoveryCode}>
          <PasswordInput placeholder={SETUP_TEXT.recoveryCodePlaceholder} autoComplete="off" {...input('code')} />
        </Field>
        <Field label={SETUP_TEXT.recoverAdminPassword}>
          <PasswordInput
            placeholder={SETUP_TEXT.recoverAdminPasswordPlaceholder}
            autoComplete="current-password"
            {...input('password')}
          />
        </Field>
        {error ? <Alert className="setup-error">{error}</Alert> : null}
      </form>
    </Modal>
  );
}
