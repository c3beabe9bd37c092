import { APP_VERSION } from '../client/config.js';
import { Icon } from '../kit/Icon.jsx';
import { SLOTS } from '../root/views.jsx';
import { FRAME_TEXTS, VIEW_LABELS } from './texts.js';
import { UnreadNoticesCount } from './UnreadNoticesCount.jsx';

const GIB = 1024 ** 3;
const DEFAULT_CACHE_LIMIT_GB = 20;
// Views on which choosing another class keeps the view; elsewhere it goes to the class's courseware.
const CLASS_VIEWS = new Set(['teacher', 'students', 'calls', 'tools']);

/** The classroom's storage summary: used space in GB (two decimals), the limit, and the filled share of
 *  the track, never above 100 %. */
export function storageSummary(cacheEntries, cacheLimit) {
  let usedBytes = 0;
  for (const entry of Array.isArray(cacheEntries) ? cacheEntries : []) {
    const size = Number(entry?.sizeBytes);
    if (Number.isFinite(size) && size > 0) usedBytes += size;
  }
  const limit = Number(cacheLimit);
  const limitGb = Number.isFinite(limit) && limit > 0 ? limit : DEFAULT_CACHE_LIMIT_GB;
  const percent = Math.min(100, (usedBytes / (limitGb * GIB)) * 100);
  return { usedText: `${(usedBytes / GIB).toFixed(2)}${FRAME_TEXTS.gigabytes}`, limitGb, percent };
}

function NavItem({ icon, iconSize = 18, label, active, onClick, className = '', children }) {
  return (
    <button
      type="button"
      className={['nav-item', className, active ? 'active' : ''].filter(Boolean).join(' ')}
      aria-current={active ? 'page' : undefined}
      title={label}
      onClick={onClick}
    >
      {typeof icon === 'string' ? <Icon name={icon} size={iconSize} /> : icon}
      <span className="nav-item-label">{label}</span>
      {children}
    </button>
  );
}

function TeacherNav({ app, view, activeTool, setView, setActiveTool, classes, activeClassId, setActiveClassId, showModal }) {
  const labels = VIEW_LABELS.teacher;
  const FavoriteToolsNav = SLOTS.FavoriteToolsNav;
  const list = Array.isArray(classes) ? classes : [];
  const chooseClass = (id) => {
    setActiveClassId(id);
    if (!CLASS_VIEWS.has(view)) setView('teacher');
  };
  return (
    <>
      <NavItem icon="layout-dashboard" label={labels.teacher} active={view === 'teacher'} onClick={() => setView('teacher')} />
      <NavItem icon="users-round" label={labels.students} active={view === 'students'} onClick={() => setView('students')} />
      <NavItem icon="megaphone" label={labels.calls} active={view === 'calls'} onClick={() => setView('calls')} />
      <ToolsEntry label={labels.tools} view={view} activeTool={activeTool} setView={setView} setActiveTool={setActiveTool} />
      {FavoriteToolsNav ? <FavoriteToolsNav app={app} /> : null}
      <div className="nav-label">{`${FRAME_TEXTS.myClasses}${list.length}`}</div>
      {list.map((info) => {
        const selected = info.id === activeClassId && CLASS_VIEWS.has(view);
        return (
          <button
            key={info.id}
            type="button"
            className={['nav-item', 'class-item', selected ? 'selected' : ''].filter(Boolean).join(' ')}
            aria-current={selected ? 'true' : undefined}
            title={info.name}
            onClick={() => chooseClass(info.id)}
          >
            <Icon name="school" size={18} />
            <span className="nav-item-label">{info.name}</span>
            <span className="class-dot" aria-hidden="true" />
          </button>
        );
      })}
      <NavItem icon="plus" label={FRAME_TEXTS.joinClass} active={false} onClick={() => showModal('join')} />
    </>
  );
}

function ToolsEntry({ label, view, activeTool, setView, setActiveTool }) {
  const open = () => {
    setActiveTool(null);
    setView('tools');
  };
  return <NavItem icon="puzzle" label={label} active={view === 'tools' && !activeTool} onClick={open} />;
}

