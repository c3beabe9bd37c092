// What the frame shows for each view, dialog type and setup: one table of views (role, name, screen, label,
// icon and how it relates to the active class), so each screen has one obvious place to be plugged in and
// the sidebar, the top bar, the start values and the page titles all read the same rows. Every screen and dialog is its own chunk, fetched the first time it is drawn, so
// each role's first load carries only the frame and its own first screen.
// The screens' style sheets, in the order the page has always cascaded them. The page has one style sheet
// (see vite.config.js); importing them here keeps that order whichever chunk a screen comes in. A new
// screen's sheet belongs in this list too, or it lands after the page's base sheet.
import '../kit/TypedConfirmDialog.css';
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

import { createElement, lazy, Suspense } from 'react';

import { VIEW_LABELS } from './texts.js';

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

/**
 * One row of the view table:
 *  mode, id        the role and the view's name (`view` in the session)
 *  screen          the screen drawn for it (it reads what it shows from the page's contexts)
 *  label, icon     its sidebar entry and page title; `locked` adds the lock to the icon, `arrow` a chevron
 *  place           'nav' (the main list, in table order) or 'bottom' (under the storage summary)
 *  classScoped     works on the active class: the top bar names the class
 *  followsClass    choosing another class in the sidebar keeps the view (elsewhere it goes home) and
 *                  marks the class as chosen
 *  keyedByClass    starts afresh when the active class changes
 *  toolCentre      opening it closes the open tool; a tool shown in it takes the title
 *  notifications   where the top bar's bell leads
 *  badge           the count on its entry: 'unread' notices or 'pending' downloads
 */
function view(row) {
  return Object.freeze({
    place: 'nav',
    classScoped: false,
    followsClass: false,
    keyedByClass: false,
    toolCentre: false,
    notifications: false,
    badge: null,
    locked: false,
    arrow: false,
    ...row,
    label: VIEW_LABELS[row.mode][row.id],
  });
}

/** Every view of both roles; each role's first row is its home view. */
export const VIEWS = Object.freeze([
  view({
    mode: 'teacher',
    id: 'teacher',
    screen: part(() => import('../screens/teacher/courseware/TeacherCoursewareScreen.jsx'), 'TeacherCoursewareScreen'),
    icon: 'layout-dashboard',
    classScoped: true,
    followsClass: true,
  }),
  view({
    mode: 'teacher',
    id: 'students',
    screen: part(() => import('../screens/teacher/roster/RosterScreen.jsx'), 'RosterScreen'),
    icon: 'users-round',
    classScoped: true,
    followsClass: true,
    keyedByClass: true,
  }),
  view({
    mode: 'teacher',
    id: 'calls',
    screen: part(() => import('../screens/teacher/calls/CallLogScreen.jsx'), 'CallLogScreen'),
    icon: 'megaphone',
    classScoped: true,
    followsClass: true,
    keyedByClass: true,
    notifications: true,
  }),
  view({
    mode: 'teacher',
    id: 'tools',
    screen: ToolCentreScreen,
    icon: 'puzzle',
    followsClass: true,
    toolCentre: true,
  }),
  view({
    mode: 'teacher',
    id: 'settings',
    screen: part(() => import('../screens/teacher/settings/TeacherSettingsScreen.jsx'), 'TeacherSettingsScreen'),
    icon: 'settings-2',
    place: 'bottom',
  }),
  view({
    mode: 'classroom',
    id: 'library',
    screen: part(libraryModule, 'ClassroomLibraryScreen'),
    icon: 'library-big',
    arrow: true,
  }),
  view({ mode: 'classroom', id: 'tools', screen: ToolCentreScreen, icon: 'puzzle', toolCentre: true }),
  view({
    mode: 'classroom',
    id: 'notices',
    screen: part(() => import('../screens/classroom/notices/ClassroomNoticesScreen.jsx'), 'ClassroomNoticesScreen'),
    icon: 'megaphone',
    notifications: true,
    badge: 'unread',
  }),
  view({
    mode: 'classroom',
    id: 'downloads',
    screen: part(libraryModule, 'DownloadTasksScreen'),
    icon: 'download',
    badge: 'pending',
  }),
  view({
    mode: 'classroom',
    id: 'management',
    screen: part(
      () => import('../screens/classroom/management/ClassroomManagementScreen.jsx'),
      'ClassroomManagementScreen',
    ),
    icon: 'shield-check',
    locked: true,
    place: 'bottom',
  }),
]);

/** Dialogs by modal type (help and identity belong to the frame itself); rendered as
 *  <Dialog payload={payload} onClose={close} />. */
