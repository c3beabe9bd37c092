// A secret shown once (a new recovery code): the caller's view of it, then copy, save to a file, and the
// tick by which the person says it is kept.
import './kit.css';

import { Button } from './Button.jsx';
import { cx } from './cx.js';

/**
 * `children` shows the secret. `onCopy()` copies it (it may be async) and resolves to true when the copy
 * counts as keeping it, which sets the tick; `onSave()` saves it to a file, which always sets the tick.
 * The tick is the caller's (`saved`, `onSavedChange(next)`), since its continue button waits for it.
 * `copyLabel`, `saveLabel` and `tickLabel` are the three texts; `className` and `tickClassName` add layout.
 */
export function SecretPanel({
  children,
  onCopy,
  onSave,
  saved,
  onSavedChange,
  copyLabel,
  saveLabel,
  tickLabel,
  className,
  tickClassName,
}) {
  const copy = async () => {
    if ((await onCopy?.()) === true) onSavedChange?.(true);
  };
  const save = () => {
    onSave?.();
    onSavedChange?.(true);
  };
  return (
    <div className={cx('secret-panel', className)}>
      {children}
      <div className="secret-panel-actions">
        <Button type="button" icon="copy" onClick={copy}>
          {copyLabel}
        </Button>
        <Button type="button" icon="download" onClick={save}>
          {saveLabel}
        </Button>
      </div>
      <label className={cx('secret-panel-tick', tickClassName)}>
        <input type="checkbox" checked={Boolean(saved)} onChange={(event) => onSavedChange?.(event.target.checked)} />
        <span>{tickLabel}</span>
      </label>
    </div>
  );
}
