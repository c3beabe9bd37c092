import { Icon } from './Icon.jsx';

/** A labelled form control with its optional error line. */
export function Field({ label, error, children, required = false, className = '', ...rest }) {
  return (
    <label {...rest} className={['field', className].filter(Boolean).join(' ')}>
      <span className="field-label">
        {label}
        {required ? <span className="field-required"> *</span> : null}
      </span>
      {children}
      {error ? (
        <span className="field-error" role="alert">
          <Icon name="circle-alert" size={14} />
          {error}
        </span>
      ) : null}
    </label>
  );
}
