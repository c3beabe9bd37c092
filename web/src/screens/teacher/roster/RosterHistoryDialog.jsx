import { useRef, useState } from 'react';

import { list } from '../../../client/values.js';
import { Button } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { TypedConfirmDialog } from '../../../kit/TypedConfirmDialog.jsx';
import { formatShortTime } from '../../../school/roster.js';
import { HISTORY } from './texts.js';

/**
 * The roster's change history. Restoring an entry asks first, then restores it against the roster
 * revision of the moment its button was pressed (`onRestore(entry, revision)`) and closes. A confirmation
 * closed while its restore was out leaves the history open.
 */
export function RosterHistoryDialog({ history, revision, onRestore, onClose }) {
  const [confirm, setConfirm] = useState(null);
  // Whether the open confirmation's restore is done: its close then closes the history too.
  const restored = useRef(false);
  const entries = list(history);
  return (
    <Modal title={HISTORY.title} subtitle={HISTORY.subtitle} onClose={onClose} className="roster-history">
      {entries.length === 0 ? (
        <div className="roster-history-empty">
          <Icon name="history" size={28} />
          <h3>{HISTORY.emptyTitle}</h3>
          <p>{HISTORY.emptyText}</p>
        </div>
      ) : (
        <ol className="roster-history-list">
          {entries.map((entry, index) => (
            <li key={entry.id || index} className="roster-history-entry">
              <div className="roster-history-text">
                <strong>{entry.label}</strong>
                <span>{HISTORY.entryMeta(entry.teacher, formatShortTime(entry.at), entry.revision)}</span>
                <span>{HISTORY.before(Number(entry.studentCount) || 0)}</span>
              </div>
              <Button
                type="button"
                variant="ghost"
                icon="rotate-ccw"
                onClick={() => {
                  restored.current = false;
                  setConfirm({ entry, revision });
                }}
              >
                {HISTORY.restore}
              </Button>
            </li>
          ))}
        </ol>
      )}
      {confirm ? (
        <TypedConfirmDialog
          title={HISTORY.confirmTitle}
          description={HISTORY.confirmText(Number(confirm.entry.studentCount) || 0)}
          confirmLabel={HISTORY.confirm}
          onClose={() => {
            setConfirm(null);
            if (restored.current) onClose();
          }}
          onConfirm={async () => {
            await onRestore(confirm.entry, confirm.revision);
            restored.current = true;
          }}
        />
      ) : null}
    </Modal>
  );
}
