// The classroom computer's management view: the gate, the tab navigation and the one dialog; each tab
// draws itself from its own file.
import './management.css';

import { useState } from 'react';

import { DEFAULT_CACHE_LIMIT_GB } from '../../../client/cacheLimit.js';
import { failureMessage } from '../../../client/errors.js';
import { useActions, useServices, useWorkspace } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { cx } from '../../../kit/cx.js';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { PasswordInput } from '../../../kit/PasswordInput.jsx';
import { useAction } from '../../../kit/useAction.js';
import { InfoTab } from './InfoTab.jsx';
import { ManagementDialog } from './ManagementDialog.jsx';
import { patchClassroom, teacherRows } from './rules.js';
import { SafetyTab } from './SafetyTab.jsx';
import { StorageTab } from './StorageTab.jsx';
import { TeachersTab } from './TeachersTab.jsx';
import { MANAGEMENT_TEXT, TAB_LABELS } from './texts.js';

/** The tabs in their order, each with its icon. */
const TABS = Object.freeze([
  Object.freeze({ id: 'info', icon: 'school' }),
  Object.freeze({ id: 'teachers', icon: 'users' }),
  Object.freeze({ id: 'storage', icon: 'hard-drive' }),
  Object.freeze({ id: 'safety', icon: 'shield-check' }),
]);

/** The classroom computer's management view: locked by the admin password each time it is shown. */
export function ClassroomManagementScreen() {
  const classroom = useWorkspace((workspace) => workspace.classroom);
  const { setSetupStep } = useActions();
  if (!classroom) {
    return (
      <section className="management-screen management-empty">
        <h2>{MANAGEMENT_TEXT.noClassTitle}</h2>
        <p>{MANAGEMENT_TEXT.noClassText}</p>
        <Button type="button" variant="primary" onClick={() => setSetupStep('mode')}>
          {MANAGEMENT_TEXT.startSetup}
        </Button>
      </section>
    );
  }
  return <Management classroom={classroom} />;
}

function Management({ classroom }) {
  const { api } = useServices();
  const { setClassroom, setClasses } = useActions();
  // `patchClassroom` for this screen's changes to the bound class.
  const patch = (fields) => patchClassroom({ classroom, setClassroom, setClasses }, fields);
  const [unlocked, setUnlocked] = useState(false);
  // One request at a time for the gate, the rename and every dialog; each handles its own failure.
  const { run, busy } = useAction((task) => task());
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
  const [nameShown, setNameShown] = useState(classroom.name);
  const [limitInput, setLimitInput] = useState(() => String(classroom.cacheLimit ?? DEFAULT_CACHE_LIMIT_GB));

  // The rename field follows the class's name whenever that changes (a save, a sync).
  if (nameShown !== classroom.name) {
    setNameShown(classroom.name);
    setNameInput(classroom.name ?? '');
  }

  const lock = () => {
    setUnlocked(false);
    setRecoveryShown(false);
    setRecoveryCode('');
    setTeachers([]);
    setAdminPassword('');
  };

  function submitGate(event) {
    event.preventDefault();
    const password = gatePassword;
    run(async () => {
      setGateError('');
      try {
        await api.verifyClassroomAdmin(password);
        const answer = await api.listClassroomTeachers();
        setTeachers(teacherRows(answer));
        setAdminPassword(password);
        setUnlocked(true);
        setGatePassword('');
      } catch (failure) {
        setGateError(failureMessage(failure, MANAGEMENT_TEXT.gateFallback));
      }
    });
  }

  const openDialog = (type, data = null) => setDialog({ type, data });

  // One dialog, drawn over the gate or the unlocked page alike, so a reset that locks keeps it mounted.
  const dialogView = dialog ? (
    <ManagementDialog
      key={dialog.type}
      classroom={classroom}
      patch={patch}
      dialog={dialog}
      adminPassword={adminPassword}
      busy={busy}
      run={run}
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
          <h2>{MANAGEMENT_TEXT.gateTitle}</h2>
          <Field label={MANAGEMENT_TEXT.gateLabel} error={gateError}>
            <PasswordInput
              value={gatePassword}
              placeholder={MANAGEMENT_TEXT.gatePlaceholder}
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
            {MANAGEMENT_TEXT.gateSubmit}
          </Button>
          <button
            type="button"
            className="link-button management-gate-restore"
            onClick={() => {
              setTab('safety');
              openDialog('restore');
            }}
          >
            {MANAGEMENT_TEXT.gateRestore}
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
        <nav className="management-nav panel" aria-label={MANAGEMENT_TEXT.navLabel}>
          <p className="management-nav-title">{MANAGEMENT_TEXT.navLabel}</p>
          {TABS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={cx('management-tab', entry.id === tab && 'active')}
              aria-current={entry.id === tab ? 'page' : undefined}
              onClick={() => setTab(entry.id)}
            >
              <Icon name={entry.icon} size={18} />
              <span>{TAB_LABELS[entry.id]}</span>
              {entry.id === tab ? <Icon name="chevron-right" size={16} className="management-tab-mark" /> : null}
            </button>
          ))}
          <Button type="button" icon="lock-keyhole" className="management-lock" onClick={lock}>
            {MANAGEMENT_TEXT.lock}
          </Button>
          <div className="management-fixed-note">
            <Icon name="link" size={16} />
            <div>
              <strong>{MANAGEMENT_TEXT.fixedTitle}</strong>
              <p>{MANAGEMENT_TEXT.fixedText}</p>
            </div>
          </div>
        </nav>
        <section className="management-panel panel" aria-label={TAB_LABELS[current.id]}>
          {tab === 'info' ? (
            <InfoTab
              classroom={classroom}
              patch={patch}
              busy={busy}
              run={run}
              adminPassword={adminPassword}
              nameInput={nameInput}
              setNameInput={setNameInput}
              openDialog={openDialog}
            />
          ) : null}
          {tab === 'teachers' ? (
            <TeachersTab classroom={classroom} teachers={teachers} openDialog={openDialog} />
          ) : null}
          {tab === 'storage' ? (
            <StorageTab classroom={classroom} patch={patch} limitInput={limitInput} setLimitInput={setLimitInput} />
          ) : null}
          {tab === 'safety' ? (
            <SafetyTab
              classroom={classroom}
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
