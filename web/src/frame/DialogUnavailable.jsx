import { Button } from '../kit/Button.jsx';
import { Modal } from '../kit/Modal.jsx';
import { FRAME_TEXTS } from './texts.js';

/** What the frame shows for a dialog type that has no dialog. */
export function DialogUnavailable({ onClose }) {
  return (
    <Modal
      title={FRAME_TEXTS.dialogUnavailableTitle}
      onClose={onClose}
      footer={
        <Button variant="primary" type="button" onClick={onClose}>
          {FRAME_TEXTS.understood}
        </Button>
      }
    >
      <p>{FRAME_TEXTS.dialogUnavailable}</p>
    </Modal>
  );
}
