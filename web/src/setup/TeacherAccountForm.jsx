// The teacher account form: sign-in, registration and recovery, and once after a registration or a
// recovery the page with the new account recovery code. The code and the answer's access token never
// reach web storage: the token goes only to the session runtime, the code lives in this component.
import { useEffect, useState } from 'react';
import { failureMessage, isCancelled } from '../client/errors.js';
import { limitCodePoints } from '../client/codePoints.js';
import { createEmptySchool } from '../client/records.js';
import { Button, Field, Icon, PasswordInput } from '../kit/index.js';
import { SubjectSelect } from '../subjects/SubjectSelect.jsx';
import { writeClipboard } from '../client/copyClassInfo.js';
import { saveRecoveryCodeFile } from './recoveryFile.js';
import {
  EMPTY_ACCOUNT_FIELDS,
  TEACHER_NAME_MAX,
  TEACHER_NUMBER_MAX,
  accountRequestBody,
  accountSubmitProblem,
  fallbackProfile,
  immediateNumberState,
} from './rules.js';
import { ACCOUNT_TEXT, SETUP_TEXT } from './texts.js';
import { useBusy } from './useBusy.js';
import { useFormKey } from '../kit/useFormKey.js';

export const NUMBER_CHECK_DELAY_MS = 450;
export const WORKSPACE_RETRY_MS = 1500;
const TABS = ['login', 'register', 'recovery'];

