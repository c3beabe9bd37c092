// The root state's start values, from the session runtime, the page address's query and web storage.
import { DEFAULT_SUBJECT } from '../client/defaultSubject.js';
import { isClassList, isClassroomRecord, isFileList, isMode, isProfileRecord, withoutSecrets } from './persistence.js';
import { homeView, startViewFor } from './views.jsx';

export { homeView };

export const LOCAL_PROFILE = Object.freeze({ id: 'teacher-local', name: '', subject: DEFAULT_SUBJECT });

const firstList = (isList, ...candidates) => candidates.find(isList) ?? [];

/**
 * The teacher whose custom subjects are shown: empty (the list of "local") on the classroom and while
 * no teacher is signed in, which the start profile's placeholder id stands for.
 */
export function subjectsTeacherId(mode, profile) {
  const id = typeof profile?.id === 'string' ? profile.id : '';
  return mode === 'teacher' && id !== LOCAL_PROFILE.id ? id : '';
}

/**
 * runtime: the SessionRuntime; search: the page address's query text; pageLoad: {mode, classroom} read
 * when the page loaded; mounted: {classes, files, profile} read when the root mounts.
 */
export function startState(runtime, { search = '', pageLoad = {}, mounted = {} } = {}) {
  const query = new URLSearchParams(search);
  const mode = isMode(runtime?.mode) ? runtime.mode : isMode(pageLoad.mode) ? pageLoad.mode : 'classroom';
  const view = startViewFor(mode, query.get('view')).id;
  const setupQuery = query.get('screen') === 'setup';
  const authenticated = runtime?.authenticated === true;

  let setupStep = null;
  // A device whose identity could not be read has no role to sign in to: the setup starts over.
  if (setupQuery || runtime?.fatalError !== undefined) setupStep = 'mode';
  else if (!authenticated) setupStep = mode === 'teacher' ? 'teacher-auth' : 'mode';

  const runtimeClassroom = isClassroomRecord(runtime?.classroom) ? runtime.classroom : null;
  const classroom =
    setupQuery || !authenticated ? null : withoutSecrets(runtimeClassroom ?? pageLoad.classroom ?? null);
  const runtimeClasses = isClassList(runtime?.classes) ? runtime.classes : null;

  return {
    mode,
    view,
    setupStep,
    activeTool: null,
    editing: false,
    classroom,
    classes: firstList(isClassList, runtimeClasses, mounted.classes),
    activeClassId: runtimeClasses?.[0]?.id ? String(runtimeClasses[0].id) : '',
    files: firstList(isFileList, runtime?.files, mounted.files),
    profile: [runtime?.profile, mounted.profile].find(isProfileRecord) ?? { ...LOCAL_PROFILE },
    cacheEntries: [],
    modal: null,
  };
}

/**
 * The start values a configured device can draw before its runtime has started, from what the last run
 * stored: null without a stored role, on the setup's address, or without the role's record (the bound
 * classroom, the signed-in teacher's profile), when only the runtime can tell what to show.
 */
export function storedStartState({ search = '', pageLoad = {}, mounted = {} } = {}) {
  const mode = isMode(pageLoad.mode) ? pageLoad.mode : null;
  if (!mode || new URLSearchParams(search).get('screen') === 'setup') return null;
  const record = mode === 'classroom' ? pageLoad.classroom : mounted.profile;
  if (!record) return null;
  // The classes the teacher had, in their stored order, stand for the service's list.
  const stored = { mode, authenticated: true, classes: isClassList(mounted.classes) ? mounted.classes : null };
  return startState(stored, { search, pageLoad, mounted });
}
