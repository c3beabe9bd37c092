// The teacher account form: sign-in, registration and recovery, and once after a registration or a
// recovery the page with the new account recovery code. The code and the answer's access token never
// reach web storage: the token goes only to the session runtime, the code lives in this component.
import { useCallback, useEffect, useState } from 'react';

import { limitCodePoints } from '../client/codePoints.js';
import { writeClipboard } from '../client/copyClassInfo.js';
import { failureMessage } from '../client/errors.js';
import { createEmptySchool } from '../client/records.js';
import { list } from '../client/values.js';
import { useActions, useAreas, useServices, useSession } from '../frame/context.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { PasswordInput } from '../kit/PasswordInput.jsx';
import { SecretPanel } from '../kit/SecretPanel.jsx';
import { TabStrip } from '../kit/TabStrip.jsx';
import { useAction } from '../kit/useAction.js';
import { useFormKey } from '../kit/useFormKey.js';
import { SubjectSelect } from '../subjects/SubjectSelect.jsx';
import { saveRecoveryCodeFile } from './recoveryFile.js';
import {
  accountRequestBody,
  accountSubmitProblem,
  EMPTY_ACCOUNT_FIELDS,
  fallbackProfile,
  immediateNumberState,
  TEACHER_NAME_MAX,
  TEACHER_NUMBER_MAX,
} from './rules.js';
import { ACCOUNT_TEXT, SETUP_TEXT } from './texts.js';
import { useStepFocus } from './useStepFocus.js';

export const NUMBER_CHECK_DELAY_MS = 450;
export const WORKSPACE_RETRY_MS = 1500;
const TABS = ['login', 'register', 'recovery'];

const NO_CHECK = Object.freeze({ number: null, state: 'idle' });

/**
 * Availability of the typed number on the register tab, checked a pause after the last change; a late
 * answer after a change is dropped. An answer holds only for the number it was asked about, and
 * `forget()` (on a change of the number or the tab) drops it, so a number typed again or a return to the
 * tab shows "idle" until the next check starts.
 * Returns [state, forget].
 */
