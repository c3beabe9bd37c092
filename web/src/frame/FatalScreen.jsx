import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { FATAL_TEXTS } from './texts.js';

/** The page reload, behind an object so tests can replace it. */
export const page = {
  reload() {
    window.location.reload();
  },
};

/** The text shown for a failure: its message, else the value as text, else a fixed fallback. */
export function fatalMessage(error) {
  if (error && typeof error.message === 'string' && error.message) return error.message;
  if (error === null || error === undefined) return FATAL_TEXTS.unknown;
  try {
    return String(error) || FATAL_TEXTS.unknown;
  } catch {
    return FATAL_TEXTS.unknown;
  }
}

/** The full-page recovery screen shown when the page cannot start or cannot be drawn. */
export function FatalScreen({ error }) {
  return (
    <main className="fatal-screen" role="alert">
      <Icon name="triangle-alert" size={40} className="fatal-screen-icon" />
      <h1>{FATAL_TEXTS.heading}</h1>
      <p>{FATAL_TEXTS.text}</p>
      <pre>{fatalMessage(error)}</pre>
      <Button variant="primary" type="button" icon="refresh-cw" onClick={() => page.reload()}>
        {FATAL_TEXTS.reload}
      </Button>
    </main>
  );
}