export const DIALOGS = {
  call: part(() => import('../screens/teacher/calls/CallComposerDialog.jsx'), 'CallComposerDialog'),
  join: part(() => import('../screens/teacher/courseware/JoinClassDialog.jsx'), 'JoinClassDialog'),
  upload: part(() => import('../screens/teacher/courseware/UploadCoursewareDialog.jsx'), 'UploadCoursewareDialog'),
  versions: part(() => import('../screens/teacher/courseware/VersionHistoryDialog.jsx'), 'VersionHistoryDialog'),
  open: part(libraryModule, 'OpenCoursewareDialog'),
  update: part(() => import('../update/UpdateDialog.jsx'), 'UpdateDialog'),
};

/** The frame's own dialogs, seldom opened: the help, the identity and the notice for a dialog type that
 *  has no dialog; each rendered as <Dialog onClose={close} />. */
export const FRAME_DIALOGS = {
  help: part(() => import('../frame/HelpDialog.jsx'), 'HelpDialog'),
  identity: part(() => import('../frame/IdentityDialog.jsx'), 'IdentityDialog'),
  unavailable: part(() => import('../frame/DialogUnavailable.jsx'), 'DialogUnavailable'),
};

/** The first-run setup and the teacher sign-in, shown alone while a setup step is open. */
export const SETUP = { SetupWizard: part(() => import('../setup/SetupWizard.jsx'), 'SetupWizard') };

/** Parts of the frame that belong to other areas, drawn without props: the pinned tools in the sidebar
 *  and the classroom's incoming-call banner. */
export const SLOTS = {
  FavoriteToolsNav: part(() => import('../tools/FavoriteToolsNav.jsx'), 'FavoriteToolsNav'),
  IncomingCallBanner: part(() => import('../screens/classroom/notices/IncomingCallBanner.jsx'), 'IncomingCallBanner'),
};

/**
 * The look-ups of a view table (`VIEWS`, or a test's own rows):
 *  viewsOf(mode)       the rows of a role, in table order (none for an unknown role)
 *  homeView(mode)      the first view of a role: the classroom's for anything but the teacher
 *  viewFor(mode, id)   the row of a view: the role's own, else the other role's of that name (the view
 *                      decides, not the role); null for a view no role has
 *  screenFor(mode, id) the screen drawn for a view: its row's, or the teacher's home screen for a view
 *                      no role has
 */
export function viewTable(rows) {
  const viewsOf = (mode) => rows.filter((row) => row.mode === mode);
  const roleOf = (mode) => (mode === 'teacher' ? 'teacher' : 'classroom');
  const viewFor = (mode, id) =>
    rows.find((row) => row.mode === mode && row.id === id) ?? rows.find((row) => row.id === id) ?? null;
  return {
    viewsOf,
    homeView: (mode) => viewsOf(roleOf(mode))[0].id,
    viewFor,
    screenFor: (mode, id) => (viewFor(mode, id) ?? viewsOf('teacher')[0]).screen,
    /** The role's row of a view, else the role's home row (what a start draws first). */
    startViewFor: (mode, id) => {
      const own = viewsOf(roleOf(mode));
      return own.find((row) => row.id === id) ?? own[0];
    },
  };
}

export const { viewsOf, homeView, viewFor, screenFor, startViewFor } = viewTable(VIEWS);

/** Starts loading the screen the first frame of a start will draw: the setup, or the role's home screen.
 *  Resolves once it has loaded; a load that fails rejects and is tried again when drawn. */
export function preloadFirstScreen({ mode, view: id, setupStep }) {
  return (setupStep ? SETUP.SetupWizard : startViewFor(mode, id).screen).preload();
}

/** Starts loading the parts of the frame that other areas fill in (the pinned tools, the classroom's
 *  incoming-call banner); a load that fails is tried again when drawn. */
export function preloadFrameParts(mode) {
  const parts = mode === 'classroom' ? [SLOTS.FavoriteToolsNav, SLOTS.IncomingCallBanner] : [SLOTS.FavoriteToolsNav];
  for (const lazy of parts) lazy.preload().catch(() => {});
}

/** Loads every part of the tables (tests that draw the whole frame at once start from it). */
export async function preloadAllParts() {
  const parts = new Set(
    [VIEWS.map((row) => row.screen), DIALOGS, FRAME_DIALOGS, SETUP, SLOTS].flatMap((table) => Object.values(table)),
  );
  await Promise.all([...parts].map((lazy) => lazy.preload()));
}