function useNumberState(api, tab, teacherNumber) {
  const [checked, setChecked] = useState(NO_CHECK);
  useEffect(() => {
    if (immediateNumberState(tab, teacherNumber)) return undefined;
    let live = true;
    const timer = setTimeout(async () => {
      setChecked({ number: teacherNumber, state: 'checking' });
      let state = 'idle';
      try {
        const answer = await api.checkTeacherNumber(teacherNumber.trim());
        const available = answer?.available;
        state = available === true ? 'available' : available === false ? 'taken' : 'idle';
      } catch {
        state = 'idle';
      }
      if (live) setChecked({ number: teacherNumber, state });
    }, NUMBER_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api, tab, teacherNumber]);
  const forget = useCallback(() => setChecked(NO_CHECK), []);
  const immediate = immediateNumberState(tab, teacherNumber);
  return [immediate ?? (checked.number === teacherNumber ? checked.state : 'idle'), forget];
}

function RecoveryCodePage({ issued, notify, onEnter }) {
  const [saved, setSaved] = useState(false);
  const save = () => {
    saveRecoveryCodeFile(issued.code, issued.teacherNumber);
    notify(ACCOUNT_TEXT.codeSaved);
  };
  // A refused clipboard saves the file instead; copying never counts as keeping the code.
  const copy = async () => {
    if (await writeClipboard(issued.code)) notify(ACCOUNT_TEXT.codeCopied);
    else save();
    return false;
  };
  const ref = useStepFocus('.secret-panel-actions button');
  return (
    <section className="setup-card teacher-auth recovery-issued" ref={ref}>
      <Icon name="key-round" size={27} className="teacher-auth-icon" />
      <h1>{ACCOUNT_TEXT.issuedTitle}</h1>
      <p className="setup-lead">{ACCOUNT_TEXT.issuedLine}</p>
      <SecretPanel
        onCopy={copy}
        onSave={save}
        saved={saved}
        onSavedChange={setSaved}
        copyLabel={ACCOUNT_TEXT.copyCode}
        saveLabel={ACCOUNT_TEXT.saveCode}
        tickLabel={ACCOUNT_TEXT.savedTick}
        tickClassName="setup-agree"
      >
        <dl className="teacher-recovery-card">
          <dt>{ACCOUNT_TEXT.issuedNumber}</dt>
          <dd>{issued.teacherNumber}</dd>
          <dt>{ACCOUNT_TEXT.issuedCode}</dt>
          <dd>
            <code>{issued.code}</code>
          </dd>
        </dl>
      </SecretPanel>
      <Button type="button" variant="primary" className="setup-primary" disabled={!saved} onClick={onEnter}>
        {ACCOUNT_TEXT.enterWorkspace}
        <Icon name="arrow-right" size={17} />
      </Button>
    </section>
  );
}

const REGISTRATION_FIELDS = new Set(['teacherNumber', 'password', 'displayName', 'defaultSubject']);
const RECOVERY_FIELDS = new Set(['teacherNumber', 'recoveryCode', 'newPassword']);

export function TeacherAccountForm() {
  const { api, runtime } = useServices();
  const actions = useActions();
  const { online } = useSession();
  const { school, subjects } = useAreas();
  const [tab, setTab] = useState('login');
  const [fields, setFields] = useState(EMPTY_ACCOUNT_FIELDS);
  const [issued, setIssued] = useState(null);
  const [registrationKey, renewRegistrationKey] = useFormKey();
  const [recoveryKey, renewRecoveryKey] = useFormKey();
  const [numberState, forgetNumberCheck] = useNumberState(api, tab, fields.teacherNumber);
  const stepRef = useStepFocus('form input');

  const loadWorkspace = async (teacher) => {
    try {
      const workspace = await runtime.loadTeacherWorkspace(fallbackProfile(teacher));
      const classes = list(workspace?.classes);
      actions.setProfile(workspace.profile);
      actions.setClasses(classes);
      actions.setFiles(list(workspace?.files));
      school.replaceState(workspace.school ?? createEmptySchool());
      actions.setActiveClassId(classes[0]?.id ?? '');
    } catch {
      // The teacher stays signed in with an empty workspace; a full refresh follows shortly.
      actions.setProfile(fallbackProfile(teacher));
      actions.setClasses([]);
      actions.setFiles([]);
      school.replaceState(createEmptySchool());
      actions.setActiveClassId('');
      actions.notify(ACCOUNT_TEXT.workspaceNotLoaded);
      setTimeout(() => {
        Promise.resolve()
          .then(() => actions.refreshRemote({ full: true, force: true }))
          .catch(() => {});
      }, WORKSPACE_RETRY_MS);
    }
  };

  const submission = useAction(
    async () => {
      const showCode = tab !== 'login';
      const body = accountRequestBody(tab, fields, runtime);
      let answer;
      if (tab === 'register') answer = await api.registerTeacherAccount(body, registrationKey());
      else if (tab === 'recovery') answer = await api.recoverTeacherAccount(body, recoveryKey());
      else answer = await api.loginTeacher(body);
      await runtime.activateTeacher(answer);
      const teacher = answer?.teacher && typeof answer.teacher === 'object' ? answer.teacher : {};
      if (showCode) {
        setIssued({ code: String(answer?.recoveryCode ?? ''), teacherNumber: String(teacher.teacherNumber ?? '') });
      }
      await loadWorkspace(teacher);
      if (!showCode) actions.finishSetup('teacher');
    },
    (failure) => failureMessage(failure, ACCOUNT_TEXT.failed),
  );
  const { busy, error } = submission;

  const change = (field, value) => {
    setFields((current) => ({ ...current, [field]: value }));
    if (field === 'teacherNumber') forgetNumberCheck();
    submission.reset();
    // A key stands for one body: a field either request sends renews its key on whichever tab it is typed.
    if (tab === 'register' || REGISTRATION_FIELDS.has(field)) renewRegistrationKey();
    if (tab === 'recovery' || RECOVERY_FIELDS.has(field)) renewRecoveryKey();
  };

  const chooseTab = (next) => {
    setTab(next);
    forgetNumberCheck();
    submission.reset();
  };

  // The local checks run before the request and send nothing when one fails; a submit while one is
  // running does nothing (the action runs once at a time).
  const submit = (event) => {
    event.preventDefault();
    if (busy) return;
    const problem = accountSubmitProblem(tab, fields, { online, numberState });
    if (problem) {
      submission.setError(problem);
      return;
    }
    submission.run();
  };

  if (issued) {
    return <RecoveryCodePage issued={issued} notify={actions.notify} onEnter={() => actions.finishSetup('teacher')} />;
  }

  const input = (field) => ({
    value: fields[field],
    disabled: busy,
    onChange: (event) => change(field, event.target.value),
  });
  const notice = runtime?.authenticationError;

  return (
    <section className="setup-card teacher-auth" ref={stepRef}>
      <button type="button" className="setup-back" disabled={busy} onClick={() => actions.setSetupStep('mode')}>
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
      <TabStrip
        className="teacher-auth-tabs"
        aria-label={ACCOUNT_TEXT.tablist}
        tabs={TABS}
        selected={tab}
        onSelect={chooseTab}
        label={(name) => ACCOUNT_TEXT.tabs[name]}
      />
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
            <PasswordInput
              autoComplete="current-password"
              placeholder={ACCOUNT_TEXT.passwordPlaceholder}
              {...input('password')}
            />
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
              subjects={subjects}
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
        {error ? <Alert className="setup-error">{error}</Alert> : null}
        <Button type="submit" variant="primary" className="setup-primary" disabled={busy}>
          {busy ? ACCOUNT_TEXT.busy : ACCOUNT_TEXT.submits[tab]}
        </Button>
      </form>
    </section>
  );
}
