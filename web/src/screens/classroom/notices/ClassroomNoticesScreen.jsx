import './notices.css';

import { useState } from 'react';

import { failureMessage } from '../../../client/errors.js';
import { list } from '../../../client/values.js';
import { useActions, useAreas, useWorkspace } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { EmptyState } from '../../../kit/EmptyState.jsx';
import { TabStrip } from '../../../kit/TabStrip.jsx';
import { useNow } from '../../../kit/useNow.js';
import { CallAudioBadge, CallStatusBadge } from '../../../school/CallBadges.jsx';
import { CallDetail } from '../../../school/CallDetail.jsx';
import { isCallActive, studentNames } from '../../../school/calls.js';
import { formatShortTime } from '../../../school/roster.js';
import { NOTICES } from './texts.js';
import { useReceiver } from './useReceiver.js';

/** The notice tabs in their order. */
const TABS = Object.freeze(['all', 'open', 'ended']);

/** The classroom's notices (view "notices"): every received call of the bound class. */
export function ClassroomNoticesScreen() {
  const { school } = useAreas();
  const { receiver, view } = useReceiver();
  const { notify } = useActions();
  const classId = useWorkspace((workspace) => workspace.classroom?.id) ?? '';
  const now = useNow();
  const [tab, setTab] = useState('all');
  const [detailId, setDetailId] = useState(null);
  const all = list(school?.state?.calls);
  const received = all.filter((call) => call?.classId === classId && call.deliveredAt != null);
  const open = (call) => isCallActive(call, now) && call.ackAt == null;
  const shown = received.filter((call) => (tab === 'open' ? open(call) : tab === 'ended' ? !open(call) : true));
  const speechEnabled = view.speechEnabled;

  async function acknowledge(call) {
    try {
      await school.action(call.id, 'display', classId, view.id);
      await receiver?.acknowledge(call);
    } catch (failure) {
      const message = failureMessage(failure);
      if (message) notify(message);
    }
  }

  const detail = detailId ? received.find((call) => call.id === detailId) : null;
  return (
    <section className="classroom-notices">
      <div className="notices-toolbar">
        <TabStrip
          className="notices-tabs"
          aria-label={NOTICES.tabsLabel}
          activeClassName="is-active"
          tabs={TABS}
          selected={tab}
          onSelect={setTab}
          label={(value) => NOTICES.tabs[value]}
        />
        <Button type="button" icon={speechEnabled ? 'volume-2' : 'volume-x'} onClick={() => receiver?.toggleSpeech()}>
          {speechEnabled ? NOTICES.speechOn : NOTICES.speechOff}
        </Button>
      </div>

      {shown.length === 0 ? (
        <EmptyState icon="bell" title={NOTICES.emptyTitle} description={NOTICES.emptyText} />
      ) : (
        <ul className="notice-list">
          {shown.map((call) => {
            const active = isCallActive(call, now);
            const acked = call.ackAt != null;
            return (
              <li key={call.id} className={`notice-card${active ? '' : ' is-ended'}`} data-call-id={call.id}>
                <div className="notice-card-head">
                  <strong>{NOTICES.card}</strong>
                  <CallStatusBadge call={call} now={now} />
                </div>
                <h3>{studentNames(call).join('、')}</h3>
                <p className="call-content">{call.content}</p>
                <div className="notice-card-meta">
                  <span>{call.teacherName}</span>
                  <span>{formatShortTime(call.createdAt)}</span>
                  <CallAudioBadge call={call} now={now} />
                </div>
                <div className="notice-card-actions">
                  <Button type="button" variant="ghost" icon="eye" onClick={() => setDetailId(call.id)}>
                    {NOTICES.details}
                  </Button>
                  <Button
                    type="button"
                    icon="volume-2"
                    disabled={!active || acked || view.speaking}
                    onClick={() => receiver?.play(call)}
                  >
                    {NOTICES.replay}
                  </Button>
                  <Button
                    type="button"
                    variant="primary"
                    icon="check"
                    disabled={!active || acked}
                    onClick={() => acknowledge(call)}
                  >
                    {acked ? NOTICES.acknowledged : NOTICES.acknowledge}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {detail ? <CallDetail call={detail} now={now} onClose={() => setDetailId(null)} /> : null}
    </section>
  );
}
