import './calls.css';

import { Icon } from '../kit/Icon.jsx';
import { callAudio, callStatus } from './calls.js';

/** The call's status at `now` (the screen's clock, kit/useNow.js): icon and text, toned by the status. */
export function CallStatusBadge({ call, now }) {
  const status = callStatus(call, now);
  return (
    <span className={`call-badge call-badge-${status.tone}`} data-status={status.key}>
      <Icon name={status.icon} size={14} />
      {status.text}
    </span>
  );
}

/** What became of the call's speech at `now` (the screen's clock). */
export function CallAudioBadge({ call, now }) {
  const audio = callAudio(call, now);
  return (
    <span className="call-audio-badge">
      <Icon name={audio.icon} size={14} />
      {audio.text}
    </span>
  );
}
