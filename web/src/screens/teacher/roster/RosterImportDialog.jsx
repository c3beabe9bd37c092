import { useRef, useState } from 'react';

import { failureMessage } from '../../../client/errors.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { useAction } from '../../../kit/useAction.js';
import { mergeImportedRoster, parseRosterText } from '../../../school/roster.js';
import { IMPORT, SCREEN, TEMPLATE_STUDENTS, WORKBOOK } from './texts.js';
import { readRosterFile, writeRosterWorkbook } from './workbook.js';

const PASTE_PLACEHOLDER = [WORKBOOK.headers, ...TEMPLATE_STUDENTS.map((s) => [s.name, s.number, s.group])]
  .map((cells) => cells.join('\t'))
  .join('\n');

/**
 * Imports a roster from a file or pasted text: an entry step, then a preview that saves. `students` are
 * the class's current students; `onSave(rows, replace)` saves the merge through the school store. Closing
 * it while it is busy stops waiting; a save runs on to its own end.
 */
export function RosterImportDialog({ className, students, onSave, onClose }) {
  const [replace, setReplace] = useState(false);
  const [text, setText] = useState('');
  const [rows, setRows] = useState(null);
  const [typed, setTyped] = useState('');
  const fileRef = useRef(null);
  // One step at a time (reading, checking, saving, the template); its failure shows under the dialog.
  const { run, busy, error, reset: clearError } = useAction((task) => task(), failureMessage);

  // Rows are merged once against the current students only to prove the result valid.
  const preview = (read) => {
    mergeImportedRoster(students, read, replace);
    setTyped('');
    setRows(read);
  };

  const onFile = (event) => {
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    run(async () => preview(await readRosterFile(file))).finally(() => {
      // Reset, so choosing the same file again reads it again.
      input.value = '';
    });
  };

  const confirm = async () => {
    const saved = await run(async () => {
      if (replace && typed !== className) throw new Error(IMPORT.typedMismatch);
      await onSave(rows, replace);
      return true;
    });
    if (saved) onClose();
  };

  const changeMode = (value) => {
    setReplace(value);
    clearError();
  };

  const entry = (
    <div className="roster-import-entry">
      <fieldset className="roster-import-mode" disabled={busy}>
        <legend>{IMPORT.modeLabel}</legend>
        <label>
          <input type="radio" name="roster-import-mode" checked={!replace} onChange={() => changeMode(false)} />
          {IMPORT.append}
        </label>
        <label>
          <input type="radio" name="roster-import-mode" checked={replace} onChange={() => changeMode(true)} />
          {IMPORT.replace}
        </label>
      </fieldset>
      <div className="roster-import-actions">
        <input ref={fileRef} type="file" accept=".xlsx,.csv" hidden data-testid="roster-file" onChange={onFile} />
        <Button type="button" icon="folder-open" disabled={busy} onClick={() => fileRef.current?.click()}>
          {IMPORT.chooseFile}
        </Button>
        <Button
          type="button"
          variant="ghost"
          icon="download"
          disabled={busy}
          onClick={() => run(() => writeRosterWorkbook(TEMPLATE_STUDENTS.map((s) => ({ ...s }))))}
        >
          {IMPORT.template}
        </Button>
      </div>
      <Field label={IMPORT.pasteLabel}>
        <textarea
          rows={7}
          value={text}
          placeholder={PASTE_PLACEHOLDER}
          disabled={busy}
          onChange={(event) => setText(event.target.value)}
        />
      </Field>
      <p className="roster-note">{IMPORT.hint}</p>
    </div>
  );

  const previewStep = rows ? (
    <div className="roster-import-preview">
      <p className="roster-import-summary">{IMPORT.checked(rows.length, replace, className)}</p>
      <div className="roster-import-table">
        <table>
          <thead>
            <tr>
              {IMPORT.columns.map((column) => (
                <th key={column}>{column}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => (
              <tr key={index}>
                <td>{row.name}</td>
                <td>{row.number || SCREEN.noNumber}</td>
                <td>{row.group || SCREEN.noGroup}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {replace ? (
        <>
          <p className="roster-warning" role="note">
            {IMPORT.replaceWarning(students.length)}
          </p>
          <Field label={IMPORT.typeToReplace(className)}>
            <input
              type="text"
              value={typed}
              placeholder={className}
              disabled={busy}
              autoComplete="off"
              onChange={(event) => setTyped(event.target.value)}
            />
          </Field>
        </>
      ) : null}
    </div>
  ) : null;

  const footer = rows ? (
    <>
      <Button
        type="button"
        disabled={busy}
        onClick={() => {
          setRows(null);
          clearError();
        }}
      >
        {IMPORT.back}
      </Button>
      <Button type="button" variant={replace ? 'danger' : 'primary'} loading={busy} onClick={confirm}>
        {replace ? IMPORT.confirmReplace : IMPORT.confirmAppend(rows.length)}
      </Button>
    </>
  ) : (
    <>
      <Button type="button" onClick={onClose}>
        {IMPORT.cancel}
      </Button>
      <Button
        type="button"
        variant="primary"
        icon="eye"
        loading={busy}
        onClick={() => run(async () => preview(parseRosterText(text)))}
      >
        {IMPORT.preview}
      </Button>
    </>
  );

  return (
    <Modal
      wide
      title={IMPORT.title}
      subtitle={IMPORT.subtitle(className)}
      onClose={onClose}
      footer={footer}
      className="roster-import"
    >
      {previewStep ?? entry}
      {error ? <Alert className="roster-alert">{error}</Alert> : null}
    </Modal>
  );
}
