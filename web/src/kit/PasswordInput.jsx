import { useState } from 'react';

import { Icon } from './Icon.jsx';
import { KIT_TEXT } from './texts.js';

/** A password input with its own show/hide switch; every prop goes to the input. */
export function PasswordInput(props) {
  const [shown, setShown] = useState(false);
  const label = shown ? KIT_TEXT.hidePassword : KIT_TEXT.showPassword;
  return (
    <span className="password-input">
      <input {...props} type={shown ? 'text' : 'password'} />
      <button
        type="button"
        className="password-toggle"
        aria-label={label}
        title={label}
        onClick={() => setShown((value) => !value)}
      >
        <Icon name={shown ? 'eye-off' : 'eye'} size={18} />
      </button>
    </span>
  );
}
