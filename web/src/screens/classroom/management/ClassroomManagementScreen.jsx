import { useEffect, useRef, useState } from 'react';
import { limitCodePoints } from '../../../client/codePoints.js';
import { failureMessage } from '../../../client/errors.js';
import { writeCacheLimit } from '../../../client/workspace.js';
import { downloadTextFile } from '../../../client/save.js';
import { Button } from '../../../kit/Button.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { copyClassInfo } from '../../../client/copyClassInfo.js';
import { ManagementDialog } from './ManagementDialog.jsx';
import {
  MAX_CLASS_NAME,
  checkCacheLimit,
  classroomLimitGB,
  fileStem,
  formatUsedSpace,
  patchClassroom,
  teacherRows,
  usedPercent,
  usedSpaceMB,
} from './rules.js';
import { FILES, M, TABS } from './texts.js';
import './management.css';

/** The classroom computer's management view: locked by the admin password each time it is shown. */
export function ClassroomManagementScreen({ app }) {
  if (!app.classroom) {
    return (
      <section className="management-screen management-empty">
        <h2>{M.noClassTitle}</h2>
        <p>{M.noClassText}</p>
        <Button type="button" variant="primary" onClick={() => app.setSetupStep('mode')}>
          {M.startSetup}
        </Button>
      </section>
    );
  }
  return <Management app={app} />;
}

function Management({ app }) {
  const { classroom } = app;
  const [unlocked, setUnlocked] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [adminPassword, setAdminPassword] = useState('');
  const [gatePassword, setGatePassword] = useState('');
  const [gateError, setGateError] = useState('');
  const [tab, setTab] = useState('info');
  const [dialog, setDialog] = useState(null);
  const [recoveryShown, setRecoveryShown] = useState(false);
  // What the unlocked screen fetched lives here, not in the synced classroom record, which every sync that
  // carries the class rebuilds from the service.
  const [teachers, setTeachers] = useState([]);
  const [recoveryCode, setRecoveryCode] = useState('');
  const [nameInput, setNameInput] = useState(classroom.name ?? '');
  const [limitInput, setLimitInput] = useState(() =>
    classroom.cacheLimit == null ? '20' : String(classroom.cacheLimit),
  );

  // The rename field follows the class's name whenever that changes (a save, a sync).
  useEffect(() => {
    setNameInput(classroom.name ?? '');
  }, [classroom.name]);

  const begin = () => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    return true;
  };
  const end = () => {
    busyRef.current = false;
    setBusy(false);
  };

  const lock = () => {
    setUnlocked(false);
    setRecoveryShown(false);
    setRecoveryCode('');
    setTeachers([]);
    setAdminPassword('');
  };

  async function submitGate(event) {
    event.preventDefault();
    if (!begin()) return;
    setGateError('');
    const password = gatePassword;
    try {
      await app.api.verifyClassroomAdmin(password);
      const answer = await app.api.listClassroomTeachers();
      setTeachers(teacherRows(answer));
      setAdminPassword(password);
      setUnlocked(true);
      setGatePassword('');
    } catch (failure) {
      setGateError(failureMessage(failure, M.gateFallback));
    } finally {
      end();
    }
  }

  const openDialog = (type, data = null) => setDialog({ type, data });

  // One dialog, drawn over the gate or the unlocked page alike, so a reset that locks keeps it mounted.
  const dialogView = dialog ? (
    <ManagementDialog
      key={dialog.type}
      app={app}
      dialog={dialog}
      adminPassword={adminPassword}
      busy={busy}
      begin={begin}
      end={end}
      onClose={() => setDialog(null)}
      onLock={lock}
      teachers={teachers}
      onTeachersChange={setTeachers}
      onRecoveryCode={setRecoveryCode}
      onRecoveryShown={() => setRecoveryShown(true)}
    />
  ) : null;

  if (!unlocked) {
    return (
      <section className="management-screen management-locked">
        <form className="management-gate panel" onSubmit={submitGate}>
          <Icon name="lock-keyhole" size={28} className="management-gate-icon" />
          <h2>{M.gateTitle}</h2>
          <Field label={M.gateLabel} error={gateError}>
            <PasswordInput
              value={gatePassword}
              placeholder={M.gatePlaceholder}
              autoComplete="current-password"
              autoFocus
              disabled={busy}
              onChange={(event) => {
                setGatePassword(event.target.value);
                setGateError('');
              }}
            />
          </Field>
          <Button type="submit" variant="primary" icon="lock-keyhole" loading={busy}>
            {M.gateSubmit}
          </Button>
          <button
            type="button"
            className="link-button management-gate-restore"
            onClick={() => {
              setTab('safety');
              openDialog('restore');
            }}
          >
            {M.gateRestore}
            <Icon name="arrow-up-right" size={15} />
          </button>
        </form>
        {dialogView}
      </section>
    );
  }

  const current = TABS.find((entry) => entry.id === tab) ?? TABS[0];
  return (
    <section className="management-screen">
      <div className="management-layout">
        <nav className="management-nav panel" aria-label={M.navLabel}>
          <p className="management-nav-title">{M.navLabel}</p>
          {TABS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={['management-tab', entry.id === tab ? 'active' : ''].filter(Boolean).join(' ')}
              aria-current={entry.id === tab ? 'page' : undefined}
              onClick={() => setTab(entry.id)}
            >
              <Icon name={entry.icon} size={18} />
              <span>{entry.label}</span>
              {entry.id === tab ? <Icon name="chevron-right" size={16} className="management-tab-mark" /> : null}
            </button>
          ))}
          <Button type="button" icon="lock-keyhole" className="management-lock" onClick={lock}>
            {M.lock}
          </Button>
          <div className="management-fixed-note">
            <Icon name="link" size={16} />
            <div>
              <strong>{M.fixedTitle}</strong>
              <p>{M.fixedText}</p>
            </div>
          </div>
        </nav>
        <section className="management-panel panel" aria-label={current.label}>
          {tab === 'info' ? (
            <InfoTab
              app={app}
              busy={busy}
              begin={begin}
              end={end}
              adminPassword={adminPassword}
              nameInput={nameInput}
              setNameInput={setNameInput}
              openDialog={openDialog}
            />
          ) : null}
          {tab === 'teachers' ? <TeachersTab app={app} teachers={teachers} openDialog={openDialog} /> : null}
          {tab === 'storage' ? <StorageTab app={app} limitInput={limitInput} setLimitInput={setLimitInput} /> : null}
          {tab === 'safety' ? (
            <SafetyTab
              app={app}
              code={recoveryCode}
              recoveryShown={recoveryShown && recoveryCode !== ''}
              onHide={() => setRecoveryShown(false)}
              openDialog={openDialog}
            />
          ) : null}
        </section>
      </div>
      {dialogView}
    </section>
  );
}

