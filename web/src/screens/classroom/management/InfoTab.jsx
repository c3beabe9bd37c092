// The management tab "info": rename the class, copy its number, change the teacher join password.
import { limitCodePoints } from '../../../client/codePoints.js';
import { copyClassInfo } from '../../../client/copyClassInfo.js';
import { failureMessage } from '../../../client/errors.js';
import { useActions, useServices, useSession } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { ManagementNote, ManagementRow } from './ManagementRow.jsx';
import { classInfoText, MAX_CLASS_NAME } from './rules.js';
import { MANAGEMENT_TEXT } from './texts.js';

export function InfoTab({ classroom, patch, busy, run, adminPassword, nameInput, setNameInput, openDialog }) {
  const { api } = useServices();
  const { online } = useSession();
  const { notify } = useActions();
  const trimmed = nameInput.trim();
  const unchanged = trimmed === '' || trimmed === (classroom.name ?? '');

  function rename(event) {
    event.preventDefault();
    if (trimmed === '') {
      notify(MANAGEMENT_TEXT.nameEmpty);
      return;
    }
    if (!online) {
      notify(MANAGEMENT_TEXT.renameOffline);
      return;
    }
    run(async () => {
      try {
        await api.updateClassroom({ className: trimmed, adminPassword });
        patch({ name: trimmed });
        notify(MANAGEMENT_TEXT.nameSaved);
      } catch (failure) {
        const message = failureMessage(failure, MANAGEMENT_TEXT.dialogFallback);
        if (message) notify(message);
      }
    });
  }

  return (
    <div className="management-tab-body">
      <form className="management-row" onSubmit={rename}>
        <div className="management-row-text">
          <strong>{MANAGEMENT_TEXT.className}</strong>
        </div>
        <div className="management-row-value management-rename">
          <input
            type="text"
            aria-label={MANAGEMENT_TEXT.className}
            value={nameInput}
            disabled={busy}
            onChange={(event) => setNameInput(limitCodePoints(event.target.value, MAX_CLASS_NAME))}
          />
          <Button type="submit" loading={busy} disabled={unchanged}>
            {MANAGEMENT_TEXT.save}
          </Button>
        </div>
      </form>
      <ManagementRow title={MANAGEMENT_TEXT.classNumber} hint={MANAGEMENT_TEXT.classNumberHint}>
        <span className="management-code">{classroom.number}</span>
        <Button
          type="button"
          variant="ghost"
          icon="copy"
          onClick={() => copyClassInfo(classInfoText(classroom), notify)}
        >
          {MANAGEMENT_TEXT.copy}
        </Button>
      </ManagementRow>
      <ManagementRow title={MANAGEMENT_TEXT.joinPassword} hint={MANAGEMENT_TEXT.joinPasswordHint}>
        <span className="management-code">{MANAGEMENT_TEXT.joinPasswordMask}</span>
        <Button type="button" onClick={() => openDialog('join-password')}>
          {MANAGEMENT_TEXT.changePassword}
        </Button>
      </ManagementRow>
      <ManagementRow title={MANAGEMENT_TEXT.device} hint={MANAGEMENT_TEXT.deviceText}>
        <span className="management-bound">
          <Icon name="circle-check" size={16} />
          {MANAGEMENT_TEXT.deviceBound}
        </span>
      </ManagementRow>
      <ManagementNote>{MANAGEMENT_TEXT.infoNote}</ManagementNote>
    </div>
  );
}
