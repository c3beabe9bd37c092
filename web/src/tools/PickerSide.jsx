// The random picker's side column: the draw settings (each change saved at once) and the draw history.
import { Button } from '../kit/Button.jsx';
import { formatShortTime, formatStudentLabel } from '../school/roster.js';
import { PICKER_MAX_COUNT } from './picker.js';
import { PICKER_SCREEN_TEXT } from './texts.js';

const COUNTS = Array.from({ length: PICKER_MAX_COUNT }, (_, i) => i + 1);

function Toggle({ checked, disabled, label, hint, onChange }) {
  return (
    <label className="picker-setting">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>
        {label}
        <small>{hint}</small>
      </span>
    </label>
  );
}

/** `onSettings(patch)` saves a setting; `onExclude` and `onNewRound` open their dialogs. */
export function PickerSide({ state, excludedActive, busy, onSettings, onExclude, onNewRound }) {
  return (
    <aside className="picker-side">
      <section className="picker-settings">
        <label className="picker-setting">
          <span>{PICKER_SCREEN_TEXT.countLabel}</span>
          <select
            value={state.count}
            disabled={busy}
            onChange={(event) => onSettings({ count: Number(event.target.value) })}
          >
            {COUNTS.map((n) => (
              <option key={n} value={n}>
                {PICKER_SCREEN_TEXT.countOption(n)}
              </option>
            ))}
          </select>
        </label>
        <Toggle
          checked={state.noRepeat}
          disabled={busy}
          label={PICKER_SCREEN_TEXT.noRepeat}
          hint={PICKER_SCREEN_TEXT.noRepeatHint}
          onChange={(noRepeat) => onSettings({ noRepeat })}
        />
        <Toggle
          checked={state.voice}
          disabled={busy}
          label={PICKER_SCREEN_TEXT.voice}
          hint={PICKER_SCREEN_TEXT.voiceHint}
          onChange={(voice) => onSettings({ voice })}
        />
        <button type="button" className="picker-setting picker-setting-button" disabled={busy} onClick={onExclude}>
          <span>
            {PICKER_SCREEN_TEXT.exclude}
            <small>{PICKER_SCREEN_TEXT.excludeHint}</small>
          </span>
          <span className="picker-badge">{excludedActive}</span>
        </button>
        <Button type="button" icon="rotate-ccw" disabled={busy} onClick={onNewRound}>
          {PICKER_SCREEN_TEXT.newRound}
        </Button>
      </section>
      <section className="picker-history">
        <h3>{PICKER_SCREEN_TEXT.history}</h3>
        <p className="picker-muted">{PICKER_SCREEN_TEXT.historyHint}</p>
        {state.history.length === 0 ? (
          <p className="picker-muted">{PICKER_SCREEN_TEXT.noHistory}</p>
        ) : (
          <ol>
            {state.history.map((entry) => (
              <li key={entry.id}>
                <span className="picker-history-round">{PICKER_SCREEN_TEXT.round(entry.round)}</span>
                <span className="picker-history-names">
                  {(entry.students ?? []).map(formatStudentLabel).join('、')}
                </span>
                <time>{formatShortTime(entry.at)}</time>
              </li>
            ))}
          </ol>
        )}
      </section>
    </aside>
  );
}
