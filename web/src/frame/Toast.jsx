import { IconButton } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { FRAME_TEXTS } from './texts.js';

/** The one notice at the bottom; drawn anew for every toast key so its fade-in runs again. The root
 *  clears it after its time. */
export function Toast({ toast, setToast }) {
  if (!toast || !toast.message) return null;
  return (
    <div className="toast" role="status" key={toast.key}>
      <Icon name="circle-check" size={20} />
      <span className="toast-message">{toast.message}</span>
      <IconButton label={FRAME_TEXTS.closeToast} icon="x" iconSize={16} onClick={() => setToast(null)} />
    </div>
  );
}
