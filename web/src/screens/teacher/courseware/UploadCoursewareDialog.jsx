// Uploading a new presentation, or a new version of one, and publishing it to one or more classes.
// The file goes up through the api client's XMLHttpRequest upload with progress and an abort handle;
// closing the drawer in any way aborts an upload that is still running.
import './courseware.css';
import './upload.css';

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

import { DEFAULT_SUBJECT } from '../../../client/defaultSubject.js';
import { failureMessage, isCancelled } from '../../../client/errors.js';
import { todayText } from '../../../client/format.js';
import { isOwnCourseware } from '../../../client/selection.js';
import { list } from '../../../client/values.js';
import { useActions, useAreas, useServices, useSession, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button, IconButton } from '../../../kit/Button.jsx';
import { ConfirmDialog } from '../../../kit/ConfirmDialog.jsx';
import { cx } from '../../../kit/cx.js';
import { DateInput } from '../../../kit/DateInput.jsx';
import { Field } from '../../../kit/Field.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { useFocusTrap } from '../../../kit/useFocusTrap.js';
import { useFormKey } from '../../../kit/useFormKey.js';
import { SubjectSelect } from '../../../subjects/SubjectSelect.jsx';
import { throttledProgress } from './progress.js';
import { refreshClassCourseware } from './reload.js';
import {
  coursewareIdOf,
  fileProblem,
  findSameTitle,
  initialTargets,
  megabytesText,
  titleFromFileName,
  uploadForm,
  uploadProblem,
} from './rules.js';
import { SameTitleDialog } from './SameTitleDialog.jsx';
import { COURSEWARE_TEXT } from './texts.js';

