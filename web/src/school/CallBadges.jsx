import { callAudio, callStatus } from './calls.js';
import { Icon } from '../kit/Icon.jsx';
import './calls.css';

/** The call's status at `now`: icon and text, toned by the status. */
export function CallStatusBadge({ call, now = Date.now() }) {
  const status = callStatus(call, now);
  return (
    <span className={`call-badge call-badge-${status.tone}`} data-status={status.key}>
      <Icon name={status.icon} size={14} />
      {status.text}
    </span>
  );
}

/** What became of the call's speech. */
export function CallAudioBadge({ call, now = Date.now() }) {
  const audio = callAudio(call, now);
  return (
    <span className="call-audio-badge">
      <Icon name={audio.icon} size={14} />
      {audio.text}
    </span>
  );
}