/** Availability of the typed number on the register tab; a late answer after a change is dropped. */
function useNumberState(api, tab, teacherNumber) {
  const [state, setState] = useState('idle');
  useEffect(() => {
    const immediate = immediateNumberState(tab, teacherNumber);
    if (immediate) {
      setState(immediate);
      return undefined;
    }
    // A state shown for an earlier number would be wrong for this one until the check answers.
    setState('idle');
    let live = true;
    const timer = setTimeout(async () => {
      setState('checking');
      try {
        const answer = await api.checkTeacherNumber(teacherNumber.trim());
        if (!live) return;
        const available = answer?.available;
        setState(available === true ? 'available' : available === false ? 'taken' : 'idle');
      } catch {
        if (live) setState('idle');
      }
    }, NUMBER_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api, tab, teacherNumber]);
  return state;
}

function RecoveryCodePage({ issued, notify, onEnter }) {
  const [saved, setSaved] = useState(false);
  const copy = async () => {
    if (await writeClipboard(issued.code)) {
      notify(ACCOUNT_TEXT.codeCopied);
      return;
    }
    saveRecoveryCodeFile(issued.code, issued.teacherNumber);
    notify(ACCOUNT_TEXT.codeSaved);
  };
  const save = () => {
    saveRecoveryCodeFile(issued.code, issued.teacherNumber);
    setSaved(true);
    notify(ACCOUNT_TEXT.codeSaved);
  };
  return (
    <section className="setup-card teacher-auth recovery-issued">
      <Icon name="key-round" size={27} className="teacher-auth-icon" />
      <h1>{ACCOUNT_TEXT.issuedTitle}</h1>
      <p className="setup-lead">{ACCOUNT_TEXT.issuedLine}</p>
      <dl className="teacher-recovery-card">
        <dt>{ACCOUNT_TEXT.issuedNumber}</dt>
        <dd>{issued.teacherNumber}</dd>
        <dt>{ACCOUNT_TEXT.issuedCode}</dt>
        <dd>
          <code>{issued.code}</code>
        </dd>
      </dl>
      <div className="setup-actions">
        <Button type="button" icon="copy" onClick={copy}>
          {ACCOUNT_TEXT.copyCode}
        </Button>
        <Button type="button" icon="download" onClick={save}>
          {ACCOUNT_TEXT.saveCode}
        </Button>
      </div>
      <label className="setup-agree">
        <input type="checkbox" checked={saved} onChange={(event) => setSaved(event.target.checked)} />
        <span>{ACCOUNT_TEXT.savedTick}</span>
      </label>
      <Button type="button" variant="primary" className="setup-primary" disabled={!saved} onClick={onEnter}>
        {ACCOUNT_TEXT.enterWorkspace}
        <Icon name="arrow-right" size={17} />
      </Button>
    </section>
  );
}

const REGISTRATION_FIELDS = new Set(['teacherNumber', 'password', 'displayName', 'defaultSubject']);
const RECOVERY_FIELDS = new Set(['teacherNumber', 'recoveryCode', 'newPassword']);

export function TeacherAccountForm({ app }) {
  const [tab, setTab] = useState('login');
  const [fields, setFields] = useState(EMPTY_ACCOUNT_FIELDS);
  const { busy, busyRef, setBusy, mounted } = useBusy();
  const [error, setError] = useState('');
  const [issued, setIssued] = useState(null);
  const [registrationKey, renewRegistrationKey] = useFormKey();
  const [recoveryKey, renewRecoveryKey] = useFormKey();
  const numberState = useNumberState(app.api, tab, fields.teacherNumber);

  const change = (field, value) => {
    setFields((current) => ({ ...current, [field]: value }));
    setError('');
    // A key stands for one body: a field either request sends renews its key on whichever tab it is typed.
    if (tab === 'register' || REGISTRATION_FIELDS.has(field)) renewRegistrationKey();
    if (tab === 'recovery' || RECOVERY_FIELDS.has(field)) renewRecoveryKey();
  };

  const chooseTab = (next) => {
    setTab(next);
    setError('');
  };

  const loadWorkspace = async (teacher) => {
    try {
      const workspace = await app.runtime.loadTeacherWorkspace(fallbackProfile(teacher));
      const classes = Array.isArray(workspace?.classes) ? workspace.classes : [];
      app.setProfile(workspace.profile);
      app.setClasses(classes);
      app.setFiles(Array.isArray(workspace?.files) ? workspace.files : []);
      app.school?.replaceState?.(workspace.school ?? createEmptySchool());
      app.setActiveClassId(classes[0]?.id ?? '');
    } catch {
      // The teacher stays signed in with an empty workspace; a full refresh follows shortly.
      app.setProfile(fallbackProfile(teacher));
      app.setClasses([]);
      app.setFiles([]);
      app.school?.replaceState?.(createEmptySchool());
      app.setActiveClassId('');
      app.notify(ACCOUNT_TEXT.workspaceNotLoaded);
      setTimeout(() => {
        Promise.resolve()
          .then(() => app.refreshRemote({ full: true, force: true }))
          .catch(() => {});
      }, WORKSPACE_RETRY_MS);
    }
  };

  const submit = async (event) => {
    event.preventDefault();
    if (busyRef.current) return;
    setError('');
    const problem = accountSubmitProblem(tab, fields, { online: app.online, numberState });
    if (problem) {
      setError(problem);
      return;
    }
    const showCode = tab !== 'login';
    setBusy(true);
    try {
      const body = accountRequestBody(tab, fields, app.runtime);
      let answer;
      if (tab === 'register') answer = await app.api.registerTeacherAccount(body, registrationKey());
      else if (tab === 'recovery') answer = await app.api.recoverTeacherAccount(body, recoveryKey());
      else answer = await app.api.loginTeacher(body);
      await app.runtime.activateTeacher(answer);
      const teacher = answer?.teacher && typeof answer.teacher === 'object' ? answer.teacher : {};
      if (showCode && mounted.current) {
        setIssued({ code: String(answer?.recoveryCode ?? ''), teacherNumber: String(teacher.teacherNumber ?? '') });
      }
      await loadWorkspace(teacher);
      if (!showCode) app.finishSetup('teacher');
    } catch (failure) {
      if (mounted.current && !isCancelled(failure)) setError(failureMessage(failure, ACCOUNT_TEXT.failed));
    } finally {
      setBusy(false);
    }
  };

  if (issued) {
    return <RecoveryCodePage issued={issued} notify={app.notify} onEnter={() => app.finishSetup('teacher')} />;
  }

  const input = (field) => ({
    value: fields[field],
    disabled: busy,
    onChange: (event) => change(field, event.target.value),
  });
  const notice = app.runtime?.authenticationError;

  return (
    <section className="setup-card teacher-auth">
      <button type="button" className="setup-back" disabled={busy} onClick={() => app.setSetupStep('mode')}>
        <Icon name="arrow-left" size={16} />
        {SETUP_TEXT.back}
      </button>
      <div className="teacher-auth-heading">
        <Icon name="user-round" size={22} className="teacher-auth-icon" />
        <div>
          <h1>{ACCOUNT_TEXT.headings[tab]}</h1>
          <p className="setup-lead">{ACCOUNT_TEXT.lines[tab]}</p>
        </div>
      </div>
      {notice ? (
        <p className="setup-inline-notice">
          <Icon name="info" size={16} />
          {notice}
        </p>
      ) : null}
      <div className="teacher-auth-tabs" role="tablist" aria-label={ACCOUNT_TEXT.tablist}>
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={tab === name ? 'active' : undefined}
            onClick={() => chooseTab(name)}
          >
            {ACCOUNT_TEXT.tabs[name]}
          </button>
        ))}
      </div>
      <form className="setup-form" noValidate onSubmit={submit}>
        <Field label={ACCOUNT_TEXT.teacherNumber}>
          <input
            type="text"
            maxLength={TEACHER_NUMBER_MAX}
            placeholder={ACCOUNT_TEXT.teacherNumberPlaceholder}
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            autoComplete="username"
            {...input('teacherNumber')}
          />
        </Field>
        {tab === 'register' ? (
          <p className={`teacher-number-state ${numberState}`}>{ACCOUNT_TEXT.numberStates[numberState]}</p>
        ) : null}
        {tab === 'login' ? (
          <Field label={ACCOUNT_TEXT.password}>
            <PasswordInput autoComplete="current-password" placeholder={ACCOUNT_TEXT.passwordPlaceholder} {...input('password')} />
          </Field>
        ) : null}
        {tab === 'register' ? (
          <>
            <Field label={ACCOUNT_TEXT.newAccountPassword}>
              <PasswordInput
                autoComplete="new-password"
                placeholder={ACCOUNT_TEXT.newAccountPasswordPlaceholder}
                {...input('password')}
              />
            </Field>
            <Field label={ACCOUNT_TEXT.passwordConfirm}>
              <PasswordInput
                autoComplete="new-password"
                placeholder={ACCOUNT_TEXT.passwordConfirmPlaceholder}
                {...input('passwordConfirm')}
              />
            </Field>
            <Field label={ACCOUNT_TEXT.displayName}>
              <input
                type="text"
                placeholder={ACCOUNT_TEXT.displayNamePlaceholder}
                autoComplete="name"
                {...input('displayName')}
                onChange={(event) => change('displayName', limitCodePoints(event.target.value, TEACHER_NAME_MAX))}
              />
            </Field>
            <SubjectSelect
              value={fields.defaultSubject}
              onChange={(subject) => change('defaultSubject', subject)}
              subjects={app.subjects}
              disabled={busy}
              required
            />
          </>
        ) : null}
        {tab === 'recovery' ? (
          <>
            <Field label={ACCOUNT_TEXT.recoveryCode}>
              <PasswordInput
                autoComplete="off"
                placeholder={ACCOUNT_TEXT.recoveryCodePlaceholder}
                {...input('recoveryCode')}
              />
            </Field>
            <Field label={ACCOUNT_TEXT.newPassword}>
              <PasswordInput
                autoComplete="new-password"
                placeholder={ACCOUNT_TEXT.newAccountPasswordPlaceholder}
                {...input('newPassword')}
              />
            </Field>
            <Field label={ACCOUNT_TEXT.newPasswordConfirm}>
              <PasswordInput
                autoComplete="new-password"
                placeholder={ACCOUNT_TEXT.newPasswordConfirmPlaceholder}
                {...input('newPasswordConfirm')}
              />
            </Field>
          </>
        ) : null}
        {error ? (
          <p className="setup-error" role="alert">
            <Icon name="circle-alert" size={17} />
            {error}
          </p>
        ) : null}
        <Button type="submit" variant="primary" className="setup-primary" disabled={busy}>
          {busy ? ACCOUNT_TEXT.busy : ACCOUNT_TEXT.submits[tab]}
        </Button>
      </form>
    </section>
  );
}
