import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { FRAME_TEXTS, HELP_TEXTS } from './texts.js';

export function HelpDialog({ onClose }) {
  return (
    <Modal
      title={HELP_TEXTS.title}
      onClose={onClose}
      footer={
        <Button variant="primary" type="button" onClick={onClose}>
          {FRAME_TEXTS.understood}
        </Button>
      }
    >
      <p className="help-intro">{HELP_TEXTS.intro}</p>
      <ol className="help-steps" role="list">
        {HELP_TEXTS.steps.map((step, index) => (
          <li key={step.title} className="help-step">
            <Icon name={step.icon} size={22} />
            <strong>{`${index + 1}. ${step.title}`}</strong>
            <small>{step.detail}</small>
          </li>
        ))}
      </ol>
      <p className="help-note">{HELP_TEXTS.note}</p>
    </Modal>
  );
}
