// Copying the class information for the teachers, with a saved text file when the clipboard refuses.
import { downloadTextFile } from './save.js';
import { COPY_TEXTS } from './texts.js';

/** Writes `text` to the clipboard; true when it was accepted. A missing clipboard counts as a refusal. */
export async function writeClipboard(text) {
  try {
    const clipboard = globalThis.navigator?.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') return false;
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export async function copyClassInfo(text, notify) {
  if (await writeClipboard(text)) {
    notify(COPY_TEXTS.copied);
    return;
  }
  downloadTextFile(COPY_TEXTS.shareFileName, text);
  notify(COPY_TEXTS.copyFallback);
}
