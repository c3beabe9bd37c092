import { useState } from 'react';

import { failureMessage } from '../../../client/errors.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { useAction } from '../../../kit/useAction.js';
import { GROUP_MAX, NAME_MAX, NUMBER_MAX } from '../../../school/roster.js';
import { EDITOR } from './texts.js';

/**
 * Adds a student (`student` null) or edits one. `onSave(student, isNew)` saves through the school store
 * against the revision the screen captured when it opened this dialog; a failure stays here as an alert.
 * Closing it while it saves stops waiting for the save, which runs on to its own end.
 */
export function StudentEditorDialog({ student, onSave, onClose }) {
  const isNew = !student;
  const [name, setName] = useState(student?.name ?? '');
  const [number, setNumber] = useState(student?.number ?? '');
  const [group, setGroup] = useState(student?.group ?? '');
  const saveAction = useAction(async (next) => {
    await onSave(next, isNew);
    return true;
  }, failureMessage);
  const { busy: saving, error } = saveAction;

  async function save(event) {
    event?.preventDefault();
    const saved = await saveAction.run({
      id: student?.id || globalThis.crypto.randomUUID(),
      name: name.trim(),
      number: number.trim(),
      group: group.trim(),
      active: isNew ? true : student.active !== false,
    });
    if (saved) onClose();
  }

  const footer = (
    <>
      <Button type="button" onClick={onClose}>
        {EDITOR.cancel}
      </Button>
      <Button type="submit" form="student-editor-form" variant="primary" icon="save" loading={saving}>
        {EDITOR.save}
      </Button>
    </>
  );
  return (
    <Modal
      title={isNew ? EDITOR.addTitle : EDITOR.editTitle}
      subtitle={EDITOR.subtitle}
      onClose={onClose}
      footer={footer}
      className="student-editor"
    >
      <form
        id="student-editor-form"
        className="roster-form"
        onSubmit={save}
        onKeyDown={(event) => {
          // Enter saves from any field (the submit button sits in the dialog's footer).
          if (event.key === 'Enter' && event.target instanceof HTMLInputElement) save(event);
        }}
        noValidate
      >
        <Field label={EDITOR.name} required>
          <input
            type="text"
            value={name}
            maxLength={NAME_MAX}
            placeholder={EDITOR.namePlaceholder}
            disabled={saving}
            onChange={(event) => setName(event.target.value)}
          />
        </Field>
        <Field label={EDITOR.number}>
          <input
            type="text"
            value={number}
            maxLength={NUMBER_MAX}
            placeholder={EDITOR.numberPlaceholder}
            disabled={saving}
            onChange={(event) => setNumber(event.target.value)}
          />
        </Field>
        <Field label={EDITOR.group}>
          <input
            type="text"
            value={group}
            maxLength={GROUP_MAX}
            placeholder={EDITOR.groupPlaceholder}
            disabled={saving}
            onChange={(event) => setGroup(event.target.value)}
          />
        </Field>
        <p className="roster-note">{EDITOR.note}</p>
        {error ? <Alert>{error}</Alert> : null}
      </form>
    </Modal>
  );
}
