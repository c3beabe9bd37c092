import { useRef, useState } from 'react';
import { isCancelled } from '../client/errors.js';
import { Button } from './Button.jsx';
import { Icon } from './Icon.jsx';
import { Modal } from './Modal.jsx';
import './ConfirmDialog.css';

export const CONFIRM_FALLBACK_MESSAGE = '操作未完成，请稍后重试。';

/**
 * The standard confirmation: "取消" and the confirm button. Confirming awaits onConfirm; a failure stays in
 * the dialog as an alert line. While it runs the dialog cannot be closed. It never closes itself:
 * onConfirm does that when it is done.
 */
export function ConfirmDialog({ title, text, confirmLabel, onClose, onConfirm, danger = true }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const busyRef = useRef(false);

  async function confirm() {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await onConfirm?.();
    } catch (failure) {
      if (!isCancelled(failure)) setError(String(failure?.message ?? '') || CONFIRM_FALLBACK_MESSAGE);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  const footer = (
    <>
      <Button type="button" onClick={onClose} disabled={busy}>
        取消
      </Button>
      <Button type="button" variant={danger ? 'danger' : 'primary'} onClick={confirm} loading={busy}>
        {confirmLabel}
      </Button>
    </>
  );
  return (
    <Modal title={title} subtitle={text} onClose={busy ? undefined : onClose} footer={footer} className="confirm-dialog">
      {error ? (
        <p className="teacher-error" role="alert">
          <Icon name="CircleAlert" size={17} />
          {error}
        </p>
      ) : null}
    </Modal>
  );
}
