// What the frame shows for each view, dialog type and setup: one table, so each screen has one obvious
// place to be plugged in.
import { SetupWizard } from '../setup/SetupWizard.jsx';
import { TeacherCoursewareScreen } from '../screens/teacher/TeacherCoursewareScreen.jsx';
import { JoinClassDialog } from '../screens/teacher/JoinClassDialog.jsx';
import { UploadCoursewareDialog } from '../screens/teacher/UploadCoursewareDialog.jsx';
import { VersionHistoryDialog } from '../screens/teacher/VersionHistoryDialog.jsx';
import { CallComposerDialog } from '../screens/teacher/calls/CallComposerDialog.jsx';
import { CallLogScreen } from '../screens/teacher/calls/CallLogScreen.jsx';
import { RosterScreen } from '../screens/teacher/roster/RosterScreen.jsx';
import { TeacherSettingsScreen } from '../screens/teacher/settings/TeacherSettingsScreen.jsx';
import { ClassroomManagementScreen } from '../screens/classroom/management/ClassroomManagementScreen.jsx';
import { ClassroomNoticesScreen } from '../screens/classroom/notices/ClassroomNoticesScreen.jsx';
import { IncomingCallBanner } from '../screens/classroom/notices/IncomingCallBanner.jsx';
import { ClassroomLibraryScreen, DownloadTasksScreen, OpenCoursewareDialog } from '../screens/classroom/library/index.js';
import { FavoriteToolsNav, ToolCentreScreen } from '../tools/index.js';
import { UpdateDialog } from '../update/UpdateDialog.jsx';

/** Screens by mode and view; each is rendered as <Screen app={app} />. */
export const SCREENS = {
  teacher: {
    teacher: TeacherCoursewareScreen,
    students: RosterScreen,
    calls: CallLogScreen,
    settings: TeacherSettingsScreen,
    tools: ToolCentreScreen,
  },
  classroom: {
    library: ClassroomLibraryScreen,
    notices: ClassroomNoticesScreen,
    downloads: DownloadTasksScreen,
    management: ClassroomManagementScreen,
    tools: ToolCentreScreen,
  },
};

/** Dialogs by modal type (help and identity belong to the frame itself); rendered as
 *  <Dialog app={app} payload={payload} onClose={close} />. */
export const DIALOGS = {
  call: CallComposerDialog,
  join: JoinClassDialog,
  upload: UploadCoursewareDialog,
  versions: VersionHistoryDialog,
  open: OpenCoursewareDialog,
  update: UpdateDialog,
};

/** The first-run setup and the teacher sign-in, shown alone while a setup step is open; rendered as
 *  <SetupScreen app={app} />. */
export const SETUP = { SetupWizard };

/** Parts of the frame that belong to other areas: the pinned tools in the sidebar (rendered as
 *  <FavoriteToolsNav app={app} />) and the classroom's incoming-call banner (<IncomingCallBanner
 *  app={app} receiver={receiver} />). */
export const SLOTS = { FavoriteToolsNav, IncomingCallBanner };
