import { Alert } from './Alert.jsx';
import { Button } from './Button.jsx';
import { looksCancelled } from './cancelled.js';
import { Modal } from './Modal.jsx';
import { KIT_TEXT } from './texts.js';
import { useAction } from './useAction.js';

export const CONFIRM_FALLBACK_MESSAGE = KIT_TEXT.confirmFallback;

/** Nothing for a cancellation, else the failure's own message, else the fallback. */
function ownMessage(failure) {
  if (looksCancelled(failure)) return '';
  return String(failure?.message ?? '') || CONFIRM_FALLBACK_MESSAGE;
}

/**
 * The standard confirmation: the cancel and the confirm button. Confirming awaits onConfirm; a failure stays in
 * the dialog as an alert line with `describeFailure(failure)` ('' shows none); by default a cancellation
 * shows nothing and any other failure its message or the fallback. While it runs it is not confirmed
 * again, and closing it (cancel, Escape, the close button) stops waiting: onConfirm runs on to its own
 * end. It never closes itself: onConfirm does that when it is done.
 */
export function ConfirmDialog({
  title,
  text,
  confirmLabel,
  onClose,
  onConfirm,
  danger = true,
  describeFailure = ownMessage,
}) {
  const action = useAction(async () => {
    await onConfirm?.();
  }, describeFailure);
  const { busy, error } = action;

  const footer = (
    <>
      <Button type="button" onClick={onClose}>
        {KIT_TEXT.cancel}
      </Button>
      <Button type="button" variant={danger ? 'danger' : 'primary'} onClick={() => action.run()} loading={busy}>
        {confirmLabel}
      </Button>
    </>
  );
  return (
    <Modal title={title} subtitle={text} onClose={onClose} footer={footer} className="confirm-dialog">
      {error ? <Alert>{error}</Alert> : null}
    </Modal>
  );
}
