import './calls.css';

import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { CallStatusBadge } from './CallBadges.jsx';
import { studentLabels } from './calls.js';
import { DETAIL } from './callTexts.js';
import { formatShortTime } from './roster.js';

/** A call's timeline at `now` (the screen's clock): the first three steps always, the later ones once they happened. */
export function CallDetail({ call, now, onClose }) {
  const steps = DETAIL.steps.filter(([field, , always]) => always || call?.[field] != null);
  const footer = (
    <Button type="button" variant="primary" onClick={onClose}>
      {DETAIL.close}
    </Button>
  );
  const audioNote = [call?.speechRequested ? DETAIL.speechRequested : DETAIL.textOnly, call?.audioError]
    .filter(Boolean)
    .join(' · ');
  return (
    <Modal
      title={DETAIL.title}
      subtitle={`${call?.className ?? ''} · ${call?.teacherName ?? ''}`}
      onClose={onClose}
      footer={footer}
      className="call-detail"
    >
      <div className="call-detail-head">
        <CallStatusBadge call={call} now={now} />
        <strong>{studentLabels(call).join('、')}</strong>
        <p className="call-content">{call?.content}</p>
      </div>
      <ol className="call-timeline">
        {steps.map(([field, label]) => {
          const at = call?.[field];
          const done = at != null;
          return (
            <li key={field} className={done ? 'is-done' : 'is-waiting'}>
              <Icon name={done ? 'circle-check' : 'circle'} size={16} />
              <span className="call-timeline-label">{label}</span>
              <span className="call-timeline-time">{done ? formatShortTime(at) : DETAIL.notYet}</span>
            </li>
          );
        })}
      </ol>
      <p className="call-detail-note">{audioNote}</p>
    </Modal>
  );
}
