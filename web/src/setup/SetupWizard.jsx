// The first-run setup: the role choice, creating or recovering a class, and the teacher account form.
// All of its state, the two idempotency keys and the classroom's secrets included, lives in memory only
// and ends with the setup.
import { useState } from 'react';
import { failureMessage, isCancelled } from '../client/errors.js';
import { mapClassInfo } from '../client/records.js';
import { CreateClassStep } from './CreateClassStep.jsx';
import { ModeStep } from './ModeStep.jsx';
import { RecoverClassDialog } from './RecoverClassDialog.jsx';
import {
  CREATE_KEY_FIELDS,
  EMPTY_CREATE_ERRORS,
  EMPTY_CREATE_FORM,
  classroomDeviceId,
  createFormErrors,
  createRequestBody,
  hasErrors,
  recoverRequestBody,
} from './rules.js';
import { SetupShell } from './SetupShell.jsx';
import { SetupSuccessStep } from './SetupSuccessStep.jsx';
import { TeacherAccountForm } from './TeacherAccountForm.jsx';
import { SETUP_TEXT } from './texts.js';
import { useBusy } from './useBusy.js';
import { useFormKey } from '../kit/useFormKey.js';

const EMPTY_RECOVER_FORM = Object.freeze({ number: '', code: '', password: '' });
const DEFAULT_CACHE_LIMIT_GB = 20;

export function SetupWizard({ app }) {
  const step = app.setupStep || 'mode';
  const bound = Boolean(app.classroom);

  const [role, setRole] = useState('classroom');
  const [form, setForm] = useState(EMPTY_CREATE_FORM);
  const [errors, setErrors] = useState(EMPTY_CREATE_ERRORS);
  const [agreed, setAgreed] = useState(false);
  const [recoverForm, setRecoverForm] = useState(EMPTY_RECOVER_FORM);
  const [recoverError, setRecoverError] = useState('');
  const [recoverOpen, setRecoverOpen] = useState(false);
  const [recovered, setRecovered] = useState(false);
  const [showJoin, setShowJoin] = useState(false);
  const [showCode, setShowCode] = useState(false);
  const { busy, busyRef, setBusy, mounted } = useBusy();
  const [createKey, renewCreateKey] = useFormKey();
  const [recoverKey, renewRecoverKey] = useFormKey();

  // The bound class as the page keeps it: the service's record plus the secrets, in memory only.
  const bind = async (serviceClass, secrets) => {
    await app.runtime.activate('classroom');
    app.setClassroom({ ...serviceClass, ...secrets, teachers: [], cacheLimit: DEFAULT_CACHE_LIMIT_GB });
    app.setClasses([mapClassInfo(serviceClass)]);
    app.setMode('classroom');
  };

  const continueFromMode = () => {
    if (bound) {
      app.finishSetup('classroom');
    } else if (role === 'teacher') {
      app.setMode('teacher');
      app.setSetupStep('teacher-auth');
    } else {
      app.setMode('classroom');
      app.setSetupStep('create');
    }
  };

  const openRecover = () => {
    setRecoverError('');
    setRecoverOpen(true);
  };

  const changeCreate = (field, value) => {
    setForm((current) => ({ ...current, [field]: value }));
    setErrors((current) => ({ ...current, [field]: '', general: '' }));
    if (CREATE_KEY_FIELDS.includes(field)) renewCreateKey();
  };

  const changeAgree = (value) => {
    setAgreed(value);
    setErrors((current) => ({ ...current, general: '' }));
  };

  const submitCreate = async (event) => {
    event.preventDefault();
    if (busyRef.current) return;
    if (bound) {
      setErrors({ ...EMPTY_CREATE_ERRORS, general: SETUP_TEXT.alreadyBound });
      return;
    }
    const found = createFormErrors(form, { online: app.online, agreed });
    setErrors(found);
    if (hasErrors(found)) return;
    setBusy(true);
    try {
      const answer = await app.api.createClassroom(createRequestBody(form, classroomDeviceId(app.runtime)), createKey());
      await bind(answer?.class ?? {}, { joinPassword: form.joinPassword, recoveryCode: answer?.recoveryCode ?? '' });
      app.setSetupStep('success');
    } catch (failure) {
      if (mounted.current && !isCancelled(failure)) {
        setErrors({ ...EMPTY_CREATE_ERRORS, general: failureMessage(failure, SETUP_TEXT.createFailed) });
      }
    } finally {
      setBusy(false);
    }
  };

  const changeRecover = (field, value) => {
    setRecoverForm((current) => ({ ...current, [field]: value }));
    setRecoverError('');
    renewRecoverKey();
  };

  const submitRecover = async (event) => {
    event.preventDefault();
    if (busyRef.current) return;
    if (!app.online) {
      setRecoverError(SETUP_TEXT.recoverOffline);
      return;
    }
    setBusy(true);
    setRecoverError('');
    try {
      const answer = await app.api.recoverClassroom(
        recoverRequestBody(recoverForm, classroomDeviceId(app.runtime)),
        recoverKey(),
      );
      await bind(answer?.class ?? {}, {});
      if (mounted.current) {
        setRecovered(true);
        setRecoverOpen(false);
      }
      app.setSetupStep('success');
      app.notify(SETUP_TEXT.recovered);
    } catch (failure) {
      if (mounted.current && !isCancelled(failure)) {
        setRecoverError(failureMessage(failure, SETUP_TEXT.recoverFailed));
      }
    } finally {
      setBusy(false);
    }
  };

  let content;
  if (step === 'create') {
    content = (
      <CreateClassStep
        form={form}
        errors={errors}
        agreed={agreed}
        busy={busy}
        bound={bound}
        onChange={changeCreate}
        onAgree={changeAgree}
        onBack={() => app.setSetupStep('mode')}
        onSubmit={submitCreate}
      />
    );
  } else if (step === 'teacher-auth') {
    content = <TeacherAccountForm app={app} />;
  } else if (step === 'success' && bound) {
    content = (
      <SetupSuccessStep
        classroom={app.classroom}
        recovered={recovered}
        showJoin={showJoin}
        onShowJoin={setShowJoin}
        showCode={showCode}
        onShowCode={setShowCode}
        notify={app.notify}
        onEnter={() => app.finishSetup('classroom')}
      />
    );
  } else {
    content = (
      <ModeStep
        classroom={app.classroom}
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
          error={recoverError}
          busy={busy}
          onChange={changeRecover}
          onClose={() => setRecoverOpen(false)}
          onSubmit={submitRecover}
        />
      ) : null}
    </SetupShell>
  );
}
