// The classroom's random picker. Every change goes to the host (the registry, under its lock) with the
// revision it was based on; the names that roll before a draw are for show only.
import { useEffect, useRef, useState } from 'react';
import { Button } from '../kit/Button.jsx';
import { ConfirmDialog } from '../kit/ConfirmDialog.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { speakText, stopSpeech } from '../client/speech.js';
import { formatShortTime, formatStudentLabel } from '../school/roster.js';
import { PICKER_MAX_COUNT, eligibleStudents } from './picker.js';
import './picker.css';

export const ROLL_STEP_MS = 80;
export const ROLL_NAMES = 8;
export const DRAW_AT_MS = 720;

export const PICKER_UI = Object.freeze({
  back: '返回课堂工具',
  activeCount: (n) => `${n} 位在班学生`,
  enterFullscreen: '全屏展示',
  leaveFullscreen: '退出全屏',
  fullscreenRefused: '当前窗口不支持全屏，请使用浏览器最大化查看。',
  title: '课堂抽人',
  round: (n) => `第 ${n} 轮`,
  noRepeat: '本轮不重复',
  repeatAllowed: '允许重复抽取',
  rolling: '抽取中',
  result: '抽取结果',
  waiting: '等待抽取',
  rollingCaption: '正在随机抽取，请稍候…',
  drawnCaption: (n) => `本次抽中 ${n} 位同学`,
  poolLabel: '本轮可抽',
  drawFirst: '开始抽取',
  drawAgain: '再抽一次',
  drawing: '正在抽取…',
  perDraw: (n) => `每次 ${n} 人`,
  poolShort: (n) => `本轮还可抽取 ${n} 人，请调整人数。`,
  poolEmpty: '本轮已无可抽取学生，可检查临时排除或开始新一轮。',
  noteShort: (n) => `本轮剩余 ${n} 人，请减少抽取人数。`,
  noteEmpty: '本轮已无可抽学生，可检查排除设置或开始新一轮。',
  announce: '播报姓名',
  stopAnnounce: '停止播报',
  preparing: '正在准备播报…',
  speaking: '正在播报姓名…',
  spoken: '姓名播报完成',
  saved: '结果已保存至本机抽取记录',
  countLabel: '每次抽取人数',
  countOption: (n) => `${n} 人`,
  noRepeatHint: '已抽中过的同学暂不再参与',
  voice: '自动播报姓名',
  voiceHint: '抽取后播报一次，可随时关闭',
  exclude: '临时排除学生',
  excludeHint: '仅影响本轮，不修改班级名单',
  newRound: '开始新一轮',
  excludeSubtitle: '例如请假、暂时离开的同学；不会停用或修改共享名单',
  excludeSearch: '搜索要排除的学生',
  excludeSearchPlaceholder: '搜索姓名或学号',
  clearExcluded: '清除排除',
  noNumber: '未填写学号',
  numberLabel: (number) => `${number} 号`,
  noStudentFound: '没有找到这位同学。',
  excludedCount: (n) => `已排除${n}人`,
  cancel: '取消',
  saveExcluded: '保存临时排除',
  roundTitle: '开始新一轮抽取？',
  roundText: '所有在班同学重新参与，清除本轮临时排除和已抽中记录。历史抽取结果保留，每次抽取人数与声音设置保持不变。',
  roundConfirm: '确认开始新一轮',
  history: '抽取记录',
  historyHint: '保留最近 30 次 · 刷新后继续',
  noHistory: '暂无抽取记录。',
  noStudents: '本班还没有可抽取的学生',
  noStudentsHint: '请任课教师在教师端添加或导入本班名单。',
});

const message = (failure) => String(failure?.message ?? failure ?? '');
const numberText = (student) => (student.number ? PICKER_UI.numberLabel(student.number) : PICKER_UI.noNumber);

export function announcementText(draw) {
  return `请${(draw?.students ?? []).map(formatStudentLabel).join('、')}同学参与本次课堂活动。`;
}

