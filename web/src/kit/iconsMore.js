// The icons no first frame draws, in a chunk of their own: Icon.jsx loads it after the first frame, or as
// soon as one of them is drawn.
export {
  AppWindow, ArrowLeft, CircleSlash, ClipboardList, CloudUpload, Code, Copy, Delete, Edit, EyeOff, File,
  FileCheck2, FilePlus2, FileWarning, Focus, Folder, FolderInput, Ghost, Grid, Group, History, Import, Inbox,
  KeyRound, Library, Link, ListChecks, LogOut, Maximize, Minimize, MonitorCheck, MonitorDown, MonitorOff,
  MonitorX, NotebookPen, Package, PawPrint, Pencil, Pin, PinOff, Play, Printer, Radio, Save, Send, Settings,
  Shuffle, Sidebar, SlidersHorizontal, Square, Text, Timer, TimerOff, Trash2, Unplug, UserRoundCheck,
  UserRoundMinus, UserRoundPlus, UserX, View, Wifi,
} from 'lucide-react';
// `HistoryIcon` draws the same icon as `History`.
export { History as HistoryIcon } from 'lucide-react';
