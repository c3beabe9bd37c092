// The classroom's random picker. Every change goes to the host (the registry, under its lock) with the
// revision it was based on; the names that roll before a draw are for show only. The draw runs as the
// state machine of pickerDraw.js; the draw and each settings change run one at a time.
import './picker.css';

import { useEffect, useReducer, useRef, useState } from 'react';

import { stopSpeech } from '../client/speech.js';
import { failureText, list } from '../client/values.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { cx } from '../kit/cx.js';
import { EmptyState } from '../kit/EmptyState.jsx';
import { useAction } from '../kit/useAction.js';
import { eligibleStudents } from './picker.js';
import { ExclusionDialog, numberText, RoundDialog } from './PickerDialogs.jsx';
import { announcementText, createPickerStage, drawReducer, IDLE_DRAW, isDrawBusy } from './pickerDraw.js';
import { PickerSide } from './PickerSide.jsx';
import { PICKER_SCREEN_TEXT } from './texts.js';

function fullscreenElement() {
  return typeof document !== 'undefined' ? (document.fullscreenElement ?? null) : null;
}

function statusLineOf(draw, last) {
  switch (draw.phase) {
    case 'preparing':
      return PICKER_SCREEN_TEXT.preparing;
    case 'speaking':
      return PICKER_SCREEN_TEXT.speaking;
    case 'done':
      return PICKER_SCREEN_TEXT.spoken;
    case 'error':
      return draw.message;
    case 'idle':
      return last ? PICKER_SCREEN_TEXT.saved : null;
    default:
      return null;
  }
}

function DrawResult({ draw, last }) {
  const rolling = draw.phase === 'rolling' || draw.phase === 'saving';
  return (
    <div className="picker-result" aria-live="polite">
      <h3>{rolling ? PICKER_SCREEN_TEXT.rolling : last ? PICKER_SCREEN_TEXT.result : PICKER_SCREEN_TEXT.waiting}</h3>
      {rolling ? (
        <>
          <div className="picker-rolling-name">{draw.name}</div>
          <p className="picker-caption">{PICKER_SCREEN_TEXT.rollingCaption}</p>
        </>
      ) : last ? (
        <>
          <ul className="picker-drawn">
            {last.students.map((student) => (
              <li key={student.id}>
                <strong>{student.name}</strong>
                <span>{numberText(student)}</span>
              </li>
            ))}
          </ul>
          <p className="picker-caption">{PICKER_SCREEN_TEXT.drawnCaption(last.students.length)}</p>
        </>
      ) : null}
    </div>
  );
}