function Row({ title, hint, children, icon }) {
  return (
    <div className="management-row">
      <div className="management-row-text">
        <strong>
          {icon ? <Icon name={icon} size={16} /> : null}
          {title}
        </strong>
        {hint ? <span>{hint}</span> : null}
      </div>
      <div className="management-row-value">{children}</div>
    </div>
  );
}

function Note({ icon = 'info', children }) {
  return (
    <p className="management-note">
      <Icon name={icon} size={16} />
      <span>{children}</span>
    </p>
  );
}

function InfoTab({ app, busy, begin, end, adminPassword, nameInput, setNameInput, openDialog }) {
  const { classroom } = app;
  const trimmed = nameInput.trim();
  const unchanged = trimmed === '' || trimmed === (classroom.name ?? '');

  async function rename(event) {
    event.preventDefault();
    if (trimmed === '') {
      app.notify(M.nameEmpty);
      return;
    }
    if (!app.online) {
      app.notify(M.renameOffline);
      return;
    }
    if (!begin()) return;
    try {
      await app.api.updateClassroom({ className: trimmed, adminPassword });
      patchClassroom(app, { name: trimmed });
      app.notify(M.nameSaved);
    } catch (failure) {
      const message = failureMessage(failure, M.dialogFallback);
      if (message) app.notify(message);
    } finally {
      end();
    }
  }

  return (
    <div className="management-tab-body">
      <form className="management-row" onSubmit={rename}>
        <div className="management-row-text">
          <strong>{M.className}</strong>
        </div>
        <div className="management-row-value management-rename">
          <input
            type="text"
            aria-label={M.className}
            value={nameInput}
            disabled={busy}
            onChange={(event) => setNameInput(limitCodePoints(event.target.value, MAX_CLASS_NAME))}
          />
          <Button type="submit" loading={busy} disabled={unchanged}>
            {M.save}
          </Button>
        </div>
      </form>
      <Row title={M.classNumber} hint={M.classNumberHint}>
        <span className="management-code">{classroom.number}</span>
        <Button
          type="button"
          variant="ghost"
          icon="copy"
          onClick={() => copyClassInfo(`班级：${classroom.name ?? ''}\n班级号：${classroom.number ?? ''}`, app.notify)}
        >
          {M.copy}
        </Button>
      </Row>
      <Row title={M.joinPassword} hint={M.joinPasswordHint}>
        <span className="management-code">{M.joinPasswordMask}</span>
        <Button type="button" onClick={() => openDialog('join-password')}>
          {M.changePassword}
        </Button>
      </Row>
      <Row title={M.device} hint={M.deviceText}>
        <span className="management-bound">
          <Icon name="circle-check" size={16} />
          {M.deviceBound}
        </span>
      </Row>
      <Note>{M.infoNote}</Note>
    </div>
  );
}

