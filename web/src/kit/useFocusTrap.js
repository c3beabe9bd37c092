import { useEffect, useLayoutEffect, useRef } from 'react';

// Controls the Tab key moves between inside a dialog, in document order. A visually hidden input (a file
// picker behind a styled button) is reached through its button, not by Tab.
const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"]):not(.visually-hidden)',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex="0"]',
].join(',');

/**
 * Whether `section` is the topmost modal dialog: the one drawn inside the most others (a Modal marks its
 * level), of those the last in the document (opened last).
 */
function isTopmost(section) {
  const modals = [...document.querySelectorAll('[aria-modal="true"]')];
  const level = (modal) => Number(modal.dataset.modalLevel) || 1;
  const top = Math.max(...modals.map(level));
  return modals.filter((modal) => level(modal) === top).at(-1) === section;
}

/**
 * The keyboard of a dialog: the focus goes into the element on open and back where it was on close, Tab and
 * Shift+Tab wrap inside it, and Escape (which never reaches outer handlers) calls `onEscape`. Returns the
 * `ref` for the dialog element (which needs tabIndex -1) and its `onKeyDown`.
 */
export function useFocusTrap(onEscape) {
  const ref = useRef(null);
  // The latest handler, so a parent that re-renders with a new one is honoured.
  const onEscapeRef = useRef(onEscape);
  useLayoutEffect(() => {
    onEscapeRef.current = onEscape;
  });

  useEffect(() => {
    const previous = document.activeElement;
    ref.current?.focus();
    return () => {
      if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
    };
  }, []);

  // A control disabled while it has the focus (the button of a dialog that became busy) drops the focus
  // to the page's body. Keys pressed then belong to the topmost dialog still: Escape closes it, Tab goes
  // back into it.
  useEffect(() => {
    const onStrayKey = (event) => {
      const section = ref.current;
      const target = event.target;
      const stray = target === document.body || target === document.documentElement || target === document;
      if (!section || !stray || !isTopmost(section)) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        onEscapeRef.current?.();
      } else if (event.key === 'Tab') {
        event.preventDefault();
        (section.querySelector(FOCUSABLE) ?? section).focus();
      }
    };
    document.addEventListener('keydown', onStrayKey);
    return () => document.removeEventListener('keydown', onStrayKey);
  }, []);

  const onKeyDown = (event) => {
    const section = ref.current;
    // Keys from a dialog opened inside this one bubble here through React; they are that dialog's.
    if (!section || !section.contains(event.target)) return;
    if (event.key === 'Escape') {
      event.stopPropagation();
      onEscapeRef.current?.();
      return;
    }
    if (event.key !== 'Tab') return;
    const controls = [...section.querySelectorAll(FOCUSABLE)];
    if (controls.length === 0) {
      event.preventDefault();
      return;
    }
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === section)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return { ref, onKeyDown };
}
