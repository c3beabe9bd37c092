import './TypedConfirmDialog.css';

import { useState } from 'react';

import { Alert } from './Alert.jsx';
import { Button } from './Button.jsx';
import { looksCancelled } from './cancelled.js';
import { Field } from './Field.jsx';
import { Modal } from './Modal.jsx';
import { KIT_TEXT } from './texts.js';
import { useAction } from './useAction.js';

export const TYPED_CONFIRM_FALLBACK_MESSAGE = KIT_TEXT.typedConfirmFallback;

/** Nothing for a cancellation, else the failure's own text (a string or a message), else the fallback. */
function ownMessage(failure) {
  if (looksCancelled(failure)) return '';
  const message = typeof failure === 'string' ? failure : failure?.message;
  return typeof message === 'string' && message !== '' ? message : TYPED_CONFIRM_FALLBACK_MESSAGE;
}

/**
 * A confirmation for a consequential change. With `confirmText` the teacher must type it exactly (no
 * trimming, case kept) before the danger button is enabled. Confirming runs onConfirm, then onClose; a
 * failure stays in the dialog as an alert with `describeFailure(failure)` ('' shows none); by default a
 * cancellation shows nothing and any other failure its text or the fallback. While it runs it is not
 * confirmed again, and closing it (cancel, Escape, the close button) stops waiting: onConfirm runs on to
 * its own end, and onClose is not called a second time for it.
 */
export function TypedConfirmDialog({
  title,
  description,
  confirmText,
  onClose,
  onConfirm,
  confirmLabel = KIT_TEXT.confirm,
  describeFailure = ownMessage,
}) {
  const [typed, setTyped] = useState('');
  const action = useAction(async () => {
    await onConfirm?.();
    return true;
  }, describeFailure);
  const running = action.busy;
  const needsText = typeof confirmText === 'string' && confirmText !== '';
  const matches = !needsText || typed === confirmText;

  async function confirm() {
    if (!matches) return;
    if (await action.run()) onClose?.();
  }

  const footer = (
    <>
      <Button type="button" onClick={onClose}>
        {KIT_TEXT.cancel}
      </Button>
      <Button type="button" variant="danger" onClick={confirm} disabled={!matches} loading={running}>
        {confirmLabel}
      </Button>
    </>
  );
  return (
    <Modal title={title} onClose={onClose} footer={footer} className="typed-confirm">
      <p className="typed-confirm-description">{description}</p>
      {needsText ? (
        <Field label={KIT_TEXT.typeToConfirmBefore + confirmText + KIT_TEXT.typeToConfirmAfter}>
          <input
            type="text"
            value={typed}
            placeholder={confirmText}
            disabled={running}
            autoComplete="off"
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                confirm();
              }
            }}
          />
        </Field>
      ) : null}
      {action.error ? <Alert className="typed-confirm-alert">{action.error}</Alert> : null}
    </Modal>
  );
}
