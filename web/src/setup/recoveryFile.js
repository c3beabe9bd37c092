// Saving the teacher's recovery code as a text file through a temporary download link.
import { buildRecoveryCodeText, recoveryCodeFileName } from './rules.js';

export const RELEASE_AFTER_MS = 1000;

export function saveRecoveryCodeFile(code, teacherNumber) {
  // The text already begins with its byte-order mark.
  const blob = new Blob([buildRecoveryCodeText(code, teacherNumber)], { type: 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = recoveryCodeFileName(teacherNumber);
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}
