import { useRef, useState } from 'react';
import { failureMessage } from '../client/errors.js';
import { Button } from './Button.jsx';
import { Field } from './Field.jsx';
import { Modal } from './Modal.jsx';
import './TypedConfirmDialog.css';

/**
 * A confirmation for a consequential change. With `confirmText` the teacher must type it exactly (no
 * trimming, case kept) before the danger button is enabled. Confirming runs onConfirm, then onClose; a
 * failure stays in the dialog as an alert. While it runs nothing can be pressed and it cannot be closed.
 */
export function TypedConfirmDialog({ title, description, confirmText, onClose, onConfirm, confirmLabel = '确认' }) {
  const [typed, setTyped] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const runningRef = useRef(false);
  const needsText = typeof confirmText === 'string' && confirmText !== '';
  const matches = !needsText || typed === confirmText;

  async function confirm() {
    if (runningRef.current || !matches) return;
    runningRef.current = true;
    setRunning(true);
    setError('');
    try {
      await onConfirm?.();
    } catch (failure) {
      runningRef.current = false;
      setRunning(false);
      setError(failureMessage(failure, '操作失败，请重试。'));
      return;
    }
    runningRef.current = false;
    setRunning(false);
    onClose?.();
  }

  const footer = (
    <>
      <Button type="button" onClick={onClose} disabled={running}>
        取消
      </Button>
      <Button type="button" variant="danger" onClick={confirm} disabled={!matches} loading={running}>
        {confirmLabel}
      </Button>
    </>
  );
  return (
    <Modal title={title} onClose={running ? undefined : onClose} footer={footer} className="typed-confirm">
      <p className="typed-confirm-description">{description}</p>
      {needsText ? (
        <Field label={`输入“${confirmText}”确认`}>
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
      {error ? (
        <p className="form-alert" role="alert">
          {error}
        </p>
      ) : null}
    </Modal>
  );
}
