// Printing the class share text in a small window of its own. The window's content is built node by node
// with the text as a text node, so a class name can never become markup there.
import { SETUP_TEXT } from './texts.js';

export const PRINT_WINDOW_FEATURES = 'width=700,height=700';
export const PRINT_STYLE = 'font:20px/2 sans-serif;white-space:pre-wrap;padding:36px';

/** Opens the print window; tells the user when the web view refused to open one. */
export function printClassInfo(text, notify, openWindow = (...args) => window.open(...args)) {
  let popup = null;
  try {
    popup = openWindow('', '_blank', PRINT_WINDOW_FEATURES);
  } catch {
    popup = null;
  }
  if (!popup) {
    notify(SETUP_TEXT.printBlocked);
    return false;
  }
  const doc = popup.document;
  doc.title = SETUP_TEXT.printTitle;
  const pre = doc.createElement('pre');
  pre.setAttribute('style', PRINT_STYLE);
  pre.textContent = text;
  let body = doc.body;
  if (!body) {
    body = doc.createElement('body');
    doc.documentElement.appendChild(body);
  }
  body.replaceChildren(pre);
  // Written: the print window keeps no way back to this page (noopener would give no handle to write to).
  popup.opener = null;
  popup.focus?.();
  popup.print();
  return true;
}
