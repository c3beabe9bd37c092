// What the frame shows for each view, dialog type and setup: one table, so each screen has one obvious
// place to be plugged in. Every screen and dialog is its own chunk, fetched the first time it is drawn, so
// each role's first load carries only the frame and its own first screen.
import { createElement, lazy, Suspense } from 'react';
// The screens' style sheets, in the order the page has always cascaded them. The page has one style sheet
// (see vite.config.js); importing them here keeps that order whichever chunk a screen comes in. A new
// screen's sheet belongs in this list too, or it lands after the page's base sheet.
import '../kit/TypedConfirmDialog.css';
import '../kit/ConfirmDialog.css';
import '../subjects/SubjectSelect.css';
import '../school/calls.css';
import '../setup/setup.css';
import '../screens/teacher/courseware/courseware.css';
import '../screens/teacher/calls/calls.css';
import '../screens/teacher/roster/roster.css';
import '../screens/teacher/settings/settings.css';
import '../screens/classroom/management/management.css';
import '../screens/classroom/notices/notices.css';
import '../screens/classroom/library/library.css';
import '../tools/tools.css';
import '../update/update.css';

/**
 * A component drawn from a module loaded on first use. Until then its place stays empty while the one
 * shared load runs (each part has its own <Suspense>, so the frame around it stays); once loaded it draws
 * at once wherever it is drawn next, so a screen opened again never flashes. A failed load reaches the
 * error boundary and is forgotten, so the next draw loads again. `preload()` starts the load without
 * drawing.
 */
export function lazyPart(load, name) {
  let loaded = null;
  let pending = null;
  const preload = () => {
    pending ??= load()
      .then((module) => {
        const component = module?.[name];
        if (typeof component !== 'function') throw new Error(`${name} is not a component`);
        loaded = component;
        return component;
      })
      .catch((error) => {
        pending = null;
        throw error;
      });
    return pending;
  };
  // React.lazy settles at once on a thenable that answers at once, so a part loaded before its first draw
  // never suspends. A lazy that failed stays failed in React, so a new one takes its place.
  const makeLazy = () =>
    lazy(() =>
      loaded
        ? { then: (resolve) => resolve({ default: loaded }) }
        : preload().then(
            (component) => ({ default: component }),
            (error) => {
              current = makeLazy();
              throw error;
            },
          ),
    );
  let current = makeLazy();
  function LazyPart(props) {
    return createElement(Suspense, { fallback: null }, createElement(current, props));
  }
  LazyPart.displayName = `Lazy(${name})`;
  LazyPart.preload = preload;
  return LazyPart;
}

const part = lazyPart;

const ToolCentreScreen = part(() => import('../tools/ToolCentreScreen.jsx'), 'ToolCentreScreen');
const libraryModule = () => import('../screens/classroom/library/index.js');

/** Screens by mode and view; each is rendered as <Screen app={app} />. */
export const SCREENS = {
  teacher: {
    teacher: part(() => import('../screens/teacher/courseware/TeacherCoursewareScreen.jsx'), 'TeacherCoursewareScreen'),
    students: part(() => import('../screens/teacher/roster/RosterScreen.jsx'), 'RosterScreen'),
    calls: part(() => import('../screens/teacher/calls/CallLogScreen.jsx'), 'CallLogScreen'),
    settings: part(() => import('../screens/teacher/settings/TeacherSettingsScreen.jsx'), 'TeacherSettingsScreen'),
    tools: ToolCentreScreen,
  },
  classroom: {
    library: part(libraryModule, 'ClassroomLibraryScreen'),
    notices: part(() => import('../screens/classroom/notices/ClassroomNoticesScreen.jsx'), 'ClassroomNoticesScreen'),
    downloads: part(libraryModule, 'DownloadTasksScreen'),
    management: part(
      () => import('../screens/classroom/management/ClassroomManagementScreen.jsx'),
      'ClassroomManagementScreen',
    ),
    tools: ToolCentreScreen,
  },
};

/** Dialogs by modal type (help and identity belong to the frame itself); rendered as
 *  <Dialog app={app} payload={payload} onClose={close} />. */
export const DIALOGS = {
  call: part(() => import('../screens/teacher/calls/CallComposerDialog.jsx'), 'CallComposerDialog'),
  join: part(() => import('../screens/teacher/courseware/JoinClassDialog.jsx'), 'JoinClassDialog'),
  upload: part(() => import('../screens/teacher/courseware/UploadCoursewareDialog.jsx'), 'UploadCoursewareDialog'),
  versions: part(() => import('../screens/teacher/courseware/VersionHistoryDialog.jsx'), 'VersionHistoryDialog'),
  open: part(libraryModule, 'OpenCoursewareDialog'),
  update: part(() => import('../update/UpdateDialog.jsx'), 'UpdateDialog'),
};

/** The first-run setup and the teacher sign-in, shown alone while a setup step is open; rendered as
 *  <SetupScreen app={app} />. */
export const SETUP = { SetupWizard: part(() => import('../setup/SetupWizard.jsx'), 'SetupWizard') };

/** Parts of the frame that belong to other areas: the pinned tools in the sidebar (rendered as
 *  <FavoriteToolsNav app={app} />) and the classroom's incoming-call banner (<IncomingCallBanner
 *  app={app} receiver={receiver} />). */
export const SLOTS = {
  FavoriteToolsNav: part(() => import('../tools/FavoriteToolsNav.jsx'), 'FavoriteToolsNav'),
  IncomingCallBanner: part(() => import('../screens/classroom/notices/IncomingCallBanner.jsx'), 'IncomingCallBanner'),
};

/** Starts loading what the first frame of a start will draw (the setup, or the role's home screen and
 *  its frame parts) while the page's start goes on; a load that fails is tried again when drawn. */
export function preloadFirstScreen({ mode, view, setupStep }) {
  const parts = [SLOTS.FavoriteToolsNav];
  if (setupStep) parts.push(SETUP.SetupWizard);
  else {
    const table = Object.hasOwn(SCREENS, mode) ? SCREENS[mode] : SCREENS.classroom;
    parts.push(Object.hasOwn(table, view) ? table[view] : Object.values(table)[0]);
    if (mode === 'classroom') parts.push(SLOTS.IncomingCallBanner);
  }
  for (const lazy of parts) lazy.preload().catch(() => {});
}

/** Loads every part of the tables (tests that draw the whole frame at once start from it). */
export async function preloadAllParts() {
  const tables = [...Object.values(SCREENS).flatMap(Object.values), ...Object.values(DIALOGS), ...Object.values(SETUP), ...Object.values(SLOTS)];
  await Promise.all(tables.map((lazy) => lazy.preload()));
}
