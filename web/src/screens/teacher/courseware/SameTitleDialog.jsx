// The question when a courseware of the same title is already published to a target class: a new version
// of it (its owner only) or a courseware of its own.
import { versionLabel } from '../../../client/format.js';
import { Button } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { COURSEWARE_TEXT } from './texts.js';

export function SameTitleDialog({ item, own, onUpdate, onNew, onClose }) {
  return (
    <Modal
      title={COURSEWARE_TEXT.conflictTitle}
      subtitle={`${COURSEWARE_TEXT.conflictOpen}${item.title}${COURSEWARE_TEXT.conflictMiddle}${versionLabel(item.version)}${COURSEWARE_TEXT.conflictEnd}`}
      onClose={onClose}
      footer={
        <Button type="button" onClick={onClose}>
          {COURSEWARE_TEXT.cancel}
        </Button>
      }
    >
      <div className="upload-choices">
        <button type="button" className="upload-choice" disabled={!own} onClick={onUpdate}>
          <Icon name="refresh-cw" size={20} />
          <strong>{COURSEWARE_TEXT.conflictUpdate}</strong>
          <small>{own ? COURSEWARE_TEXT.conflictUpdateLine : COURSEWARE_TEXT.conflictNotOwn}</small>
        </button>
        <button type="button" className="upload-choice" onClick={onNew}>
          <Icon name="file-plus-2" size={20} />
          <strong>{COURSEWARE_TEXT.conflictNew}</strong>
          <small>{COURSEWARE_TEXT.conflictNewLine}</small>
        </button>
      </div>
    </Modal>
  );
}
