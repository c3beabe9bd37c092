// The management tabs' two building blocks: a titled row with its value on the right, and a note line.
import { Icon } from '../../../kit/Icon.jsx';

export function ManagementRow({ title, hint, children, icon }) {
  return (
    <div className="management-row">
      <div className="management-row-text">
        <strong>
          {icon ? <Icon name={icon} size={16} /> : null}
          {title}
        </strong>
        {hint ? <span>{hint}</span> : null}
      </div>
      <div className="management-row-value">{children}</div>
    </div>
  );
}

export function ManagementNote({ icon = 'info', children }) {
  return (
    <p className="management-note">
      <Icon name={icon} size={16} />
      <span>{children}</span>
    </p>
  );
}
