// Icons: one registry of the lucide-react icons the page may draw, looked up by name. A name outside the
// registry draws a circle rather than failing, so a typo in a screen can never crash the page.
import {
  AppWindow, ArchiveX, ArrowDownToLine, ArrowLeft, ArrowRight, ArrowUpRight, Bell, CalendarDays, Check,
  ChevronRight, Circle, CircleAlert, CircleCheck, CircleHelp, CircleSlash, ClipboardList, Clock3, CloudUpload,
  Code, Copy, Delete, Download, Edit, Ellipsis, ExternalLink, Eye, EyeOff, File, FileCheck2, FilePlus2,
  FileWarning, Focus, Folder, FolderInput, FolderOpen, Ghost, GraduationCap, Grid, Group, HardDrive, History,
  Import, Inbox, Info, KeyRound, LayoutDashboard, LayoutGrid, Library, LibraryBig, Link, List, ListChecks,
  LoaderCircle, LockKeyhole, LogOut, Maximize, Megaphone, MessageSquare, Minimize, Monitor, MonitorCheck,
  MonitorDown, MonitorOff, MonitorX, NotebookPen, Package, PanelsTopLeft, Pause, PawPrint, Pencil, Pin, PinOff,
  Play, Plus, Presentation, Printer, Puzzle, Radio, RefreshCw, RotateCcw, RotateCw, Save, ScanLine, School,
  Search, SearchX, Send, Settings, Settings2, ShieldCheck, Shuffle, Sidebar, SlidersHorizontal, Square, Text,
  Timer, TimerOff, Trash2, TriangleAlert, Unplug, Upload, UserRound, UserRoundCheck, UserRoundMinus,
  UserRoundPlus, UserX, Users, UsersRound, View, Volume2, VolumeX, Wifi, WifiOff, X,
} from 'lucide-react';
import { createElement } from 'react';

/** Icon name (PascalCase) → lucide-react component. `History` and `HistoryIcon` draw the same icon. */
export const ICON_REGISTRY = Object.freeze({
  AppWindow, ArchiveX, ArrowDownToLine, ArrowLeft, ArrowRight, ArrowUpRight, Bell, CalendarDays, Check,
  ChevronRight, Circle, CircleAlert, CircleCheck, CircleHelp, CircleSlash, ClipboardList, Clock3, CloudUpload,
  Code, Copy, Delete, Download, Edit, Ellipsis, ExternalLink, Eye, EyeOff, File, FileCheck2, FilePlus2,
  FileWarning, Focus, Folder, FolderInput, FolderOpen, Ghost, GraduationCap, Grid, Group, HardDrive, History,
  HistoryIcon: History,
  Import, Inbox, Info, KeyRound, LayoutDashboard, LayoutGrid, Library, LibraryBig, Link, List, ListChecks,
  LoaderCircle, LockKeyhole, LogOut, Maximize, Megaphone, MessageSquare, Minimize, Monitor, MonitorCheck,
  MonitorDown, MonitorOff, MonitorX, NotebookPen, Package, PanelsTopLeft, Pause, PawPrint, Pencil, Pin, PinOff,
  Play, Plus, Presentation, Printer, Puzzle, Radio, RefreshCw, RotateCcw, RotateCw, Save, ScanLine, School,
  Search, SearchX, Send, Settings, Settings2, ShieldCheck, Shuffle, Sidebar, SlidersHorizontal, Square, Text,
  Timer, TimerOff, Trash2, TriangleAlert, Unplug, Upload, UserRound, UserRoundCheck, UserRoundMinus,
  UserRoundPlus, UserX, Users, UsersRound, View, Volume2, VolumeX, Wifi, WifiOff, X,
});

function registered(name) {
  return Object.hasOwn(ICON_REGISTRY, name) ? ICON_REGISTRY[name] : null;
}

/** "circle-check" → "CircleCheck", "clock-3" → "Clock3", "settings_2" → "Settings2". */
function pascalName(name) {
  return name
    .split(/[-_ ]/)
    .filter(Boolean)
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join('');
}

/** The component drawn for a name: the name itself, else its PascalCase form, else Circle. */
export function resolveIcon(name) {
  const text = typeof name === 'string' ? name : '';
  return registered(text) ?? registered(pascalName(text)) ?? Circle;
}

export function Icon({ name = 'circle', size = 20, ...rest }) {
  return createElement(resolveIcon(name), { size, strokeWidth: 1.7, 'aria-hidden': 'true', ...rest });
}