function TeachersTab({ app, teachers, openDialog }) {
  const { classroom } = app;
  const share = `班级：${classroom.name ?? ''}\n班级号：${classroom.number ?? ''}\n${M.askJoinPassword}`;
  return (
    <div className="management-tab-body">
      <div className="management-teachers-head">
        <span>
          {M.teacherCountBefore}
          {teachers.length}
          {M.teacherCountAfter}
        </span>
        <Button type="button" icon="copy" onClick={() => copyClassInfo(share, app.notify)}>
          {M.copyClassInfo}
        </Button>
      </div>
      {teachers.length === 0 ? (
        <div className="management-teachers-empty">
          <Icon name="users" size={32} />
          <strong>{M.noTeachersTitle}</strong>
          <p>{M.noTeachersText}</p>
        </div>
      ) : (
        <table className="management-teachers">
          <thead>
            <tr>
              {M.columns.map((column) => (
                <th key={column} scope="col">
                  {column}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {teachers.map((teacher, index) => (
              <tr key={teacher.id || index}>
                <td>
                  <span className={`management-avatar avatar-${index % 3}`} aria-hidden="true">
                    {Array.from(teacher.name)[0] ?? ''}
                  </span>
                  <span className="management-teacher-name">{teacher.name}</span>
                </td>
                <td>{teacher.subject}</td>
                <td>{M.role}</td>
                <td>
                  <Button type="button" variant="ghost" onClick={() => openDialog('remove', teacher)}>
                    {M.remove}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function StorageTab({ app, limitInput, setLimitInput }) {
  const entries = Array.isArray(app.cacheEntries) ? app.cacheEntries : [];
  const used = usedSpaceMB(entries);
  const limit = classroomLimitGB(app.classroom);

  function saveLimit(event) {
    event.preventDefault();
    const checked = checkCacheLimit(limitInput, used);
    if (checked.error === 'invalid') {
      app.notify(M.limitInvalid);
      return;
    }
    if (checked.error === 'belowUsed') {
      app.notify(M.limitBelowUsed);
      return;
    }
    patchClassroom(app, { cacheLimit: checked.value });
    writeCacheLimit(checked.value);
    app.notify(M.limitSaved);
  }

  return (
    <div className="management-tab-body">
      <div className="management-usage">
        <Icon name="hard-drive" size={22} />
        <div>
          <strong>{M.usedTitle}</strong>
          <p className="management-usage-line">
            {formatUsedSpace(used)}
            {' / '}
            {limit}
            {' GB'}
          </p>
          <p className="management-usage-count">
            {entries.length}
            {M.localCopies}
          </p>
        </div>
      </div>
      <div className="management-bar" role="presentation">
        <span style={{ width: `${usedPercent(used, limit)}%` }} />
      </div>
      <form className="management-row" onSubmit={saveLimit} noValidate>
        <div className="management-row-text">
          <strong>{M.limitTitle}</strong>
          <span>{M.limitHint}</span>
        </div>
        <div className="management-row-value management-limit">
          <input
            type="number"
            aria-label={M.limitTitle}
            min={1}
            max={200}
            step="any"
            value={limitInput}
            onChange={(event) => setLimitInput(event.target.value)}
          />
          <span>{M.gigabytes}</span>
          <Button type="submit">{M.save}</Button>
        </div>
      </form>
      <Note>{M.pruneNote}</Note>
      <Row title={M.locationTitle} hint={M.locationText} icon="folder" />
    </div>
  );
}

function SafetyTab({ app, code, recoveryShown, onHide, openDialog }) {
  const { classroom } = app;

  function saveRecovery() {
    if (!code) return;
    const lines = [
      FILES.classLine + (classroom.name ?? ''),
      FILES.numberLine + (classroom.number ?? ''),
      FILES.codeLine + code,
      FILES.recoveryWarning,
    ];
    downloadTextFile(fileStem(classroom.name) + FILES.recoverySuffix, lines.join('\n'));
    app.notify(M.recoverySaved);
  }

  return (
    <div className="management-tab-body">
      <Row title={M.recoveryTitle} hint={M.recoveryHint}>
        <span className="management-code">{recoveryShown ? code : M.recoveryMask}</span>
        {recoveryShown ? (
          <Button type="button" icon="eye-off" onClick={onHide}>
            {M.hide}
          </Button>
        ) : (
          <Button type="button" icon="eye" onClick={() => openDialog('recovery')}>
            {M.reveal}
          </Button>
        )}
      </Row>
      {recoveryShown ? (
        <div className="management-row-actions">
          <Button type="button" variant="ghost" icon="download" onClick={saveRecovery}>
            {M.saveRecovery}
          </Button>
        </div>
      ) : null}
      <Row title={M.migrateTitle} hint={M.migrateHint}>
        <Button type="button" icon="monitor" onClick={() => openDialog('migrate')}>
          {M.migrate}
        </Button>
      </Row>
      <Row title={M.restoreTitle} hint={M.restoreHint}>
        <Button type="button" icon="rotate-ccw" onClick={() => openDialog('restore')}>
          {M.restore}
        </Button>
      </Row>
      <div className="management-danger">
        <div>
          <strong>{M.dangerTitle}</strong>
          <p>
            {M.dangerText1}
            <br />
            {M.dangerText2}
          </p>
        </div>
        <Button type="button" variant="danger" onClick={() => openDialog('reset')}>
          {M.reset}
        </Button>
      </div>
    </div>
  );
}
