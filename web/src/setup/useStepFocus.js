import { useEffect, useRef } from 'react';

/**
 * A setup step takes the focus when it appears, onto the control given by `selector` inside the step
 * (the next thing the person acts on), so the focus never falls to the page's body between steps.
 * Returns the ref for the step's element.
 */
export function useStepFocus(selector) {
  const ref = useRef(null);
  useEffect(() => {
    const target = ref.current?.querySelector(selector);
    if (target && typeof target.focus === 'function') target.focus();
  }, [selector]);
  return ref;
}
