import { useEffect, useId, useRef, useState } from 'react';
import { limitCodePoints } from '../client/codePoints.js';
import { BUILT_IN_SUBJECTS, MAX_SUBJECT_LENGTH } from './subjects.js';
import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import './SubjectSelect.css';

/**
 * A subject drop-down (built-in subjects, the teacher's own, and the current value when it is in neither)
 * with "新建" for adding a subject in place. `subjects` is the custom-subject hook's {custom, create}.
 */
export function SubjectSelect({ label = '任教学科', value, onChange, subjects, disabled = false, required = false }) {
  const id = useId();
  const selectRef = useRef(null);
  const inputRef = useRef(null);
  const busyRef = useRef(false);
  const frameRef = useRef(0);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => () => cancelAnimationFrame(frameRef.current), []);

  const current = value == null ? '' : String(value);
  const custom = Array.isArray(subjects?.custom) ? subjects.custom : [];
  const known = BUILT_IN_SUBJECTS.includes(current) || custom.includes(current);

  const focusSelectSoon = () => {
    cancelAnimationFrame(frameRef.current);
    frameRef.current = requestAnimationFrame(() => selectRef.current?.focus());
  };

  const closeCreator = () => {
    setOpen(false);
    setName('');
    setError('');
  };

  async function submit() {
    if (disabled || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      const created = await subjects.create(name);
      onChange?.(created);
      closeCreator();
      focusSelectSoon();
    } catch (failure) {
      setError(String(failure?.message ?? failure ?? ''));
      inputRef.current?.focus();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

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
        {required ? <span className="field-required"> *</span> : null}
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
          {current === '' ? <option value="">请选择学科</option> : null}
          <optgroup label="内置学科">
            {BUILT_IN_SUBJECTS.map((subject) => (
              <option key={subject} value={subject}>
                {subject}
              </option>
            ))}
          </optgroup>
          {custom.length > 0 ? (
            <optgroup label="自建学科">
              {custom.map((subject) => (
                <option key={subject} value={subject}>
                  {subject}
                </option>
              ))}
            </optgroup>
          ) : null}
          {current !== '' && !known ? (
            <optgroup label="当前学科">
              <option value={current}>{current}</option>
            </optgroup>
          ) : null}
        </select>
        <Button
          type="button"
          icon="plus"
          aria-label="新建学科"
          title="新建学科"
          disabled={disabled || busy || open}
          onClick={() => setOpen(true)}
        >
          新建
        </Button>
      </div>
      {open ? (
        <div className="subject-creator">
          <input
            ref={inputRef}
            type="text"
            value={name}
            placeholder="输入学科名称"
            aria-label="新学科名称"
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
            创建并选用
          </Button>
          <Button
            type="button"
            disabled={disabled || busy}
            onClick={() => {
              closeCreator();
              focusSelectSoon();
            }}
          >
            取消
          </Button>
          {error ? (
            <span className="field-error" role="alert">
              <Icon name="circle-alert" size={14} />
              {error}
            </span>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