function ClassroomNav({ app, view, activeTool, setView, setActiveTool, classroom, pending }) {
  const labels = VIEW_LABELS.classroom;
  const FavoriteToolsNav = SLOTS.FavoriteToolsNav;
  const calls = app?.school?.state?.calls;
  const pendingCount = Number(pending) || 0;
  return (
    <>
      <NavItem icon="library-big" label={labels.library} active={view === 'library'} onClick={() => setView('library')}>
        <Icon name="chevron-right" size={16} className="nav-arrow" />
      </NavItem>
      <ToolsEntry label={labels.tools} view={view} activeTool={activeTool} setView={setView} setActiveTool={setActiveTool} />
      <NavItem icon="megaphone" label={labels.notices} active={view === 'notices'} onClick={() => setView('notices')}>
        <UnreadNoticesCount calls={calls} classId={classroom?.id ?? ''} />
      </NavItem>
      <NavItem icon="download" label={labels.downloads} active={view === 'downloads'} onClick={() => setView('downloads')}>
        {pendingCount > 0 ? <span className="nav-count">{pendingCount}</span> : null}
      </NavItem>
      {FavoriteToolsNav ? <FavoriteToolsNav app={app} /> : null}
    </>
  );
}

export function Sidebar(props) {
  const { app, mode, profile, view, setView, classroom, cacheEntries, showModal } = props;
  const teacher = mode === 'teacher';
  const settingsActive = view === 'settings' || view === 'management';
  const storage = teacher ? null : storageSummary(cacheEntries, classroom?.cacheLimit);
  const hasUpdate = Boolean(app?.updates?.hasUpdate);
  // The name, " · " and the subject, also when one of them is empty.
  const identityLine = teacher ? `${profile?.name ?? ''} · ${profile?.subject ?? ''}` : FRAME_TEXTS.classroomIdentity;
  return (
    <aside className="sidebar">
      <a className="brand" href={teacher ? '?mode=teacher' : '?mode=classroom'} aria-label={FRAME_TEXTS.home}>
        <span className="brand-logo">
          <Icon name="panels-top-left" size={25} />
        </span>
        <strong className="brand-text">{FRAME_TEXTS.productName}</strong>
      </a>

      <div className="device-identity">
        <Icon name={teacher ? 'user-round' : 'monitor'} size={21} />
        <div className="device-identity-text">
          <span className="device-identity-title">{teacher ? FRAME_TEXTS.teacherTitle : FRAME_TEXTS.classroomTitle}</span>
          <span className="device-identity-sub">{identityLine}</span>
        </div>
        <span className="status-dot" aria-hidden="true" />
      </div>

      <nav className="sidebar-nav" aria-label={FRAME_TEXTS.mainNavigation}>
        {teacher ? <TeacherNav {...props} /> : <ClassroomNav {...props} />}
      </nav>

      <div className="sidebar-bottom">
        {storage ? (
          <div className="storage-summary">
            <div className="storage-head">
              <Icon name="hard-drive" size={16} />
              <span>{FRAME_TEXTS.storage}</span>
            </div>
            <div className="storage-used">{storage.usedText}</div>
            <div className="storage-track" aria-hidden="true">
              <span className="storage-track-fill" style={{ width: `${storage.percent}%` }} />
            </div>
            <div className="storage-limit">{`${FRAME_TEXTS.storageLimit}${storage.limitGb}${FRAME_TEXTS.gigabytes}`}</div>
          </div>
        ) : null}
        {teacher ? (
          <NavItem icon="settings-2" label={VIEW_LABELS.teacher.settings} active={settingsActive} onClick={() => setView('settings')} />
        ) : (
          <NavItem
            icon={
              <span className="settings-icon">
                <Icon name="shield-check" size={18} />
                <Icon name="lock-keyhole" size={10} className="settings-lock" />
              </span>
            }
            label={VIEW_LABELS.classroom.management}
            active={settingsActive}
            onClick={() => setView('management')}
          />
        )}
        <NavItem icon="circle-help" label={FRAME_TEXTS.help} active={false} onClick={() => showModal('help')} />
        <button type="button" className="version-line" title={FRAME_TEXTS.update} onClick={() => showModal('update')}>
          <span className="version-label">{FRAME_TEXTS.update}</span>
          <span className="version-number">{`v${APP_VERSION}`}</span>
          <span className={['version-update-state', hasUpdate ? 'has-update' : ''].filter(Boolean).join(' ')}>
            {hasUpdate ? FRAME_TEXTS.hasUpdate : FRAME_TEXTS.checkUpdate}
          </span>
        </button>
      </div>
    </aside>
  );
}
