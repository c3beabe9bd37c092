import { BYTES_PER_GB } from '../client/byteUnits.js';
import { effectiveCacheLimitGB } from '../client/cacheLimit.js';
import { APP_VERSION } from '../client/config.js';
import { list } from '../client/values.js';
import { cx } from '../kit/cx.js';
import { Icon } from '../kit/Icon.jsx';
import { FRAME_TEXTS } from './texts.js';
import { UnreadNoticesCount } from './UnreadNoticesCount.jsx';

/** The classroom's storage summary: used space in GB (two decimals), the limit, and the filled share of
 *  the track, never above 100 %. */
export function storageSummary(cacheEntries, cacheLimit) {
  let usedBytes = 0;
  for (const entry of list(cacheEntries)) {
    const size = Number(entry?.sizeBytes);
    if (Number.isFinite(size) && size > 0) usedBytes += size;
  }
  const limitGb = effectiveCacheLimitGB(cacheLimit);
  const percent = Math.min(100, (usedBytes / (limitGb * BYTES_PER_GB)) * 100);
  return { usedText: `${(usedBytes / BYTES_PER_GB).toFixed(2)}${FRAME_TEXTS.gigabytes}`, limitGb, percent };
}

function NavItem({ icon, iconSize = 18, label, active, onClick, className = '', children }) {
  return (
    <button
      type="button"
      className={cx('nav-item', className, active && 'active')}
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

/** The entry of one row of the view table. The tool centre's is lit while no tool is open and closes the
 *  open tool; a bottom entry is lit on any view of the bottom block, whichever role's row it is. */
function ViewEntry({ row, current, view, activeTool, setView, setActiveTool, badges }) {
  const open = () => {
    if (row.toolCentre) setActiveTool(null);
    setView(row.id);
  };
  const active =
    row.place === 'bottom' ? current?.place === 'bottom' : view === row.id && !(row.toolCentre && activeTool);
  const icon = row.locked ? (
    <span className="settings-icon">
      <Icon name={row.icon} size={18} />
      <Icon name="lock-keyhole" size={10} className="settings-lock" />
    </span>
  ) : (
    row.icon
  );
  return (
    <NavItem icon={icon} label={row.label} active={active} onClick={open}>
      {row.arrow ? <Icon name="chevron-right" size={16} className="nav-arrow" /> : null}
      {row.badge ? badges[row.badge] : null}
    </NavItem>
  );
}

function ClassList({ current, setView, home, classes, activeClassId, setActiveClassId, showModal }) {
  const joined = list(classes);
  const follows = Boolean(current?.followsClass);
  const chooseClass = (id) => {
    setActiveClassId(id);
    if (!follows) setView(home);
  };
  return (
    <>
      <div className="nav-label">{`${FRAME_TEXTS.myClasses}${joined.length}`}</div>
      {joined.map((info) => {
        const selected = info.id === activeClassId && follows;
        return (
          <button
            key={info.id}
            type="button"
            className={cx('nav-item', 'class-item', selected && 'selected')}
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

/**
 * The sidebar. `views` are the role's rows of the view table (root/views.jsx) in their order, `current`
 * the row of the view shown (another role's, for a view only it has); `FavoriteTools` draws the pinned
 * tools under the entries; `calls` are the school's calls (the unread count), `hasUpdate` lights the
 * version line. The rest are the session and workspace values it shows and the actions it calls.
 */
export function Sidebar(props) {
  const { mode, profile, views, classroom, cacheEntries, showModal, pending, calls, hasUpdate, FavoriteTools } = props;
  const teacher = mode === 'teacher';
  const rows = list(views);
  const storage = teacher ? null : storageSummary(cacheEntries, classroom?.cacheLimit);
  const pendingCount = Number(pending) || 0;
  const badges = {
    unread: <UnreadNoticesCount calls={calls} classId={classroom?.id ?? ''} />,
    pending: pendingCount > 0 ? <span className="nav-count">{pendingCount}</span> : null,
  };
  const entry = (row) => <ViewEntry key={row.id} {...props} row={row} badges={badges} />;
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
          <span className="device-identity-title">
            {teacher ? FRAME_TEXTS.teacherTitle : FRAME_TEXTS.classroomTitle}
          </span>
          <span className="device-identity-sub">{identityLine}</span>
        </div>
        <span className="status-dot" aria-hidden="true" />
      </div>

      <nav className="sidebar-nav" aria-label={FRAME_TEXTS.mainNavigation}>
        {rows.filter((row) => row.place === 'nav').map(entry)}
        {FavoriteTools ? <FavoriteTools /> : null}
        {teacher ? <ClassList {...props} home={rows[0]?.id} /> : null}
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
        {rows.filter((row) => row.place === 'bottom').map(entry)}
        <NavItem icon="circle-help" label={FRAME_TEXTS.help} active={false} onClick={() => showModal('help')} />
        <button type="button" className="version-line" title={FRAME_TEXTS.update} onClick={() => showModal('update')}>
          <span className="version-label">{FRAME_TEXTS.update}</span>
          <span className="version-number">{`v${APP_VERSION}`}</span>
          <span className={cx('version-update-state', hasUpdate && 'has-update')}>
            {hasUpdate ? FRAME_TEXTS.hasUpdate : FRAME_TEXTS.checkUpdate}
          </span>
        </button>
      </div>
    </aside>
  );
}
