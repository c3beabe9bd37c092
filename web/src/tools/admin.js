// The classroom's admin-password check before a tool is installed, changed or cleared. The password is sent
// once and kept nowhere; the teacher computer manages its own tools without a check.
import { TOOL_TEXT } from './texts.js';

export async function verifyAdminPassword(app, password) {
  if (app?.mode !== 'classroom') return;
  if (typeof password !== 'string' || password === '') throw new Error(TOOL_TEXT.adminPasswordWrong);
  await app.api.verifyClassroomAdmin(password);
}
