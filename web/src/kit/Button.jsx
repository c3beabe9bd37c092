import { cx } from './cx.js';
import { Icon } from './Icon.jsx';

/**
 * A button of the kit. It sets no type of its own: inside a form the caller says "submit" or "button".
 * `icon` is an icon name (or a ready element); while loading it is replaced by a turning spinner.
 */
export function Button({ variant = 'secondary', icon, loading = false, children, className = '', disabled, ...rest }) {
  let leading = null;
  if (loading) leading = <Icon name="loader-circle" size={17} className="btn-spinner" />;
  else if (typeof icon === 'string') leading = <Icon name={icon} size={17} />;
  else if (icon) leading = icon;
  return (
    <button {...rest} className={cx('btn', `btn-${variant}`, className)} disabled={Boolean(disabled || loading)}>
      {leading}
      {children}
    </button>
  );
}

/** A button that shows only an icon: `label` is both its accessible name and its tooltip. */
export function IconButton({ label, icon, iconSize = 18, className = '', ...rest }) {
  return (
    <button type="button" {...rest} className={cx('icon-button', className)} aria-label={label} title={label}>
      <Icon name={icon} size={iconSize} />
    </button>
  );
}
