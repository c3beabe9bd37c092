// The page's alert line: a failure, a warning or a note announced to assistive technology as it appears.
import './kit.css';

import { cx } from './cx.js';
import { Icon } from './Icon.jsx';

const TONE_ICONS = Object.freeze({ error: 'circle-alert', warning: 'triangle-alert', info: 'info' });

/**
 * `<Alert tone="error"|"warning"|"info" className=… id=…>text</Alert>`: an element with role "alert" and the
 * class "alert" (plus "alert-<tone>" for the tones other than "error"); `className` adds layout only. It
 * starts with the tone's icon; `icon` names another one, or `icon={null}` draws none. `as` is the element
 * ("p" by default; "span" inside a label, "div" around block content). Other props go to the element.
 */
export function Alert({ tone = 'error', icon, as: Element = 'p', className, children, ...rest }) {
  const known = Object.hasOwn(TONE_ICONS, tone) ? tone : 'error';
  const drawn = icon === undefined ? TONE_ICONS[known] : icon;
  return (
    <Element {...rest} role="alert" className={cx('alert', known !== 'error' && `alert-${known}`, className)}>
      {drawn ? <Icon name={drawn} size={17} className="alert-icon" /> : null}
      {children}
    </Element>
  );
}
