export { ClassroomLibraryScreen } from './ClassroomLibraryScreen.jsx';
export { CoursewareFileTable } from './CoursewareFileTable.jsx';
export { DownloadTasksScreen } from './DownloadTasksScreen.jsx';
export { OpenCoursewareDialog } from './OpenCoursewareDialog.jsx';
export { canOpenLocally, filterCourseware } from './library.js';
