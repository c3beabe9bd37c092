// The management tab "safety": the recovery code (shown after a fresh password check, saved as a file),
// the migration, the restore check and the reset of the classroom workspace.
import { recoveryCodeFile } from '../../../client/classFiles.js';
import { downloadTextFile } from '../../../client/save.js';
import { useActions } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { ManagementRow } from './ManagementRow.jsx';
import { MANAGEMENT_TEXT } from './texts.js';

export function SafetyTab({ classroom, code, recoveryShown, onHide, openDialog }) {
  const { notify } = useActions();

  function saveRecovery() {
    if (!code) return;
    const file = recoveryCodeFile(classroom, code);
    downloadTextFile(file.name, file.text);
    notify(MANAGEMENT_TEXT.recoverySaved);
  }

  return (
    <div className="management-tab-body">
      <ManagementRow title={MANAGEMENT_TEXT.recoveryTitle} hint={MANAGEMENT_TEXT.recoveryHint}>
        <span className="management-code">{recoveryShown ? code : MANAGEMENT_TEXT.recoveryMask}</span>
        {recoveryShown ? (
          <Button type="button" icon="eye-off" onClick={onHide}>
            {MANAGEMENT_TEXT.hide}
          </Button>
        ) : (
          <Button type="button" icon="eye" onClick={() => openDialog('recovery')}>
            {MANAGEMENT_TEXT.reveal}
          </Button>
        )}
      </ManagementRow>
      {recoveryShown ? (
        <div className="management-row-actions">
          <Button type="button" variant="ghost" icon="download" onClick={saveRecovery}>
            {MANAGEMENT_TEXT.saveRecovery}
          </Button>
        </div>
      ) : null}
      <ManagementRow title={MANAGEMENT_TEXT.migrateTitle} hint={MANAGEMENT_TEXT.migrateHint}>
        <Button type="button" icon="monitor" onClick={() => openDialog('migrate')}>
          {MANAGEMENT_TEXT.migrate}
        </Button>
      </ManagementRow>
      <ManagementRow title={MANAGEMENT_TEXT.restoreTitle} hint={MANAGEMENT_TEXT.restoreHint}>
        <Button type="button" icon="rotate-ccw" onClick={() => openDialog('restore')}>
          {MANAGEMENT_TEXT.restore}
        </Button>
      </ManagementRow>
      <div className="management-danger">
        <div>
          <strong>{MANAGEMENT_TEXT.dangerTitle}</strong>
          <p>
            {MANAGEMENT_TEXT.dangerText1}
            <br />
            {MANAGEMENT_TEXT.dangerText2}
          </p>
        </div>
        <Button type="button" variant="danger" onClick={() => openDialog('reset')}>
          {MANAGEMENT_TEXT.reset}
        </Button>
      </div>
    </div>
  );
}
