// The teacher's sign-out and the interface reset that follows it.
import { DEFAULT_SUBJECT } from '../client/defaultSubject.js';
import { createEmptySchool } from '../client/records.js';

export const SIGNED_OUT_PROFILE = Object.freeze({ id: '', teacherNumber: '', name: '', subject: DEFAULT_SUBJECT });

/**
 * The teacher's sign-out: the runtime signs out first; only when that succeeded is the interface reset
 * to the teacher sign-in. A failure reaches the caller and resets nothing.
 */
export function createLogoutReset({ runtime, workspace, replaceSchool, setMode, setView, setSetupStep }) {
  return async function logoutTeacher(options = {}) {
    await runtime.logoutTeacher(options);
    workspace.reset({ profile: { ...SIGNED_OUT_PROFILE }, classes: [], files: [], activeClassId: '' });
    replaceSchool(createEmptySchool());
    setMode('teacher');
    setView('teacher');
    setSetupStep('teacher-auth');
  };
}
