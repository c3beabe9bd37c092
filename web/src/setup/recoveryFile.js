// Saving the teacher's recovery code as a text file.
import { downloadBlob } from '../client/save.js';
import { buildRecoveryCodeText, recoveryCodeFileName } from './rules.js';

export function saveRecoveryCodeFile(code, teacherNumber) {
  // The text already begins with its byte-order mark.
  const blob = new Blob([buildRecoveryCodeText(code, teacherNumber)], { type: 'text/plain;charset=utf-8' });
  downloadBlob(recoveryCodeFileName(teacherNumber), blob);
}
