import { Alert } from './Alert.jsx';
import { cx } from './cx.js';

/** A labelled form control with its optional error line. */
export function Field({ label, error, children, required = false, className = '', ...rest }) {
  return (
    <label {...rest} className={cx('field', className)}>
      <span className="field-label">
        {label}
        {required ? <span className="field-required"> *</span> : null}
      </span>
      {children}
      {error ? (
        <Alert as="span" className="field-error">
          {error}
        </Alert>
      ) : null}
    </label>
  );
}
