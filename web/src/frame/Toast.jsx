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
      <button
        type="button"
        className="icon-button"
        aria-label={FRAME_TEXTS.closeToast}
        title={FRAME_TEXTS.closeToast}
        onClick={() => setToast(null)}
      >
        <Icon name="x" size={16} />
      </button>
    </div>
  );
}
