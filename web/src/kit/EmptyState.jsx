import { cx } from './cx.js';
import { Icon } from './Icon.jsx';

export function EmptyState({
  title = '暂时没有课件',
  description = '教师发布后，课件会自动出现在这里。',
  action,
  icon = 'folder-open',
  className = '',
  ...rest
}) {
  return (
    <div {...rest} className={cx('empty-state', className)}>
      <Icon name={icon} size={35} className="empty-state-icon" />
      <h3>{title}</h3>
      <p>{description}</p>
      {action ?? null}
    </div>
  );
}
