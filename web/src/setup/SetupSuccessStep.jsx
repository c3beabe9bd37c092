import { classRecoveryFile, classShareText } from '../client/classFiles.js';
import { copyClassInfo } from '../client/copyClassInfo.js';
import { downloadTextFile } from '../client/save.js';
import { Button, IconButton } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { printClassInfo } from './printClassInfo.js';
import { SETUP_TEXT } from './texts.js';
import { useStepFocus } from './useStepFocus.js';

/** After a create: what the teachers need and what only the administrators keep. After a recover: a line. */
export function SetupSuccessStep({
  classroom,
  recovered,
  showJoin,
  onShowJoin,
  showCode,
  onShowCode,
  notify,
  onEnter,
}) {
  const share = () => copyClassInfo(classShareText(classroom), notify);
  const print = () => printClassInfo(classShareText(classroom), notify);
  const saveRecovery = () => {
    const file = classRecoveryFile(classroom);
    downloadTextFile(file.name, file.text);
    notify(SETUP_TEXT.recoverySaved);
  };
  // After a create the class's information comes first; after a recover only entering is left.
  const ref = useStepFocus(recovered ? '.setup-primary' : '.setup-actions button');
  return (
    <section className="setup-card setup-success" ref={ref}>
      <span className="setup-success-mark">
        <Icon name="check" size={30} />
      </span>
      <h1>{`${classroom.name}，${recovered ? SETUP_TEXT.recoveredTitle : SETUP_TEXT.created}`}</h1>
      <p className="setup-lead">{recovered ? SETUP_TEXT.recoveredLine : SETUP_TEXT.createdLine}</p>
      {recovered ? null : (
        <>
          <div className="setup-share">
            <div className="setup-number">
              <span>
                {SETUP_TEXT.numberLabel}
                <small>{SETUP_TEXT.numberNote}</small>
              </span>
              <strong className="setup-number-value">{classroom.number}</strong>
            </div>
            <div className="setup-secret-row">
              <span>{SETUP_TEXT.joinPasswordLabel}</span>
              <code className="setup-secret" data-testid="join-password">
                {showJoin ? classroom.joinPassword : SETUP_TEXT.passwordMask}
              </code>
              <IconButton
                label={showJoin ? SETUP_TEXT.hideJoinPassword : SETUP_TEXT.showJoinPassword}
                icon={showJoin ? 'eye-off' : 'eye'}
                onClick={() => onShowJoin(!showJoin)}
              />
            </div>
            <div className="setup-actions">
              <Button type="button" icon="copy" onClick={share}>
                {SETUP_TEXT.copyInfo}
              </Button>
              <Button type="button" variant="ghost" icon="printer" onClick={print}>
                {SETUP_TEXT.printInfo}
              </Button>
            </div>
          </div>
          <div className="setup-recovery">
            <h2>
              <Icon name="key-round" size={18} />
              {SETUP_TEXT.recoveryPanel}
            </h2>
            <div className="setup-secret-row">
              <code className="setup-secret" data-testid="recovery-code">
                {showCode ? classroom.recoveryCode : SETUP_TEXT.recoveryMask}
              </code>
              <IconButton
                label={showCode ? SETUP_TEXT.hideRecovery : SETUP_TEXT.showRecovery}
                icon={showCode ? 'eye-off' : 'eye'}
                onClick={() => onShowCode(!showCode)}
              />
            </div>
            <p className="setup-note">
              {SETUP_TEXT.recoveryNote1}
              <br />
              {SETUP_TEXT.recoveryNote2}
            </p>
            <Button type="button" icon="download" onClick={saveRecovery}>
              {SETUP_TEXT.saveRecovery}
            </Button>
          </div>
        </>
      )}
      <Button type="button" variant="primary" className="setup-primary" onClick={onEnter}>
        {SETUP_TEXT.enterLibrary}
        <Icon name="arrow-right" size={17} />
      </Button>
    </section>
  );
}
