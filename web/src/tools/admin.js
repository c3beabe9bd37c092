// The classroom's admin-password check before a tool is installed, changed or cleared. The password is sent
// once and kept nowhere; the teacher computer manages its own tools without a check.
import { TOOL_TEXT } from './texts.js';

/** `mode` is the computer's role, `api` the service client. */
export async function verifyAdminPassword({ mode, api }, password) {
  if (mode !== 'classroom') return;
  if (typeof password !== 'string' || password === '') throw new Error(TOOL_TEXT.adminPasswordWrong);
  await api.verifyClassroomAdmin(password);
}
