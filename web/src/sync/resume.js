// The window coming back after a while away: hidden (another window or a locked screen) or without focus.
// No React here.

/**
 * Calls `onReturn()` when the window is visible and focused again after at least `after` ms away, while
 * `isOnline()`. Returns the function that stops watching.
 */
export function watchReturn({ doc, win, now, after, isOnline, onReturn }) {
  let hiddenSince = doc?.hidden ? now() : 0;
  const away = () => {
    if (!hiddenSince) hiddenSince = now();
  };
  const back = () => {
    if (doc?.hidden || !isOnline() || !hiddenSince) return;
    const elapsed = now() - hiddenSince;
    hiddenSince = 0;
    if (elapsed >= after) onReturn();
  };
  const onVisibility = () => (doc.hidden ? away() : back());
  doc?.addEventListener('visibilitychange', onVisibility);
  win?.addEventListener('blur', away);
  win?.addEventListener('focus', back);
  return () => {
    doc?.removeEventListener('visibilitychange', onVisibility);
    win?.removeEventListener('blur', away);
    win?.removeEventListener('focus', back);
  };
}
