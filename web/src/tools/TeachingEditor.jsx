// The editor of one teaching-tool item: the form every tool shares (its state, the save through the host
// with the revision the view was based on, the footer), with the tool's own fields inside it.
import { useState } from 'react';

import { limitCodePoints } from '../client/codePoints.js';
import { failureText } from '../client/values.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Field } from '../kit/Field.jsx';
import { Modal } from '../kit/Modal.jsx';
import { useAction } from '../kit/useAction.js';
import { SubjectSelect } from '../subjects/SubjectSelect.jsx';
import { localDateText } from './teaching.js';
import { leftClassEntry } from './teachingView.js';
import { TEACHING_SCREEN_TEXT } from './texts.js';

function defaultsFor(host) {
  const today = localDateText();
  return {
    title: '',
    content: '',
    classId: host.classes[0]?.id ?? '',
    subject: host.defaultSubject || '',
    day: 1,
    period: 1,
    location: '',
    dueDate: '',
    done: false,
    objective: '',
    startDate: today,
    endDate: today,
    status: 'draft',
  };
}

/**
 * The class and subject of a timetable entry or plan. A class the teacher has left stays choosable for an
 * item that already has it.
 */
export function ClassSubjectRow({ host, item, form, set, setForm, saving }) {
  const leftClass =
    item?.id && item.classId && !host.classes.some((entry) => entry.id === item.classId) ? leftClassEntry(item) : null;
  return (
    <div className="teaching-row">
      <Field label={TEACHING_SCREEN_TEXT.classLabel} required>
        <select value={form.classId} onChange={set('classId')}>
          <option value="">{TEACHING_SCREEN_TEXT.chooseClass}</option>
          {host.classes.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
          {leftClass ? <option value={leftClass.id}>{leftClass.name}</option> : null}
        </select>
      </Field>
      <SubjectSelect
        label={TEACHING_SCREEN_TEXT.subject}
        value={form.subject}
        subjects={host.subjects}
        required
        disabled={saving}
        onChange={(subject) => setForm((current) => ({ ...current, subject }))}
      />
    </div>
  );
}

/**
 * `kind` describes the tool: { id, texts (noun, saveNoun, subtitle), Fields, wide, deletable }. `Fields`
 * gets { host, item, form, set, setNumber, setForm, saving }; `onDelete` is offered when `kind.deletable`.
 */
export function TeachingEditor({ host, kind, item, revision, onClose, onDelete }) {
  const [form, setForm] = useState(() => ({ ...defaultsFor(host), ...item }));
  const save = useAction(async () => {
    await host.change(revision, 'save', form);
    onClose();
  }, failureText);
  const saving = save.busy;
  const editing = Boolean(item?.id);
  // A text field with a limit is cut to that many characters (code points), as the rules count them.
  const set = (name, limit) => (event) => {
    const { type, checked, value } = event.target;
    const next = type === 'checkbox' ? checked : limit ? limitCodePoints(value, limit) : value;
    setForm((current) => ({ ...current, [name]: next }));
  };
  const setNumber = (name) => (event) => setForm((current) => ({ ...current, [name]: Number(event.target.value) }));
  const submit = (event) => {
    event?.preventDefault();
    save.run();
  };

  const { Fields, texts } = kind;
  const formId = `teaching-editor-${kind.id}`;
  const footer = (
    <>
      {kind.deletable && editing ? (
        <Button type="button" variant="danger" disabled={saving} onClick={onDelete}>
          {kind.deleteLabel}
        </Button>
      ) : null}
      <Button type="button" onClick={onClose} disabled={saving}>
        {TEACHING_SCREEN_TEXT.cancel}
      </Button>
      <Button type="submit" form={formId} variant="primary" loading={saving}>
        {TEACHING_SCREEN_TEXT.save(texts.saveNoun)}
      </Button>
    </>
  );

  return (
    <Modal
      title={`${editing ? TEACHING_SCREEN_TEXT.editTitle : TEACHING_SCREEN_TEXT.addTitle}${texts.noun}`}
      subtitle={texts.subtitle}
      wide={kind.wide}
      onClose={saving ? undefined : onClose}
      footer={footer}
    >
      <form id={formId} className="teaching-form" onSubmit={submit}>
        <fieldset disabled={saving}>
          <Fields
            host={host}
            item={item}
            form={form}
            set={set}
            setNumber={setNumber}
            setForm={setForm}
            saving={saving}
          />
        </fieldset>
        {save.error ? <Alert className="tool-alert">{save.error}</Alert> : null}
      </form>
    </Modal>
  );
}
