import { limitCodePoints } from '../client/codePoints.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { PasswordInput } from '../kit/PasswordInput.jsx';
import { CLASS_NAME_MAX } from './rules.js';
import { SETUP_TEXT } from './texts.js';
import { useStepFocus } from './useStepFocus.js';

/** The create form; its state lives in the wizard so it survives step changes. */
export function CreateClassStep({ form, errors, agreed, busy, bound, onChange, onAgree, onBack, onSubmit }) {
  const input = (field) => ({
    value: form[field],
    disabled: busy,
    onChange: (event) => onChange(field, event.target.value),
  });
  const ref = useStepFocus('form input');
  return (
    <section className="setup-card setup-create" ref={ref}>
      <button type="button" className="setup-back" disabled={busy} onClick={onBack}>
        <Icon name="arrow-left" size={16} />
        {SETUP_TEXT.back}
      </button>
      <h1>{SETUP_TEXT.createTitle}</h1>
      <p className="setup-warning">
        <Icon name="lock-keyhole" size={16} />
        {SETUP_TEXT.createWarning}
      </p>
      <form className="setup-form" noValidate onSubmit={onSubmit}>
        <Field label={SETUP_TEXT.className} error={errors.name}>
          <input
            type="text"
            placeholder={SETUP_TEXT.classNamePlaceholder}
            autoComplete="organization"
            {...input('name')}
            onChange={(event) => onChange('name', limitCodePoints(event.target.value, CLASS_NAME_MAX))}
          />
        </Field>
        <fieldset className="setup-section" disabled={busy}>
          <legend>
            <Icon name="users" size={17} />
            {SETUP_TEXT.joinSection}
          </legend>
          <p className="setup-section-line">{SETUP_TEXT.joinSectionLine}</p>
          <div className="setup-pair">
            <Field label={SETUP_TEXT.joinPassword} error={errors.joinPassword}>
              <PasswordInput
                placeholder={SETUP_TEXT.joinPasswordPlaceholder}
                autoComplete="new-password"
                {...input('joinPassword')}
              />
            </Field>
            <Field label={SETUP_TEXT.joinConfirm} error={errors.joinConfirm}>
              <PasswordInput
                placeholder={SETUP_TEXT.joinConfirmPlaceholder}
                autoComplete="new-password"
                {...input('joinConfirm')}
              />
            </Field>
          </div>
        </fieldset>
        <fieldset className="setup-section" disabled={busy}>
          <legend>
            <Icon name="shield-check" size={17} />
            {SETUP_TEXT.adminSection}
          </legend>
          <p className="setup-section-line">{SETUP_TEXT.adminSectionLine}</p>
          <div className="setup-pair">
            <Field label={SETUP_TEXT.adminPassword} error={errors.adminPassword}>
              <PasswordInput
                placeholder={SETUP_TEXT.adminPasswordPlaceholder}
                autoComplete="new-password"
                {...input('adminPassword')}
              />
            </Field>
            <Field label={SETUP_TEXT.adminConfirm} error={errors.adminConfirm}>
              <PasswordInput
                placeholder={SETUP_TEXT.adminConfirmPlaceholder}
                autoComplete="new-password"
                {...input('adminConfirm')}
              />
            </Field>
          </div>
        </fieldset>
        <label className="setup-agree">
          <input type="checkbox" checked={agreed} disabled={busy} onChange={(event) => onAgree(event.target.checked)} />
          <span>{SETUP_TEXT.agree}</span>
        </label>
        {errors.general ? <Alert className="setup-error">{errors.general}</Alert> : null}
        <Button type="submit" variant="primary" icon="link" loading={busy} disabled={bound} className="setup-primary">
          {busy ? SETUP_TEXT.createBusy : SETUP_TEXT.createSubmit}
        </Button>
      </form>
    </section>
  );
}
