// The first-run setup: the role choice, creating or recovering a class, and the teacher account form.
// All of its state, the two idempotency keys and the classroom's secrets included, lives in memory only
// and ends with the setup.
import { useState } from 'react';

import { DEFAULT_CACHE_LIMIT_GB } from '../client/cacheLimit.js';
import { failureMessage } from '../client/errors.js';
import { mapClassInfo } from '../client/records.js';
import { useActions, useServices, useSession, useWorkspace } from '../frame/context.js';
import { useAction } from '../kit/useAction.js';
import { useFormKey } from '../kit/useFormKey.js';
import { CreateClassStep } from './CreateClassStep.jsx';
import { ModeStep } from './ModeStep.jsx';
import { RecoverClassDialog } from './RecoverClassDialog.jsx';
import {
  classroomDeviceId,
  CREATE_KEY_FIELDS,
  createFormErrors,
  createRequestBody,
  EMPTY_CREATE_ERRORS,
  EMPTY_CREATE_FORM,
  hasErrors,
  recoverRequestBody,
} from './rules.js';
import { SetupShell } from './SetupShell.jsx';
import { SetupSuccessStep } from './SetupSuccessStep.jsx';
import { TeacherAccountForm } from './TeacherAccountForm.jsx';
import { SETUP_TEXT } from './texts.js';

const EMPTY_RECOVER_FORM = Object.freeze({ number: '', code: '', password: '' });

export function SetupWizard() {
  const { api, runtime } = useServices();
  const actions = useActions();
  const { setupStep, online } = useSession();
  const classroom = useWorkspace((workspace) => workspace.classroom);
  const step = setupStep || 'mode';
  const bound = Boolean(classroom);

  const [role, setRole] = useState('classroom');
  const [form, setForm] = useState(EMPTY_CREATE_FORM);
  const [errors, setErrors] = useState(EMPTY_CREATE_ERRORS);
  const [agreed, setAgreed] = useState(false);
  const [recoverForm, setRecoverForm] = useState(EMPTY_RECOVER_FORM);
  const [recoverOpen, setRecoverOpen] = useState(false);
  const [recovered, setRecovered] = useState(false);
  const [showJoin, setShowJoin] = useState(false);
  const [showCode, setShowCode] = useState(false);
  const [createKey, renewCreateKey] = useFormKey();
  const [recoverKey, renewRecoverKey] = useFormKey();

  // The bound class as the page keeps it: the service's record plus the secrets, in memory only.
  const bind = async (serviceClass, secrets) => {
    await runtime.activate('classroom');
    actions.setClassroom({ ...serviceClass, ...secrets, teachers: [], cacheLimit: DEFAULT_CACHE_LIMIT_GB });
    actions.setClasses([mapClassInfo(serviceClass)]);
    actions.setMode('classroom');
  };

  // The create form's general error line is the action's error: a local check's text or the failure's.
  const creation = useAction(
    async () => {
      const answer = await api.createClassroom(createRequestBody(form, classroomDeviceId(runtime)), createKey());
      await bind(answer?.class ?? {}, { joinPassword: form.joinPassword, recoveryCode: answer?.recoveryCode ?? '' });
      actions.setSetupStep('success');
    },
    (failure) => failureMessage(failure, SETUP_TEXT.createFailed),
  );

  const recovery = useAction(
    async () => {
      const answer = await api.recoverClassroom(
        recoverRequestBody(recoverForm, classroomDeviceId(runtime)),
        recoverKey(),
      );
      await bind(answer?.class ?? {}, {});
      return true;
    },
    (failure) => failureMessage(failure, SETUP_TEXT.recoverFailed),
  );

  const continueFromMode = () => {
    if (bound) {
      actions.finishSetup('classroom');
    } else if (role === 'teacher') {
      actions.setMode('teacher');
      actions.setSetupStep('teacher-auth');
    } else {
      actions.setMode('classroom');
      actions.setSetupStep('create');
    }
  };

  const openRecover = () => {
    recovery.reset();
    setRecoverOpen(true);
  };

  const changeCreate = (field, value) => {
    setForm((current) => ({ ...current, [field]: value }));
    setErrors((current) => ({ ...current, [field]: '' }));
    creation.reset();
    if (CREATE_KEY_FIELDS.includes(field)) renewCreateKey();
  };

  const changeAgree = (value) => {
    setAgreed(value);
    creation.reset();
  };

  // A submit while the request runs does nothing; the checks show every problem at once and send nothing.
  const submitCreate = (event) => {
    event.preventDefault();
    if (creation.busy) return;
    if (bound) {
      setErrors(EMPTY_CREATE_ERRORS);
      creation.setError(SETUP_TEXT.alreadyBound);
      return;
    }
    const found = createFormErrors(form, { online, agreed });
    setErrors(found);
    creation.setError(found.general);
    if (!hasErrors(found)) creation.run();
  };

  const changeRecover = (field, value) => {
    setRecoverForm((current) => ({ ...current, [field]: value }));
    recovery.reset();
    renewRecoverKey();
  };

  const submitRecover = async (event) => {
    event.preventDefault();
    if (recovery.busy) return;
    if (!online) {
      recovery.setError(SETUP_TEXT.recoverOffline);
      return;
    }
    if (!(await recovery.run())) return;
    setRecovered(true);
    setRecoverOpen(false);
    actions.setSetupStep('success');
    actions.notify(SETUP_TEXT.recovered);
  };

  let content;
  if (step === 'create') {
    content = (
      <CreateClassStep
        form={form}
        errors={{ ...errors, general: creation.error }}
        agreed={agreed}
        busy={creation.busy}
        bound={bound}
        onChange={changeCreate}
        onAgree={changeAgree}
        onBack={() => actions.setSetupStep('mode')}
        onSubmit={submitCreate}
      />
    );
  } else if (step === 'teacher-auth') {
    content = <TeacherAccountForm />;
  } else if (step === 'success' && bound) {
    content = (
      <SetupSuccessStep
        classroom={classroom}
        recovered={recovered}
        showJoin={showJoin}
        onShowJoin={setShowJoin}
        showCode={showCode}
        onShowCode={setShowCode}
        notify={actions.notify}
        onEnter={() => actions.finishSetup('classroom')}
      />
    );
  } else {
    content = (
      <ModeStep
        classroom={classroom}
        role={role}
        onRole={setRole}
        onContinue={continueFromMode}
        onRecover={openRecover}
      />
    );
  }

  return (
    <SetupShell step={step}>
      {content}
      {recoverOpen ? (
        <RecoverClassDialog
          form={recoverForm}
          error={recovery.error}
          busy={recovery.busy}
          onChange={changeRecover}
          onClose={() => setRecoverOpen(false)}
          onSubmit={submitRecover}
        />
      ) : null}
    </SetupShell>
  );
}
