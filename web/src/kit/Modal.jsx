import { createContext, useContext, useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

import { IconButton } from './Button.jsx';
import { cx } from './cx.js';
import { KIT_TEXT } from './texts.js';
import { useFocusTrap } from './useFocusTrap.js';

// How many dialogs this one is drawn inside (through React, so across portals): the deepest is the topmost.
const ModalLevel = createContext(0);

/**
 * A dialog over a tinted overlay. While open it keeps the keyboard focus inside itself, closes on Escape
 * (which never reaches outer handlers) and on a press on the overlay, and gives the focus back on close.
 * It is drawn into the document body so no ancestor's layout can clip it.
 */
export function Modal({ title, subtitle, onClose, children, wide = false, footer, className = '', ...rest }) {
  // The latest close function, so a parent that re-renders with a new one is honoured.
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });
  const close = () => onCloseRef.current?.();
  const level = useContext(ModalLevel) + 1;
  const { ref: sectionRef, onKeyDown } = useFocusTrap(close);

  const onOverlayMouseDown = (event) => {
    if (event.target === event.currentTarget) close();
  };

  return createPortal(
    <div className="modal-overlay" onMouseDown={onOverlayMouseDown}>
      <section
        {...rest}
        ref={sectionRef}
        className={cx('modal', wide && 'modal-wide', className)}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-modal-level={level}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="modal-header">
          <div className="modal-heading">
            <h2>{title}</h2>
            {subtitle ? <p className="modal-subtitle">{subtitle}</p> : null}
          </div>
          {onClose ? <IconButton label={KIT_TEXT.close} icon="x" className="modal-close" onClick={close} /> : null}
        </header>
        <ModalLevel.Provider value={level}>
          <div className="modal-body">{children}</div>
          {footer ? <footer className="modal-footer">{footer}</footer> : null}
        </ModalLevel.Provider>
      </section>
    </div>,
    document.body,
  );
}