function ExclusionDialog({ roster, state, onSave, onClose }) {
  const [revision] = useState(state.revision);
  const [chosen, setChosen] = useState(() => new Set(state.excluded));
  const [search, setSearch] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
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

  async function save() {
    if (saving) return;
    setSaving(true);
    setError('');
    try {
      await onSave(revision, [...chosen]);
      onClose();
    } catch (failure) {
      setError(message(failure));
      setSaving(false);
    }
  }

  const footer = (
    <>
      <span className="picker-excluded-count">{PICKER_UI.excludedCount(chosenActive)}</span>
      <Button type="button" onClick={onClose} disabled={saving}>
        {PICKER_UI.cancel}
      </Button>
      <Button type="button" variant="primary" loading={saving} onClick={save}>
        {PICKER_UI.saveExcluded}
      </Button>
    </>
  );
  return (
    <Modal title={PICKER_UI.exclude} subtitle={PICKER_UI.excludeSubtitle} onClose={saving ? undefined : onClose} footer={footer}>
      <div className="picker-exclude-bar">
        <input
          type="search"
          aria-label={PICKER_UI.excludeSearch}
          placeholder={PICKER_UI.excludeSearchPlaceholder}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <Button type="button" variant="ghost" onClick={() => setChosen(new Set())} disabled={saving}>
          {PICKER_UI.clearExcluded}
        </Button>
      </div>
      {shown.length === 0 ? (
        <p className="picker-muted">{PICKER_UI.noStudentFound}</p>
      ) : (
        <ul className="picker-exclude-list">
          {shown.map((student) => (
            <li key={student.id}>
              <label>
                <input type="checkbox" checked={chosen.has(student.id)} disabled={saving} onChange={() => toggle(student.id)} />
                <span>{student.name}</span>
                <span className="picker-muted">{numberText(student)}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {error ? (
        <p className="tool-error" role="alert">
          {error}
        </p>
      ) : null}
    </Modal>
  );
}

function fullscreenElement() {
  return typeof document !== 'undefined' ? (document.fullscreenElement ?? null) : null;
}

export default function RandomPicker({ host }) {
  const state = host.activity;
  const roster = Array.isArray(host.roster) ? host.roster : [];
  const classInfo = host.classInfo ?? { id: '', name: '', number: '' };

  const [rolling, setRolling] = useState(false);
  const [rollingName, setRollingName] = useState('');
  const [saving, setSaving] = useState(false);
  const [speech, setSpeech] = useState(null);
  const [error, setError] = useState('');
  const [dialog, setDialog] = useState(null);
  const [fullscreen, setFullscreen] = useState(() => fullscreenElement() !== null);

  const timers = useRef([]);
  const alive = useRef(true);
  const working = useRef(false);
  const ownSpeech = useRef(false);

  useEffect(() => {
    alive.current = true;
    const onChange = () => setFullscreen(fullscreenElement() !== null);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      alive.current = false;
      document.removeEventListener('fullscreenchange', onChange);
      for (const timer of timers.current) clearTimeout(timer);
      timers.current = [];
      if (ownSpeech.current) stopSpeech();
      if (fullscreenElement()) document.exitFullscreen?.().catch?.(() => {});
    };
  }, []);

  const active = roster.filter((student) => student.active !== false);
  const pool = eligibleStudents(roster, state);
  const excludedActive = active.filter((student) => state.excluded.includes(student.id)).length;
  const speaking = speech?.phase === 'preparing' || speech?.phase === 'speaking';
  const busy = rolling || saving || speaking;
  const shortPool = pool.length < state.count;

  function announce(draw) {
    if (!draw) return;
    ownSpeech.current = true;
    setSpeech({ phase: 'preparing' });
    speakText(announcementText(draw), () => {
      if (alive.current) setSpeech({ phase: 'speaking' });
    }).then(
      () => {
        ownSpeech.current = false;
        if (alive.current) setSpeech({ phase: 'done' });
      },
      (failure) => {
        ownSpeech.current = false;
        if (alive.current) setSpeech({ phase: 'error', message: message(failure) });
      },
    );
  }

  function draw() {
    if (busy || working.current) return;
    if (shortPool) {
      setError(pool.length === 0 ? PICKER_UI.poolEmpty : PICKER_UI.poolShort(pool.length));
      return;
    }
    working.current = true;
    const revision = state.revision;
    setError('');
    setSpeech(null);
    setRolling(true);
    const names = pool.map((student) => student.name);
    setRollingName(names[0]);
    for (let step = 1; step < ROLL_NAMES; step += 1) {
      timers.current.push(setTimeout(() => setRollingName(names[step % names.length]), step * ROLL_STEP_MS));
    }
    timers.current.push(
      setTimeout(() => {
        timers.current = [];
        host.draw(revision).then(
          (next) => {
            working.current = false;
            if (!alive.current) return;
            setRolling(false);
            if (next?.voice) announce(next.last);
          },
          (failure) => {
            working.current = false;
            if (!alive.current) return;
            setError(message(failure));
            setRolling(false);
          },
        );
      }, DRAW_AT_MS),
    );
  }

  function saveSettings(patch) {
    if (busy || working.current) return;
    working.current = true;
    setSaving(true);
    setError('');
    host.update(state.revision, patch).then(
      () => {},
      (failure) => alive.current && setError(message(failure)),
    ).finally(() => {
      working.current = false;
      if (alive.current) setSaving(false);
    });
  }

  async function toggleFullscreen() {
    setError('');
    try {
      if (fullscreenElement()) await document.exitFullscreen();
      else {
        if (typeof document.documentElement.requestFullscreen !== 'function') throw new Error('unsupported');
        await document.documentElement.requestFullscreen();
      }
    } catch {
      if (alive.current) setError(PICKER_UI.fullscreenRefused);
    }
  }

  const toolbar = (
    <div className="picker-toolbar">
      <Button type="button" variant="ghost" icon="arrow-left" onClick={host.close}>
        {PICKER_UI.back}
      </Button>
      {fullscreen ? (
        <span className="picker-toolbar-title">
          <strong>{PICKER_UI.title}</strong>
          <span>{`${classInfo.name} · ${classInfo.number}`}</span>
        </span>
      ) : null}
      <span className="picker-active-count">{PICKER_UI.activeCount(active.length)}</span>
      <Button type="button" icon={fullscreen ? 'minimize' : 'maximize'} onClick={toggleFullscreen}>
        {fullscreen ? PICKER_UI.leaveFullscreen : PICKER_UI.enterFullscreen}
      </Button>
    </div>
  );

  if (active.length === 0) {
    return (
      <div className="random-picker">
        <EmptyState
          icon="users-round"
          title={PICKER_UI.noStudents}
          description={PICKER_UI.noStudentsHint}
          action={
            <Button type="button" variant="primary" onClick={host.close}>
              {PICKER_UI.back}
            </Button>
          }
        />
      </div>
    );
  }

  const last = state.last;
  let statusLine = null;
  if (speech?.phase === 'preparing') statusLine = PICKER_UI.preparing;
  else if (speech?.phase === 'speaking') statusLine = PICKER_UI.speaking;
  else if (speech?.phase === 'done') statusLine = PICKER_UI.spoken;
  else if (speech?.phase === 'error') statusLine = speech.message;
  else if (last && !rolling) statusLine = PICKER_UI.saved;

  return (
    <div className={['random-picker', fullscreen ? 'fullscreen' : ''].filter(Boolean).join(' ')}>
      {toolbar}
      <div className="picker-layout">
        <section className="picker-stage" aria-label={PICKER_UI.title}>
          <div className="picker-stage-head">
            <span className="picker-round">{PICKER_UI.round(state.round)}</span>
            <span className="picker-mode">{state.noRepeat ? PICKER_UI.noRepeat : PICKER_UI.repeatAllowed}</span>
          </div>
          <div className="picker-result" aria-live="polite">
            <h3>{rolling ? PICKER_UI.rolling : last ? PICKER_UI.result : PICKER_UI.waiting}</h3>
            {rolling ? (
              <>
                <div className="picker-rolling-name">{rollingName}</div>
                <p className="picker-caption">{PICKER_UI.rollingCaption}</p>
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
                <p className="picker-caption">{PICKER_UI.drawnCaption(last.students.length)}</p>
              </>
            ) : null}
          </div>
          <div className="picker-draw-row">
            <span className="picker-pool">
              {PICKER_UI.poolLabel}
              <strong>{pool.length}</strong>
              {`/ ${active.length} 人`}
            </span>
            <Button type="button" variant="primary" icon="shuffle" disabled={busy || shortPool} onClick={draw}>
              {rolling ? PICKER_UI.drawing : last ? PICKER_UI.drawAgain : PICKER_UI.drawFirst}
            </Button>
            <span className="picker-per-draw">{PICKER_UI.perDraw(state.count)}</span>
          </div>
          {shortPool && !rolling ? (
            <p className="picker-note">{pool.length === 0 ? PICKER_UI.noteEmpty : PICKER_UI.noteShort(pool.length)}</p>
          ) : null}
          <div className="picker-speech">
            {last && !rolling ? (
              <Button
                type="button"
                icon={speaking ? 'volume-x' : 'volume-2'}
                disabled={!speaking && busy}
                onClick={() => (speaking ? stopSpeech() : announce(last))}
              >
                {speaking ? PICKER_UI.stopAnnounce : PICKER_UI.announce}
              </Button>
            ) : null}
            {statusLine ? (
              <span className="picker-status" role="status">
                {statusLine}
              </span>
            ) : null}
          </div>
          {error ? (
            <p className="tool-error" role="alert">
              <Icon name="circle-alert" size={16} />
              {error}
            </p>
          ) : null}
        </section>
        <aside className="picker-side">
          <section className="picker-settings">
            <label className="picker-setting">
              <span>{PICKER_UI.countLabel}</span>
              <select
                value={state.count}
                disabled={busy}
                onChange={(event) => saveSettings({ count: Number(event.target.value) })}
              >
                {Array.from({ length: PICKER_MAX_COUNT }, (_, i) => i + 1).map((n) => (
                  <option key={n} value={n}>
                    {PICKER_UI.countOption(n)}
                  </option>
                ))}
              </select>
            </label>
            <label className="picker-setting">
              <input
                type="checkbox"
                checked={state.noRepeat}
                disabled={busy}
                onChange={(event) => saveSettings({ noRepeat: event.target.checked })}
              />
              <span>
                {PICKER_UI.noRepeat}
                <small>{PICKER_UI.noRepeatHint}</small>
              </span>
            </label>
            <label className="picker-setting">
              <input
                type="checkbox"
                checked={state.voice}
                disabled={busy}
                onChange={(event) => saveSettings({ voice: event.target.checked })}
              />
              <span>
                {PICKER_UI.voice}
                <small>{PICKER_UI.voiceHint}</small>
              </span>
            </label>
            <button type="button" className="picker-setting picker-setting-button" disabled={busy} onClick={() => setDialog('exclude')}>
              <span>
                {PICKER_UI.exclude}
                <small>{PICKER_UI.excludeHint}</small>
              </span>
              <span className="picker-badge">{excludedActive}</span>
            </button>
            <Button type="button" icon="rotate-ccw" disabled={busy} onClick={() => setDialog('round')}>
              {PICKER_UI.newRound}
            </Button>
          </section>
          <section className="picker-history">
            <h3>{PICKER_UI.history}</h3>
            <p className="picker-muted">{PICKER_UI.historyHint}</p>
            {state.history.length === 0 ? (
              <p className="picker-muted">{PICKER_UI.noHistory}</p>
            ) : (
              <ol>
                {state.history.map((entry) => (
                  <li key={entry.id}>
                    <span className="picker-history-round">{PICKER_UI.round(entry.round)}</span>
                    <span className="picker-history-names">{(entry.students ?? []).map(formatStudentLabel).join('、')}</span>
                    <time>{formatShortTime(entry.at)}</time>
                  </li>
                ))}
              </ol>
            )}
          </section>
        </aside>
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
            setSpeech(null);
          }}
        />
      ) : null}
    </div>
  );
}

function RoundDialog({ revision, onReset, onClose }) {
  const [noted] = useState(revision);
  return (
    <ConfirmDialog
      title={PICKER_UI.roundTitle}
      text={PICKER_UI.roundText}
      confirmLabel={PICKER_UI.roundConfirm}
      danger={false}
      onClose={onClose}
      onConfirm={async () => {
        await onReset(noted);
        onClose();
      }}
    />
  );
}
