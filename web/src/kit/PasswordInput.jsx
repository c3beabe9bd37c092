import { useState } from 'react';
import { Icon } from './Icon.jsx';

/** A password input with its own show/hide switch; every prop goes to the input. */
export function PasswordInput(props) {
  const [shown, setShown] = useState(false);
  const label = shown ? '隐藏密码' : '显示密码';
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
