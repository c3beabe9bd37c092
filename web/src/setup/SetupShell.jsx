import './setup.css';

import { Icon } from '../kit/Icon.jsx';
import { SETUP_TEXT } from './texts.js';

export function stepLabel(step) {
  return Object.hasOwn(SETUP_TEXT.stepLabels, step) ? SETUP_TEXT.stepLabels[step] : SETUP_TEXT.stepLabelOther;
}

/** The page frame of the setup: the brand, the step's label and the content. */
export function SetupShell({ children, step = 'mode' }) {
  return (
    <div className="setup-shell">
      <header className="setup-header">
        <div className="setup-brand">
          <span className="setup-logo">
            <Icon name="panels-top-left" size={22} />
          </span>
          <strong>{SETUP_TEXT.product}</strong>
        </div>
        <span className="setup-step-label">{stepLabel(step)}</span>
      </header>
      <main className="setup-content">{children}</main>
    </div>
  );
}
