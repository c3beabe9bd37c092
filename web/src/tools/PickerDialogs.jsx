// The random picker's two dialogs: the round's temporary exclusions, and the start of a new round. Each
// works on the picker's revision as it was when the dialog opened.
import { useState } from 'react';

import { failureText } from '../client/values.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { ConfirmDialog } from '../kit/ConfirmDialog.jsx';
import { Modal } from '../kit/Modal.jsx';
import { useAction } from '../kit/useAction.js';
import { PICKER_SCREEN_TEXT } from './texts.js';

/** A student's number as shown beside the name. */
export const numberText = (student) =>
  student.number ? PICKER_SCREEN_TEXT.numberLabel(student.number) : PICKER_SCREEN_TEXT.noNumber;

export function ExclusionDialog({ roster, state, onSave, onClose }) {
  const [revision] = useState(state.revision);
  const [chosen, setChosen] = useState(() => new Set(state.excluded));
  const [search, setSearch] = useState('');
  const save = useAction(async () => {
    await onSave(revision, [...chosen]);
    onClose();
  }, failureText);
  const saving = save.busy;
  const active = roster.filter((student) => student.active !== false);
  const shown = active.filter((student) => `${student.name}${student.number}`.includes(search));
  const chosenActive = active.filter((student) => chosen.has(student.id)).length;

  const toggle = (id) =>
    setChosen((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const footer = (
    <>
      <span className="picker-excluded-count">{PICKER_SCREEN_TEXT.excludedCount(chosenActive)}</span>
      <Button type="button" onClick={onClose} disabled={saving}>
        {PICKER_SCREEN_TEXT.cancel}
      </Button>
      <Button type="button" variant="primary" loading={saving} onClick={() => save.run()}>
        {PICKER_SCREEN_TEXT.saveExcluded}
      </Button>
    </>
  );
  return (
    <Modal
      title={PICKER_SCREEN_TEXT.exclude}
      subtitle={PICKER_SCREEN_TEXT.excludeSubtitle}
      onClose={saving ? undefined : onClose}
      footer={footer}
    >
      <div className="picker-exclude-bar">
        <input
          type="search"
          aria-label={PICKER_SCREEN_TEXT.excludeSearch}
          placeholder={PICKER_SCREEN_TEXT.excludeSearchPlaceholder}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <Button type="button" variant="ghost" onClick={() => setChosen(new Set())} disabled={saving}>
          {PICKER_SCREEN_TEXT.clearExcluded}
        </Button>
      </div>
      {shown.length === 0 ? (
        <p className="picker-muted">{PICKER_SCREEN_TEXT.noStudentFound}</p>
      ) : (
        <ul className="picker-exclude-list">
          {shown.map((student) => (
            <li key={student.id}>
              <label>
                <input
                  type="checkbox"
                  checked={chosen.has(student.id)}
                  disabled={saving}
                  onChange={() => toggle(student.id)}
                />
                <span>{student.name}</span>
                <span className="picker-muted">{numberText(student)}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {save.error ? <Alert className="tool-alert">{save.error}</Alert> : null}
    </Modal>
  );
}

export function RoundDialog({ revision, onReset, onClose }) {
  const [noted] = useState(revision);
  return (
    <ConfirmDialog
      title={PICKER_SCREEN_TEXT.roundTitle}
      text={PICKER_SCREEN_TEXT.roundText}
      confirmLabel={PICKER_SCREEN_TEXT.roundConfirm}
      danger={false}
      onClose={onClose}
      onConfirm={async () => {
        await onReset(noted);
        onClose();
      }}
    />
  );
}