export function UploadCoursewareDialog({ payload, onClose }) {
  const { api } = useServices();
  const { notify, setFiles } = useActions();
  const { online } = useSession();
  const { subjects } = useAreas();
  const classList = useWorkspace((workspace) => workspace.classes);
  const activeClassId = useWorkspace((workspace) => workspace.activeClassId);
  const files = useWorkspace((workspace) => workspace.files);
  const profile = useWorkspace((workspace) => workspace.profile);
  const updateFile = payload && typeof payload === 'object' ? payload : null;
  const classes = list(classList);
  const [file, setFile] = useState(null);
  const [title, setTitle] = useState(updateFile?.title ?? '');
  const [subject, setSubject] = useState(updateFile?.subject || profile?.subject || DEFAULT_SUBJECT);
  const [lessonDate, setLessonDate] = useState(updateFile?.date || todayText());
  const [targets, setTargets] = useState(() => initialTargets(updateFile, classes, activeClassId));
  const [phase, setPhase] = useState('waiting');
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState('');
  const [conflict, setConflict] = useState(null);
  const [updating, setUpdating] = useState(updateFile);
  const [confirmCancel, setConfirmCancel] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [published, setPublished] = useState(null);
  const [uploadKey, renewUploadKey] = useFormKey();
  const abortRef = useRef(null);
  const open = useRef(true);
  const inputRef = useRef(null);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  const uploading = phase === 'uploading';
  // The question to cancel exists only while an upload runs: one that ends meanwhile takes it away.
  if (confirmCancel && !uploading) setConfirmCancel(false);

  // A drawer that goes away aborts its upload.
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      abortRef.current?.abort();
      abortRef.current = null;
    };
  }, []);

  const close = () => {
    open.current = false;
    abortRef.current?.abort();
    abortRef.current = null;
    onCloseRef.current?.();
  };

  const requestClose = () => {
    if (uploading) setConfirmCancel(true);
    else close();
  };
  // Focus into the drawer on open and back where it was on close; Tab stays inside, Escape asks to close.
  const { ref: sectionRef, onKeyDown } = useFocusTrap(requestClose);

  const choose = (chosen) => {
    if (!chosen || uploading) return;
    const problem = fileProblem(chosen);
    if (problem) {
      setError(problem);
      return;
    }
    setFile(chosen);
    renewUploadKey();
    if (!updating) setTitle(titleFromFileName(chosen.name));
    setError('');
    setPhase('waiting');
    setProgress(0);
  };

  const edit = (setter) => (value) => {
    setter(value);
    renewUploadKey();
  };
  const changeTitle = edit(setTitle);
  const changeSubject = edit(setSubject);
  const changeDate = edit(setLessonDate);
  const toggleTarget = (id) => {
    setTargets((current) => (current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id]));
    renewUploadKey();
  };

  const send = async (target) => {
    const sentTargets = [...targets];
    setUpdating(target);
    setConflict(null);
    setError('');
    setProgress(0);
    setPhase('uploading');
    // The pressed button is disabled while uploading; the keyboard stays in the drawer.
    sectionRef.current?.focus();
    const controller = new AbortController();
    abortRef.current = controller;
    const form = uploadForm({ file, title, subject, lessonDate, targets: sentTargets });
    const progressShown = throttledProgress((value) => {
      if (open.current && abortRef.current === controller) setProgress(value);
    });
    const options = {
      signal: controller.signal,
      idempotencyKey: uploadKey(),
      onProgress: progressShown.report,
    };
    try {
      if (target) await api.uploadCoursewareVersion(coursewareIdOf(target), form, options);
      else await api.uploadCourseware(form, options);
    } catch (failure) {
      progressShown.cancel();
      if (abortRef.current === controller) abortRef.current = null;
      if (!open.current || controller.signal.aborted || isCancelled(failure)) return;
      setPhase('failed');
      setError(failureMessage(failure, COURSEWARE_TEXT.uploadFailed));
      return;
    }
    progressShown.cancel();
    if (abortRef.current === controller) abortRef.current = null;
    // The publish has happened: say so at once. A failed reload of the list is left to the next refresh.
    const names = classes.filter((info) => sentTargets.includes(info.id)).map((info) => info.name);
    if (open.current) {
      setProgress(100);
      setPhase('published');
      setPublished({ title: String(title).trim(), count: sentTargets.length, names });
    }
    try {
      await refreshClassCourseware({ api, setFiles }, sentTargets);
      notify(`${COURSEWARE_TEXT.publishedPrefix}${sentTargets.length}${COURSEWARE_TEXT.publishedSuffix}`);
    } catch (failure) {
      const message = failureMessage(failure, '');
      if (message) notify(message);
    }
  };

  const submit = () => {
    if (uploading) return;
    const problem = uploadProblem({ file, title, lessonDate, targets, online });
    if (problem) {
      setError(problem);
      return;
    }
    if (updating) {
      if (!isOwnCourseware(updating, profile)) {
        setError(COURSEWARE_TEXT.notOwn);
        return;
      }
      send(updating);
      return;
    }
    const same = findSameTitle(files, title, targets);
    if (same) setConflict(same);
    else send(null);
  };

  const heading = updating ? COURSEWARE_TEXT.updateTitle : COURSEWARE_TEXT.uploadTitle;

  let body;
  if (phase === 'published' && published) {
    body = (
      <div className="courseware-done">
        <span className="courseware-done-mark">
          <Icon name="check" size={28} />
        </span>
        <strong>{COURSEWARE_TEXT.doneTitle}</strong>
        <span>{`${COURSEWARE_TEXT.donePrefix}${published.count}${COURSEWARE_TEXT.doneSuffix}`}</span>
        <p>
          <strong>{published.title}</strong> {published.names.join(COURSEWARE_TEXT.classSeparator)}
        </p>
        <p className="courseware-small">{COURSEWARE_TEXT.doneNote}</p>
      </div>
    );
  } else {
    // A refused file is reported at the drop zone, where it was chosen; every other problem under the form.
    const refusedFile = error === COURSEWARE_TEXT.wrongType || error === COURSEWARE_TEXT.emptyFile;
    const alert = error ? <Alert>{error}</Alert> : null;
    body = (
      <>
        <div className="upload-step">
          <h3>
            <span className="upload-step-number">01</span>
            {COURSEWARE_TEXT.step1}
            <small>{COURSEWARE_TEXT.step1Hint}</small>
          </h3>
          <input
            ref={inputRef}
            type="file"
            accept=".pptx,.ppt"
            aria-label={COURSEWARE_TEXT.chooseFile}
            className="visually-hidden"
            tabIndex={-1}
            disabled={uploading}
            onChange={(event) => {
              choose(event.target.files?.[0]);
              event.target.value = '';
            }}
          />
          <button
            type="button"
            className={cx('upload-drop', dragging && 'dragging', file && 'chosen')}
            disabled={uploading}
            onClick={() => inputRef.current?.click()}
            onDragOver={(event) => {
              event.preventDefault();
              if (!uploading) setDragging(true);
            }}
            onDragLeave={() => setDragging(false)}
            onDrop={(event) => {
              event.preventDefault();
              setDragging(false);
              if (!uploading) choose(event.dataTransfer?.files?.[0]);
            }}
          >
            {file ? (
              <>
                <Icon name="file-check-2" size={28} />
                <strong>{file.name}</strong>
                <small>{megabytesText(file.size) + COURSEWARE_TEXT.chosenSuffix}</small>
              </>
            ) : (
              <>
                <Icon name="cloud-upload" size={28} />
                <strong>{COURSEWARE_TEXT.dropLine}</strong>
                <small>{COURSEWARE_TEXT.dropHint}</small>
              </>
            )}
          </button>
          {refusedFile ? alert : null}
        </div>
        <div className="upload-step">
          <h3>
            <span className="upload-step-number">02</span>
            {COURSEWARE_TEXT.step2}
          </h3>
          <Field label={COURSEWARE_TEXT.title}>
            <input
              type="text"
              placeholder={COURSEWARE_TEXT.titlePlaceholder}
              value={title}
              disabled={uploading}
              onChange={(event) => changeTitle(event.target.value)}
            />
          </Field>
          <SubjectSelect value={subject} onChange={changeSubject} subjects={subjects} disabled={uploading} />
          <Field label={COURSEWARE_TEXT.lessonDate}>
            <DateInput value={lessonDate} disabled={uploading} onChange={(event) => changeDate(event.target.value)} />
          </Field>
        </div>
        <div className="upload-step">
          <h3>
            <span className="upload-step-number">03</span>
            {COURSEWARE_TEXT.step3}
            <small>{COURSEWARE_TEXT.step3Hint}</small>
          </h3>
          {classes.length === 0 ? (
            <p className="courseware-small">{COURSEWARE_TEXT.noClasses}</p>
          ) : (
            <div className="upload-targets">
              {classes.map((info) => (
                <label key={info.id} className="upload-target">
                  <input
                    type="checkbox"
                    checked={targets.includes(info.id)}
                    disabled={uploading}
                    onChange={() => toggleTarget(info.id)}
                  />
                  <span>
                    <strong>{info.name}</strong>
                    <small>{COURSEWARE_TEXT.targetNumberPrefix + info.number}</small>
                  </span>
                </label>
              ))}
            </div>
          )}
        </div>
        {uploading ? (
          <div className="upload-progress" aria-live="polite">
            <span>
              <Icon name="loader-circle" size={17} className="btn-spinner" />
              {COURSEWARE_TEXT.uploading}
            </span>
            <strong>{`${progress}%`}</strong>
            <progress max={100} value={progress} />
            <small>{COURSEWARE_TEXT.keepOnline}</small>
          </div>
        ) : null}
        {refusedFile ? null : alert}
        <p className="courseware-small">{updating ? COURSEWARE_TEXT.updateNote : COURSEWARE_TEXT.uploadNote}</p>
      </>
    );
  }

  const footer =
    phase === 'published' ? (
      <Button type="button" variant="primary" onClick={close}>
        {COURSEWARE_TEXT.done}
      </Button>
    ) : (
      <>
        <span className="upload-selected">{`${COURSEWARE_TEXT.selectedPrefix}${targets.length}${COURSEWARE_TEXT.selectedSuffix}`}</span>
        <Button type="button" onClick={requestClose}>
          {uploading ? COURSEWARE_TEXT.cancelUpload : COURSEWARE_TEXT.cancel}
        </Button>
        <Button
          type="button"
          variant="primary"
          icon={phase === 'failed' ? 'rotate-ccw' : 'upload'}
          loading={uploading}
          onClick={submit}
        >
          {phase === 'failed' ? COURSEWARE_TEXT.retry : COURSEWARE_TEXT.submit}
        </Button>
      </>
    );

  return createPortal(
    <div
      className="upload-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <section
        ref={sectionRef}
        className="upload-drawer"
        role="dialog"
        aria-modal="true"
        aria-label={heading}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="upload-header">
          <h2>{heading}</h2>
          <IconButton label={COURSEWARE_TEXT.closeUpload} icon="x" onClick={requestClose} />
        </header>
        <div className="upload-body">{body}</div>
        <footer className="upload-footer">{footer}</footer>
      </section>
      {conflict ? (
        <SameTitleDialog
          item={conflict}
          own={isOwnCourseware(conflict, profile)}
          onUpdate={() => send(conflict)}
          onNew={() => send(null)}
          onClose={() => setConflict(null)}
        />
      ) : null}
      {confirmCancel ? (
        <ConfirmDialog
          title={COURSEWARE_TEXT.cancelTitle}
          text={COURSEWARE_TEXT.cancelText}
          confirmLabel={COURSEWARE_TEXT.cancelConfirm}
          onClose={() => setConfirmCancel(false)}
          onConfirm={() => {
            abortRef.current?.abort();
            abortRef.current = null;
            setPhase('waiting');
            setConfirmCancel(false);
            close();
          }}
        />
      ) : null}
    </div>,
    document.body,
  );
}
