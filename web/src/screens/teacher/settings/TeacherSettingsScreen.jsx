import './settings.css';

import { useEffect, useMemo, useRef, useState } from 'react';

import { APP_VERSION } from '../../../client/config.js';
import { failureMessage } from '../../../client/errors.js';
import { formatIsoMinute } from '../../../client/format.js';
import { mapTeacherProfile } from '../../../client/records.js';
import { list } from '../../../client/values.js';
import { useActions, useAreas, useServices, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { ConfirmDialog } from '../../../kit/ConfirmDialog.jsx';
import { cx } from '../../../kit/cx.js';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { useAction } from '../../../kit/useAction.js';
import { SubjectSelect } from '../../../subjects/SubjectSelect.jsx';
import { AccountDialog } from './AccountDialog.jsx';
import { accountDevices, deviceLimit, formFromProfile, isFormChanged } from './rules.js';
import { SETTINGS_TEXT } from './texts.js';

/** The teacher's own page (view "settings"): profile, devices, account, classes and preferences. */
export function TeacherSettingsScreen() {
  const { api, native } = useServices();
  const { notify, setActiveClassId, setClasses, setClassroom, setEditing, setFiles, setProfile, showModal } =
    useActions();
  const { school, subjects, updates } = useAreas();
  const profile = useWorkspace((workspace) => workspace.profile);
  const classList = useWorkspace((workspace) => workspace.classes);
  const activeClassId = useWorkspace((workspace) => workspace.activeClassId);
  const [form, setForm] = useState(() => formFromProfile(profile));
  const [devices, setDevices] = useState([]);
  // The service's device records (as listed, or as a rename answered) are drawn only as read here.
  const shownDevices = useMemo(() => accountDevices({ devices }), [devices]);
  const [limit, setLimit] = useState(deviceLimit(undefined));
  const [accountError, setAccountError] = useState('');
  const [dialog, setDialog] = useState(null);
  const [leaving, setLeaving] = useState(null);

  // Start at login as the system last reported or was switched; null until it has been read.
  const systemStartup = useRef(null);
  const startupToggled = useRef(false);
  const withSystemStartup = (next) =>
    systemStartup.current === null ? next : { ...next, startup: systemStartup.current };

  // A profile with other values (a save, a background refresh) replaces whatever was being edited; the same
  // values in a new record (every background sync) leave the edits alone.
  const profileValues = JSON.stringify(formFromProfile(profile));
  const [formValues, setFormValues] = useState(profileValues);
  if (formValues !== profileValues) {
    setFormValues(profileValues);
    setForm(() => withSystemStartup(formFromProfile(profile)));
  }

  const changed = isFormChanged(form, profile);
  useEffect(() => {
    setEditing(changed);
  }, [changed, setEditing]);
  useEffect(() => () => setEditing(false), [setEditing]);

  useEffect(() => {
    let live = true;
    native
      .isAutostartEnabled()
      .then((enabled) => {
        if (!live || typeof enabled !== 'boolean') return;
        systemStartup.current = enabled;
        // A switch the user flipped before the answer came keeps the user's choice.
        setForm((current) => (startupToggled.current ? current : { ...current, startup: enabled }));
      })
      .catch(() => {});
    api.listAccountDevices().then(
      (answer) => {
        if (!live) return;
        setDevices(list(answer?.devices));
        setLimit(deviceLimit(answer?.limit));
        setAccountError('');
      },
      (failure) => {
        if (live) setAccountError(failureMessage(failure, SETTINGS_TEXT.devicesFallback));
      },
    );
    return () => {
      live = false;
    };
    // Read once when the screen opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setField = (name, value) => setForm((current) => ({ ...current, [name]: value }));

  /** Puts the saved profile on screen and gives this teacher's new name to a held classroom record. */
  function commitProfile(saved) {
    setProfile((current) => ({ ...(current ?? {}), ...saved }));
    setClassroom((current) =>
      current
        ? {
            ...current,
            teachers: list(current.teachers).map((teacher) =>
              teacher?.id === saved.id ? { ...teacher, name: saved.name, subject: saved.subject } : teacher,
            ),
          }
        : current,
    );
  }

  // Nothing is stored locally unless every step worked: when start at login could not be switched, the
  // profile stays as it was (the next workspace refresh brings the service's name and subject) and the
  // form keeps the edits for another try.
  const saveAction = useAction(
    async (draft) => {
      const answer = await api.updateTeacher({ displayName: draft.name, defaultSubject: draft.subject });
      const saved = mapTeacherProfile(answer?.teacher, draft);
      await native.setAutostart(draft.startup);
      systemStartup.current = draft.startup;
      commitProfile(saved);
      notify(SETTINGS_TEXT.profileSaved);
    },
    (failure) => failureMessage(failure, SETTINGS_TEXT.profileFallback),
  );
  const { busy: saving, error: profileError, setError: setProfileError } = saveAction;

  function saveProfile() {
    const name = form.name.trim();
    if (!name) {
      setProfileError(SETTINGS_TEXT.nameRequired);
      return;
    }
    saveAction.run({ ...form, name });
  }

  async function pickDirectory() {
    try {
      const chosen = await native.pickUploadDirectory(form.directory);
      if (typeof chosen === 'string' && chosen !== '') setField('directory', chosen);
    } catch {
      setProfileError(SETTINGS_TEXT.pickerFailed);
    }
  }

  const openDialog = (type, device = null) => {
    setAccountError('');
    setDialog({ type, device });
  };

  async function leaveClass(classInfo) {
    await api.leaveClass(classInfo.id);
    const remaining = list(classList).filter((entry) => entry?.id !== classInfo.id);
    setClasses((current) => list(current).filter((entry) => entry?.id !== classInfo.id));
    setFiles((current) => list(current).filter((item) => !list(item?.classIds).includes(classInfo.id)));
    school?.removeClass?.(classInfo.id);
    setClassroom((current) =>
      current && current.number === classInfo.number
        ? { ...current, teachers: list(current.teachers).filter((teacher) => teacher?.id !== profile?.id) }
        : current,
    );
    if (activeClassId === classInfo.id) setActiveClassId(remaining[0]?.id ?? '');
    setLeaving((current) => (current === classInfo ? null : current));
    notify(SETTINGS_TEXT.leftClass);
  }

  const classes = list(classList);
  const version = updates?.state?.currentVersion || APP_VERSION;

  return (
    <section className="teacher-page teacher-settings">
      <div className="teacher-settings-panel">
        <div className="teacher-settings-section-head">
          <h2>
            <Icon name="UserRound" size={21} />
            {SETTINGS_TEXT.profileTitle}
          </h2>
          <Button type="button" variant="primary" icon="Check" loading={saving} onClick={saveProfile}>
            {SETTINGS_TEXT.saveSettings}
          </Button>
        </div>
        <div className="teacher-settings-fields">
          <Field label={SETTINGS_TEXT.nameLabel} error={profileError}>
            <input
              type="text"
              value={form.name}
              onChange={(event) => {
                setField('name', event.target.value);
              }}
            />
          </Field>
          <SubjectSelect
            label={SETTINGS_TEXT.subjectLabel}
            value={form.subject}
            onChange={(value) => setField('subject', value)}
            subjects={subjects}
          />
        </div>
      </div>

      <div className="teacher-settings-panel">
        <div className="teacher-settings-section-head">
          <div>
            <h2>
              <Icon name="ShieldCheck" size={21} />
              {SETTINGS_TEXT.accountTitle}
            </h2>
            <p className="teacher-settings-line">
              {SETTINGS_TEXT.teacherNumberBefore}
              {profile?.teacherNumber || SETTINGS_TEXT.noNumber}
              {SETTINGS_TEXT.limitBefore}
              {limit} {SETTINGS_TEXT.limitUnit}
            </p>
          </div>
          <Button type="button" icon="KeyRound" onClick={() => openDialog('password')}>
            {SETTINGS_TEXT.changePassword}
          </Button>
        </div>
        {accountError && !dialog ? <Alert>{accountError}</Alert> : null}
        <ul className="teacher-device-list">
          {shownDevices.length === 0 ? <li className="teacher-device-empty">{SETTINGS_TEXT.devicesLoading}</li> : null}
          {shownDevices.map((device) => (
            <li key={device?.id} className="teacher-device">
              <Icon name="Monitor" size={19} />
              <div className="teacher-device-text">
                <strong>{device?.name}</strong>
                <span>
                  {device?.current
                    ? SETTINGS_TEXT.currentComputer
                    : SETTINGS_TEXT.lastSeen + formatIsoMinute(device?.lastSeenAt)}{' '}
                  {SETTINGS_TEXT.firstSignIn + formatIsoMinute(device?.trustedAt)}
                </span>
              </div>
              <div className="teacher-device-actions">
                {device?.current ? <span className="teacher-badge">{SETTINGS_TEXT.thisComputer}</span> : null}
                <Button type="button" variant="ghost" onClick={() => openDialog('rename', device)}>
                  {SETTINGS_TEXT.rename}
                </Button>
                {device?.current ? null : (
                  <Button
                    type="button"
                    variant="ghost"
                    className="teacher-danger-text"
                    onClick={() => openDialog('revoke', device)}
                  >
                    {SETTINGS_TEXT.revoke}
                  </Button>
                )}
              </div>
            </li>
          ))}
        </ul>
        <div className="teacher-settings-actions">
          <Button type="button" icon={<Icon name="KeyRound" size={15} />} onClick={() => openDialog('recovery')}>
            {SETTINGS_TEXT.rotateCode}
          </Button>
          <Button
            type="button"
            variant="danger"
            icon={<Icon name="LogOut" size={15} />}
            onClick={() => openDialog('logout')}
          >
            {SETTINGS_TEXT.signOut}
          </Button>
        </div>
      </div>

      <div className="teacher-settings-panel">
        <div className="teacher-settings-section-head">
          <h2>
            <Icon name="School" size={21} />
            {SETTINGS_TEXT.classesTitle}
            {classes.length}
          </h2>
          <Button type="button" icon="Plus" onClick={() => showModal('join')}>
            {SETTINGS_TEXT.joinClass}
          </Button>
        </div>
        {classes.length === 0 ? (
          <p className="teacher-settings-empty">{SETTINGS_TEXT.noClasses}</p>
        ) : (
          <ul className="teacher-class-list">
            {classes.map((classInfo) => (
              <li key={classInfo.id} className="teacher-class">
                <Icon name="Users" size={21} />
                <div className="teacher-class-text">
                  <strong>{classInfo.name}</strong>
                  <span>
                    {SETTINGS_TEXT.classNumber}
                    {classInfo.number}
                  </span>
                </div>
                <Button
                  type="button"
                  variant="ghost"
                  icon={<Icon name="LogOut" size={15} />}
                  onClick={() => setLeaving(classInfo)}
                >
                  {SETTINGS_TEXT.leaveClass}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div className="teacher-settings-panel">
        <div className="teacher-settings-section-head">
          <h2>
            <Icon name="SlidersHorizontal" size={21} />
            {SETTINGS_TEXT.preferencesTitle}
          </h2>
        </div>
        <div className="teacher-directory">
          <Field label={SETTINGS_TEXT.directoryLabel}>
            <input
              type="text"
              value={form.directory}
              placeholder={SETTINGS_TEXT.directoryPlaceholder}
              onChange={(event) => setField('directory', event.target.value)}
            />
          </Field>
          <Button type="button" icon="FolderOpen" onClick={pickDirectory}>
            {SETTINGS_TEXT.chooseDirectory}
          </Button>
        </div>
        <SwitchRow
          title={SETTINGS_TEXT.startupTitle}
          text={SETTINGS_TEXT.startupText}
          checked={form.startup}
          onToggle={() => {
            startupToggled.current = true;
            setField('startup', !form.startup);
          }}
        />
        <SwitchRow
          title={SETTINGS_TEXT.notificationsTitle}
          text={SETTINGS_TEXT.notificationsText}
          checked={form.notifications}
          onToggle={() => setField('notifications', !form.notifications)}
        />
      </div>

      <div className="teacher-settings-panel teacher-danger-panel">
        <div className="teacher-settings-section-head">
          <div>
            <h2>
              <Icon name="TriangleAlert" size={21} />
              {SETTINGS_TEXT.dangerTitle}
            </h2>
            <p className="teacher-settings-line">{SETTINGS_TEXT.dangerText}</p>
          </div>
          <Button type="button" variant="danger" icon="UserX" onClick={() => openDialog('delete')}>
            {SETTINGS_TEXT.deleteAccount}
          </Button>
        </div>
      </div>

      <footer className="teacher-settings-footer">
        <span>
          {SETTINGS_TEXT.versionBefore}
          {version}
        </span>
        <button type="button" className="teacher-settings-update" onClick={() => showModal('update')}>
          {SETTINGS_TEXT.checkUpdates}
          <Icon name="ArrowUpRight" size={14} />
        </button>
      </footer>

      {dialog ? (
        <AccountDialog
          key={`${dialog.type}:${dialog.device?.id ?? ''}`}
          dialog={dialog}
          setDialog={setDialog}
          accountError={accountError}
          setAccountError={setAccountError}
          setDevices={setDevices}
        />
      ) : null}
      {leaving ? (
        <ConfirmDialog
          title={SETTINGS_TEXT.leaveTitleBefore + leaving.name + SETTINGS_TEXT.leaveTitleAfter}
          text={SETTINGS_TEXT.leaveText}
          confirmLabel={SETTINGS_TEXT.leaveConfirm}
          onClose={() => setLeaving(null)}
          onConfirm={() => leaveClass(leaving)}
        />
      ) : null}
    </section>
  );
}

function SwitchRow({ title, text, checked, onToggle }) {
  return (
    <div className="teacher-switch-row">
      <div>
        <strong>{title}</strong>
        <span>{text}</span>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={title}
        className={cx('teacher-switch', checked && 'on')}
        onClick={onToggle}
      >
        <span className="teacher-switch-knob" />
      </button>
    </div>
  );
}
