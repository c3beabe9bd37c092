// Icons: one registry of the lucide-react icons the page may draw, looked up by name. A name outside the
// registry draws a circle rather than failing, so a typo in a screen can never crash the page. Each icon
// is imported from its own module, so neither the build nor the tests ever load the whole icon set.
import { createElement } from 'react';
import AppWindow from 'lucide-react/dist/esm/icons/app-window.js';
import ArchiveX from 'lucide-react/dist/esm/icons/archive-x.js';
import ArrowDownToLine from 'lucide-react/dist/esm/icons/arrow-down-to-line.js';
import ArrowLeft from 'lucide-react/dist/esm/icons/arrow-left.js';
import ArrowRight from 'lucide-react/dist/esm/icons/arrow-right.js';
import ArrowUpRight from 'lucide-react/dist/esm/icons/arrow-up-right.js';
import Bell from 'lucide-react/dist/esm/icons/bell.js';
import CalendarDays from 'lucide-react/dist/esm/icons/calendar-days.js';
import Check from 'lucide-react/dist/esm/icons/check.js';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import Circle from 'lucide-react/dist/esm/icons/circle.js';
import CircleAlert from 'lucide-react/dist/esm/icons/circle-alert.js';
import CircleCheck from 'lucide-react/dist/esm/icons/circle-check.js';
import CircleHelp from 'lucide-react/dist/esm/icons/circle-help.js';
import CircleSlash from 'lucide-react/dist/esm/icons/circle-slash.js';
import ClipboardList from 'lucide-react/dist/esm/icons/clipboard-list.js';
import Clock3 from 'lucide-react/dist/esm/icons/clock-3.js';
import CloudUpload from 'lucide-react/dist/esm/icons/cloud-upload.js';
import Code from 'lucide-react/dist/esm/icons/code.js';
import Copy from 'lucide-react/dist/esm/icons/copy.js';
import Delete from 'lucide-react/dist/esm/icons/delete.js';
import Download from 'lucide-react/dist/esm/icons/download.js';
import Edit from 'lucide-react/dist/esm/icons/square-pen.js';
import Ellipsis from 'lucide-react/dist/esm/icons/ellipsis.js';
import ExternalLink from 'lucide-react/dist/esm/icons/external-link.js';
import Eye from 'lucide-react/dist/esm/icons/eye.js';
import EyeOff from 'lucide-react/dist/esm/icons/eye-off.js';
import File from 'lucide-react/dist/esm/icons/file.js';
import FileCheck2 from 'lucide-react/dist/esm/icons/file-check-2.js';
import FilePlus2 from 'lucide-react/dist/esm/icons/file-plus-2.js';
import FileWarning from 'lucide-react/dist/esm/icons/file-warning.js';
import Focus from 'lucide-react/dist/esm/icons/focus.js';
import Folder from 'lucide-react/dist/esm/icons/folder.js';
import FolderInput from 'lucide-react/dist/esm/icons/folder-input.js';
import FolderOpen from 'lucide-react/dist/esm/icons/folder-open.js';
import Ghost from 'lucide-react/dist/esm/icons/ghost.js';
import GraduationCap from 'lucide-react/dist/esm/icons/graduation-cap.js';
import Grid from 'lucide-react/dist/esm/icons/grid-3x3.js';
import Group from 'lucide-react/dist/esm/icons/group.js';
import HardDrive from 'lucide-react/dist/esm/icons/hard-drive.js';
import History from 'lucide-react/dist/esm/icons/history.js';
import Import from 'lucide-react/dist/esm/icons/import.js';
import Inbox from 'lucide-react/dist/esm/icons/inbox.js';
import Info from 'lucide-react/dist/esm/icons/info.js';
import KeyRound from 'lucide-react/dist/esm/icons/key-round.js';
import LayoutDashboard from 'lucide-react/dist/esm/icons/layout-dashboard.js';
import LayoutGrid from 'lucide-react/dist/esm/icons/layout-grid.js';
import Library from 'lucide-react/dist/esm/icons/library.js';
import LibraryBig from 'lucide-react/dist/esm/icons/library-big.js';
import Link from 'lucide-react/dist/esm/icons/link.js';
import List from 'lucide-react/dist/esm/icons/list.js';
import ListChecks from 'lucide-react/dist/esm/icons/list-checks.js';
import LoaderCircle from 'lucide-react/dist/esm/icons/loader-circle.js';
import LockKeyhole from 'lucide-react/dist/esm/icons/lock-keyhole.js';
import LogOut from 'lucide-react/dist/esm/icons/log-out.js';
import Maximize from 'lucide-react/dist/esm/icons/maximize.js';
import Megaphone from 'lucide-react/dist/esm/icons/megaphone.js';
import MessageSquare from 'lucide-react/dist/esm/icons/message-square.js';
import Minimize from 'lucide-react/dist/esm/icons/minimize.js';
import Monitor from 'lucide-react/dist/esm/icons/monitor.js';
import MonitorCheck from 'lucide-react/dist/esm/icons/monitor-check.js';
import MonitorDown from 'lucide-react/dist/esm/icons/monitor-down.js';
import MonitorOff from 'lucide-react/dist/esm/icons/monitor-off.js';
import MonitorX from 'lucide-react/dist/esm/icons/monitor-x.js';
import NotebookPen from 'lucide-react/dist/esm/icons/notebook-pen.js';
import Package from 'lucide-react/dist/esm/icons/package.js';
import PanelsTopLeft from 'lucide-react/dist/esm/icons/panels-top-left.js';
import Pause from 'lucide-react/dist/esm/icons/pause.js';
import PawPrint from 'lucide-react/dist/esm/icons/paw-print.js';
import Pencil from 'lucide-react/dist/esm/icons/pencil.js';
import Pin from 'lucide-react/dist/esm/icons/pin.js';
import PinOff from 'lucide-react/dist/esm/icons/pin-off.js';
import Play from 'lucide-react/dist/esm/icons/play.js';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import Presentation from 'lucide-react/dist/esm/icons/presentation.js';
import Printer from 'lucide-react/dist/esm/icons/printer.js';
import Puzzle from 'lucide-react/dist/esm/icons/puzzle.js';
import Radio from 'lucide-react/dist/esm/icons/radio.js';
import RefreshCw from 'lucide-react/dist/esm/icons/refresh-cw.js';
import RotateCcw from 'lucide-react/dist/esm/icons/rotate-ccw.js';
import RotateCw from 'lucide-react/dist/esm/icons/rotate-cw.js';
import Save from 'lucide-react/dist/esm/icons/save.js';
import ScanLine from 'lucide-react/dist/esm/icons/scan-line.js';
import School from 'lucide-react/dist/esm/icons/school.js';
import Search from 'lucide-react/dist/esm/icons/search.js';
import SearchX from 'lucide-react/dist/esm/icons/search-x.js';
import Send from 'lucide-react/dist/esm/icons/send.js';
import Settings from 'lucide-react/dist/esm/icons/settings.js';
import Settings2 from 'lucide-react/dist/esm/icons/settings-2.js';
import ShieldCheck from 'lucide-react/dist/esm/icons/shield-check.js';
import Shuffle from 'lucide-react/dist/esm/icons/shuffle.js';
import Sidebar from 'lucide-react/dist/esm/icons/panel-left.js';
import SlidersHorizontal from 'lucide-react/dist/esm/icons/sliders-horizontal.js';
import Square from 'lucide-react/dist/esm/icons/square.js';
import Text from 'lucide-react/dist/esm/icons/text.js';
import Timer from 'lucide-react/dist/esm/icons/timer.js';
import TimerOff from 'lucide-react/dist/esm/icons/timer-off.js';
import Trash2 from 'lucide-react/dist/esm/icons/trash-2.js';
import TriangleAlert from 'lucide-react/dist/esm/icons/triangle-alert.js';
import Unplug from 'lucide-react/dist/esm/icons/unplug.js';
import Upload from 'lucide-react/dist/esm/icons/upload.js';
import UserRound from 'lucide-react/dist/esm/icons/user-round.js';
import UserRoundCheck from 'lucide-react/dist/esm/icons/user-round-check.js';
import UserRoundMinus from 'lucide-react/dist/esm/icons/user-round-minus.js';
import UserRoundPlus from 'lucide-react/dist/esm/icons/user-round-plus.js';
import UserX from 'lucide-react/dist/esm/icons/user-x.js';
import Users from 'lucide-react/dist/esm/icons/users.js';
import UsersRound from 'lucide-react/dist/esm/icons/users-round.js';
import View from 'lucide-react/dist/esm/icons/view.js';
import Volume2 from 'lucide-react/dist/esm/icons/volume-2.js';
import VolumeX from 'lucide-react/dist/esm/icons/volume-x.js';
import Wifi from 'lucide-react/dist/esm/icons/wifi.js';
import WifiOff from 'lucide-react/dist/esm/icons/wifi-off.js';
import X from 'lucide-react/dist/esm/icons/x.js';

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
