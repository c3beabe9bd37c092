import './SubjectSelect.css';

import { useEffect, useId, useRef, useState } from 'react';

import { limitCodePoints } from '../client/codePoints.js';
import { failureText, list, text } from '../client/values.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { useAction } from '../kit/useAction.js';
import { BUILT_IN_SUBJECTS, MAX_SUBJECT_LENGTH } from './subjects.js';
import { SUBJECT_SELECT_TEXT } from './texts.js';

/**
 * A subject drop-down (built-in subjects, the teacher's own, and the current value when it is in neither)
 * with "新建" for adding a subject in place. `subjects` is the custom-subject hook's {custom, create}.
 */
export function SubjectSelect({
  label = SUBJECT_SELECT_TEXT.label,
  value,
  onChange,
  subjects,
  disabled = false,
  required = false,
}) {
  const id = useId();
  const selectRef = useRef(null);
  const inputRef = useRef(null);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [focusPending, setFocusPending] = useState(false);

  const current = text(value);
  const custom = list(subjects?.custom);
  const known = BUILT_IN_SUBJECTS.includes(current) || custom.includes(current);

  // The drop-down takes the focus on the frame after it is drawn enabled again: a creation keeps it
  // disabled until its end is drawn, and a frame before that would lose the focus.
  const focusSelectSoon = () => setFocusPending(true);

  // A refused name is shown as the rule's sentence, with the focus back in the name field.
  const creation = useAction(async () => {
    let created;
    try {
      created = await subjects.create(name);
    } catch (failure) {
      inputRef.current?.focus();
      throw failure;
    }
    onChange?.(created);
    closeCreator();
    focusSelectSoon();
  }, failureText);
  const { busy, error } = creation;

  useEffect(() => {
    if (!focusPending || busy) return undefined;
    const frame = requestAnimationFrame(() => {
      setFocusPending(false);
      selectRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [focusPending, busy]);

  function closeCreator() {
    setOpen(false);
    setName('');
    creation.reset();
  }

  const submit = () => {
    if (!disabled) creation.run();
  };

  const onKeyDown = (event) => {
    if (event.key !== 'Enter') return;
    // Enter that confirms an input method's composition belongs to the input method.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    submit();
  };

  return (
    <div className="field subject-select">
      <label className="field-label" htmlFor={id}>
        {label}
        {required ? <span className="field-required">{SUBJECT_SELECT_TEXT.required}</span> : null}
      </label>
      <div className="subject-select-row">
        <select
          id={id}
          ref={selectRef}
          value={current}
          required={required}
          disabled={disabled || busy}
          onChange={(event) => onChange?.(event.target.value)}
        >
          {current === '' ? <option value="">{SUBJECT_SELECT_TEXT.prompt}</option> : null}
          <optgroup label={SUBJECT_SELECT_TEXT.builtIn}>
            {BUILT_IN_SUBJECTS.map((subject) => (
              <option key={subject} value={subject}>
                {subject}
              </option>
            ))}
          </optgroup>
          {custom.length > 0 ? (
            <optgroup label={SUBJECT_SELECT_TEXT.custom}>
              {custom.map((subject) => (
                <option key={subject} value={subject}>
                  {subject}
                </option>
              ))}
            </optgroup>
          ) : null}
          {current !== '' && !known ? (
            <optgroup label={SUBJECT_SELECT_TEXT.current}>
              <option value={current}>{current}</option>
            </optgroup>
          ) : null}
        </select>
        <Button
          type="button"
          icon="plus"
          aria-label={SUBJECT_SELECT_TEXT.addLabel}
          title={SUBJECT_SELECT_TEXT.addLabel}
          disabled={disabled || busy || open}
          onClick={() => setOpen(true)}
        >
          {SUBJECT_SELECT_TEXT.add}
        </Button>
      </div>
      {open ? (
        <div className="subject-creator">
          <input
            ref={inputRef}
            type="text"
            value={name}
            placeholder={SUBJECT_SELECT_TEXT.namePlaceholder}
            aria-label={SUBJECT_SELECT_TEXT.nameLabel}
            autoFocus
            disabled={disabled}
            onChange={(event) => setName(limitCodePoints(event.target.value, MAX_SUBJECT_LENGTH))}
            onKeyDown={onKeyDown}
          />
          <Button
            type="button"
            variant="primary"
            icon={busy ? <Icon name="loader-circle" size={17} className="btn-spinner" /> : undefined}
            aria-busy={busy || undefined}
            disabled={disabled}
            onClick={submit}
          >
            {SUBJECT_SELECT_TEXT.create}
          </Button>
          <Button
            type="button"
            disabled={disabled || busy}
            onClick={() => {
              closeCreator();
              focusSelectSoon();
            }}
          >
            {SUBJECT_SELECT_TEXT.cancel}
          </Button>
          {error ? (
            <Alert as="span" className="subject-creator-error">
              {error}
            </Alert>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