export default function RandomPicker({ host }) {
  const state = host.activity;
  const roster = list(host.roster);
  const classInfo = host.classInfo ?? { id: '', name: '', number: '' };

  const [draw, dispatch] = useReducer(drawReducer, IDLE_DRAW);
  // The draw and the settings changes, one at a time; `work.error` is the picker's alert line.
  const work = useAction((task) => task(), failureText);
  const [dialog, setDialog] = useState(null);
  const [fullscreen, setFullscreen] = useState(() => fullscreenElement() !== null);
  const stage = useRef(null);

  useEffect(() => {
    const current = createPickerStage();
    stage.current = current;
    const onChange = () => setFullscreen(fullscreenElement() !== null);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      current.close();
      document.removeEventListener('fullscreenchange', onChange);
      if (fullscreenElement()) document.exitFullscreen?.().catch?.(() => {});
    };
  }, []);

  const active = roster.filter((student) => student.active !== false);
  const pool = eligibleStudents(roster, state);
  const excludedActive = active.filter((student) => state.excluded.includes(student.id)).length;
  const rolling = draw.phase === 'rolling' || draw.phase === 'saving';
  const speaking = draw.phase === 'preparing' || draw.phase === 'speaking';
  const busy = isDrawBusy(draw) || work.busy;
  const shortPool = pool.length < state.count;

  function announce(drawn) {
    if (!drawn) return;
    dispatch({ type: 'announce' });
    stage.current
      .speak(announcementText(drawn), () => dispatch({ type: 'started' }))
      .then(
        () => dispatch({ type: 'spoken' }),
        (failure) => dispatch({ type: 'unspoken', message: failureText(failure) }),
      );
  }

  function startDraw() {
    if (busy) return;
    if (shortPool) {
      work.setError(pool.length === 0 ? PICKER_SCREEN_TEXT.poolEmpty : PICKER_SCREEN_TEXT.poolShort(pool.length));
      return;
    }
    const revision = state.revision;
    const names = pool.map((student) => student.name);
    const current = stage.current;
    work.run(async () => {
      dispatch({ type: 'roll', name: names[0] });
      await current.roll(names, (name) => dispatch({ type: 'name', name }));
      dispatch({ type: 'save' });
      let next;
      try {
        next = await host.draw(revision);
      } catch (failure) {
        dispatch({ type: 'failed' });
        throw failure;
      }
      dispatch({ type: 'drawn' });
      if (next?.voice && !current.closed) announce(next.last);
    });
  }

  function saveSettings(patch) {
    if (busy) return;
    work.run(() => host.update(state.revision, patch));
  }

  async function toggleFullscreen() {
    work.setError('');
    try {
      if (fullscreenElement()) await document.exitFullscreen();
      else {
        if (typeof document.documentElement.requestFullscreen !== 'function') throw new Error('unsupported');
        await document.documentElement.requestFullscreen();
      }
    } catch {
      work.setError(PICKER_SCREEN_TEXT.fullscreenRefused);
    }
  }

  if (active.length === 0) {
    return (
      <div className="random-picker">
        <EmptyState
          icon="users-round"
          title={PICKER_SCREEN_TEXT.noStudents}
          description={PICKER_SCREEN_TEXT.noStudentsHint}
          action={
            <Button type="button" variant="primary" onClick={host.close}>
              {PICKER_SCREEN_TEXT.back}
            </Button>
          }
        />
      </div>
    );
  }

  const last = state.last;
  const statusLine = statusLineOf(draw, last);

  return (
    <div className={cx('random-picker', fullscreen && 'fullscreen')}>
      <div className="picker-toolbar">
        <Button type="button" variant="ghost" icon="arrow-left" onClick={host.close}>
          {PICKER_SCREEN_TEXT.back}
        </Button>
        {fullscreen ? (
          <span className="picker-toolbar-title">
            <strong>{PICKER_SCREEN_TEXT.title}</strong>
            <span>{`${classInfo.name} · ${classInfo.number}`}</span>
          </span>
        ) : null}
        <span className="picker-active-count">{PICKER_SCREEN_TEXT.activeCount(active.length)}</span>
        <Button type="button" icon={fullscreen ? 'minimize' : 'maximize'} onClick={toggleFullscreen}>
          {fullscreen ? PICKER_SCREEN_TEXT.leaveFullscreen : PICKER_SCREEN_TEXT.enterFullscreen}
        </Button>
      </div>
      <div className="picker-layout">
        <section className="picker-stage" aria-label={PICKER_SCREEN_TEXT.title}>
          <div className="picker-stage-head">
            <span className="picker-round">{PICKER_SCREEN_TEXT.round(state.round)}</span>
            <span className="picker-mode">
              {state.noRepeat ? PICKER_SCREEN_TEXT.noRepeat : PICKER_SCREEN_TEXT.repeatAllowed}
            </span>
          </div>
          <DrawResult draw={draw} last={last} />
          <div className="picker-draw-row">
            <span className="picker-pool">
              {PICKER_SCREEN_TEXT.poolLabel}
              <strong>{pool.length}</strong>
              {PICKER_SCREEN_TEXT.poolOf(active.length)}
            </span>
            <Button type="button" variant="primary" icon="shuffle" disabled={busy || shortPool} onClick={startDraw}>
              {rolling
                ? PICKER_SCREEN_TEXT.drawing
                : last
                  ? PICKER_SCREEN_TEXT.drawAgain
                  : PICKER_SCREEN_TEXT.drawFirst}
            </Button>
            <span className="picker-per-draw">{PICKER_SCREEN_TEXT.perDraw(state.count)}</span>
          </div>
          {shortPool && !rolling ? (
            <p className="picker-note">
              {pool.length === 0 ? PICKER_SCREEN_TEXT.noteEmpty : PICKER_SCREEN_TEXT.noteShort(pool.length)}
            </p>
          ) : null}
          <div className="picker-speech">
            {last && !rolling ? (
              <Button
                type="button"
                icon={speaking ? 'volume-x' : 'volume-2'}
                disabled={!speaking && busy}
                onClick={() => (speaking ? stopSpeech() : announce(last))}
              >
                {speaking ? PICKER_SCREEN_TEXT.stopAnnounce : PICKER_SCREEN_TEXT.announce}
              </Button>
            ) : null}
            {statusLine ? (
              <span className="picker-status" role="status">
                {statusLine}
              </span>
            ) : null}
          </div>
          {work.error ? <Alert className="tool-alert">{work.error}</Alert> : null}
        </section>
        <PickerSide
          state={state}
          excludedActive={excludedActive}
          busy={busy}
          onSettings={saveSettings}
          onExclude={() => setDialog('exclude')}
          onNewRound={() => setDialog('round')}
        />
      </div>
      {dialog === 'exclude' ? (
        <ExclusionDialog
          roster={roster}
          state={state}
          onSave={(revision, excluded) => host.update(revision, { excluded })}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'round' ? (
        <RoundDialog
          revision={state.revision}
          onReset={(revision) => host.reset(revision)}
          onClose={() => {
            setDialog(null);
            dispatch({ type: 'clear' });
          }}
        />
      ) : null}
    </div>
  );
}
