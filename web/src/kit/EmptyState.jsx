import { cx } from './cx.js';
import { Icon } from './Icon.jsx';
import { KIT_TEXT } from './texts.js';

export function EmptyState({
  title = KIT_TEXT.emptyTitle,
  description = KIT_TEXT.emptyDescription,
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
