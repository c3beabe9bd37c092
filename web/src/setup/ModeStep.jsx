import { Button } from '../kit/Button.jsx';
import { cx } from '../kit/cx.js';
import { Icon } from '../kit/Icon.jsx';
import { SETUP_TEXT } from './texts.js';
import { useStepFocus } from './useStepFocus.js';

function Choice({ icon, title, line, chosen, onChoose }) {
  return (
    <button type="button" className={cx('setup-choice', chosen && 'active')} aria-pressed={chosen} onClick={onChoose}>
      <span className="setup-choice-icon">
        <Icon name={icon} size={24} />
      </span>
      <span className="setup-choice-text">
        <strong>{title}</strong>
        <small>{line}</small>
      </span>
      <span className="setup-choice-check">
        {chosen ? <Icon name="circle-check" size={20} fill="currentColor" stroke="#fff" /> : null}
      </span>
    </button>
  );
}

/** The role choice. With a bound class only the classroom is offered, and continuing makes no request. */
export function ModeStep({ classroom, role, onRole, onContinue, onRecover }) {
  const bound = Boolean(classroom);
  const ref = useStepFocus('.setup-choice[aria-pressed="true"]');
  return (
    <section className="setup-card setup-mode" ref={ref}>
      {bound ? (
        <>
          <h1>{SETUP_TEXT.boundTitle}</h1>
          <p className="setup-lead">{SETUP_TEXT.boundLinePrefix + classroom.name + SETUP_TEXT.boundLineSuffix}</p>
        </>
      ) : (
        <>
          <h1>{SETUP_TEXT.modeTitle}</h1>
          <p className="setup-lead">{SETUP_TEXT.modeLine}</p>
        </>
      )}
      <div className="setup-choices">
        <Choice
          icon="monitor"
          title={SETUP_TEXT.classroomChoice}
          line={
            bound
              ? `${SETUP_TEXT.boundChoicePrefix}${classroom.name} · ${classroom.number}`
              : SETUP_TEXT.classroomChoiceLine
          }
          chosen={bound || role === 'classroom'}
          onChoose={() => onRole('classroom')}
        />
        {bound ? null : (
          <Choice
            icon="user-round"
            title={SETUP_TEXT.teacherChoice}
            line={SETUP_TEXT.teacherChoiceLine}
            chosen={role === 'teacher'}
            onChoose={() => onRole('teacher')}
          />
        )}
      </div>
      <p className="setup-remember">
        <Icon name="check" size={16} />
        {SETUP_TEXT.remembered}
      </p>
      <Button type="button" variant="primary" className="setup-primary" onClick={onContinue}>
        {bound ? SETUP_TEXT.enterBound : SETUP_TEXT.continue}
        <Icon name="arrow-right" size={17} />
      </Button>
      <button type="button" className="setup-link" onClick={onRecover}>
        {SETUP_TEXT.recoverLink}
      </button>
    </section>
  );
}
