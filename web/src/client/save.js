// Saving a file for the user through a temporary link (the web view hands it to the native save).
import { text } from './values.js';

export const DOWNLOAD_URL_LIFETIME_MS = 1000;

/** Saves `blob` for the user under `name` through a temporary link; the object URL is released a second later. */
export function downloadBlob(name, blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = text(name);
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}

/** Saves `content` for the user as a UTF-8 text file with a byte-order mark. */
export function downloadTextFile(name, content) {
  downloadBlob(name, new Blob([`\uFEFF${text(content)}`], { type: 'text/plain;charset=utf-8' }));
}
