import './notices.css';

import { useLayoutEffect, useRef } from 'react';

import { Button, IconButton } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { useNow } from '../../../kit/useNow.js';
import { CallAudioBadge } from '../../../school/CallBadges.jsx';
import { isCallActive, studentLabels, studentNames } from '../../../school/calls.js';
import { formatShortTime } from '../../../school/roster.js';
import { BANNER } from './texts.js';
import { useReceiver } from './useReceiver.js';

/**
 * While focus is inside `ref`'s element, remembers where it came from; when the element goes away with
 * focus inside (its call acknowledged or dismissed), focus goes back there, else to the page's main
 * content, so the next key press acts on the page instead of on nothing.
 */
function useFocusReturn(ref) {
  const cameFrom = useRef(null);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return undefined;
    const onFocusIn = (event) => {
      if (!node.contains(event.relatedTarget)) cameFrom.current = event.relatedTarget;
    };
    node.addEventListener('focusin', onFocusIn);
    return () => {
      node.removeEventListener('focusin', onFocusIn);
      if (!node.contains(node.ownerDocument.activeElement)) return;
      const back = cameFrom.current;
      const target = back?.isConnected && !node.contains(back) ? back : node.ownerDocument.querySelector('main');
      target?.focus({ preventScroll: true });
    };
  }, [ref]);
}

/** The shown student call on the classroom computer, above every screen. */
export function IncomingCallBanner() {
  const { receiver, view } = useReceiver();
  const now = useNow();
  const call = view.activeCall;
  if (!call || !isCallActive(call, now) || call.ackAt != null) return null;
  return <CallCard key={call.id} call={call} now={now} receiver={receiver} speechEnabled={view.speechEnabled} />;
}

function CallCard({ call, now, receiver, speechEnabled }) {
  const ref = useRef(null);
  useFocusReturn(ref);
  return (
    <section ref={ref} className="incoming-call" role="region" aria-label={BANNER.region}>
      <div className="incoming-call-top">
        <Icon name="megaphone" size={18} />
        <span className="incoming-call-title">{BANNER.title}</span>
        <span className="incoming-call-tag">{BANNER.tag}</span>
        <IconButton
          label={BANNER.collapse}
          icon="x"
          className="incoming-call-close"
          onClick={() => receiver.dismiss(call)}
        />
      </div>
      <div className="incoming-call-body" aria-live="polite">
        <h2>{studentNames(call).join('、')}</h2>
        <p className="incoming-call-labels">{studentLabels(call).join(' · ')}</p>
        <p className="incoming-call-content">{call.content}</p>
      </div>
      <div className="incoming-call-meta">
        <span>{call.teacherName}</span>
        <span>{`${call.className ?? ''} · ${formatShortTime(call.createdAt)}`}</span>
        <CallAudioBadge call={call} now={now} />
      </div>
      <div className="incoming-call-actions">
        {call.speechRequested && !speechEnabled ? (
          <Button
            type="button"
            icon="volume-2"
            onClick={() => {
              receiver.toggleSpeech(true);
              receiver.play(call, true);
            }}
          >
            {BANNER.playNow}
          </Button>
        ) : null}
        <Button type="button" variant="primary" icon="check" onClick={() => receiver.acknowledge(call)}>
          {BANNER.acknowledge}
        </Button>
      </div>
    </section>
  );
}
