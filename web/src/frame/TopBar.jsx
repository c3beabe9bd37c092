import { text } from '../client/values.js';
import { IconButton } from '../kit/Button.jsx';
import { cx } from '../kit/cx.js';
import { Icon } from '../kit/Icon.jsx';
import { FRAME_TEXTS } from './texts.js';

function avatarText(mode, profile) {
  if (mode !== 'teacher') return FRAME_TEXTS.classroomAvatar;
  const [first] = Array.from(text(profile?.name).trim());
  return first ?? FRAME_TEXTS.teacherAvatar;
}

/**
 * The top bar: the role and the page's title (`pageName`; with a tool open, the page as a link back and
 * `toolName`), the class the view works on, the connection chip, the bell (to `notificationsView`) and the
 * identity avatar. The root derives the titles and the bell's view from the view table.
 */
export function TopBar({
  mode,
  profile,
  setActiveTool,
  setView,
  showModal,
  classroom,
  toolName,
  pageName,
  selectedClass,
  lastSync,
  connectionView,
  notificationsView,
}) {
  const teacher = mode === 'teacher';
  const toolOpen = Boolean(toolName);
  return (
    <header className="topbar">
      <div className="breadcrumb">
        <Icon name={teacher ? 'graduation-cap' : 'school'} size={18} />
        <span className="crumb-role">
          {teacher ? FRAME_TEXTS.teacherSide : classroom?.name || FRAME_TEXTS.unboundClass}
        </span>
        {!teacher && classroom ? <span className="crumb-badge">{FRAME_TEXTS.mainDevice}</span> : null}
        <span className="crumb-divider" aria-hidden="true">
          /
        </span>
        {toolOpen ? (
          <>
            <button type="button" className="crumb-link" onClick={() => setActiveTool(null)}>
              {pageName}
            </button>
            <span className="crumb-divider" aria-hidden="true">
              /
            </span>
          </>
        ) : null}
        <h1>{toolOpen ? toolName : pageName}</h1>
        {selectedClass ? (
          <span className="selected-class">
            <span className="selected-class-name" title={selectedClass.name}>
              {selectedClass.name}
            </span>
            <span className="selected-class-number">{`${FRAME_TEXTS.classNumber}${selectedClass.number ?? ''}`}</span>
          </span>
        ) : null}
      </div>
      <div className="topbar-actions">
        <span
          className={cx('connection-chip', connectionView?.className)}
          title={`${FRAME_TEXTS.lastSync}${lastSync ?? ''}`}
        >
          <span className="chip-dot" aria-hidden="true" />
          {connectionView?.text ?? ''}
        </span>
        <span className="topbar-divider" aria-hidden="true" />
        <IconButton
          label={FRAME_TEXTS.notifications}
          icon="bell"
          iconSize={19}
          onClick={() => setView(notificationsView)}
        />
        <button
          type="button"
          className="avatar"
          aria-label={FRAME_TEXTS.identity}
          title={FRAME_TEXTS.identity}
          onClick={() => showModal('identity')}
        >
          {avatarText(mode, profile)}
        </button>
      </div>
    </header>
  );
}
