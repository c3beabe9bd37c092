// The icons the first frame of either role draws (the frame, the view table's entries, the classroom's
// library and incoming-call banner, the teacher's courseware screen and the kit parts they draw), loaded
// with the page's first script. Every other icon comes in iconsMore.js, loaded after the first frame.
export {
  ArchiveX, ArrowDownToLine, ArrowRight, ArrowUpRight, Bell, CalendarDays, Check, ChevronRight, Circle,
  CircleAlert, CircleCheck, CircleHelp, Clock3, Download, Ellipsis, ExternalLink, Eye, FolderOpen,
  GraduationCap, HardDrive, Info, LayoutDashboard, LayoutGrid, LibraryBig, List, LoaderCircle, LockKeyhole,
  Megaphone, MessageSquare, Monitor, PanelsTopLeft, Pause, Plus, Presentation, Puzzle, RefreshCw, RotateCcw,
  RotateCw, ScanLine, School, Search, SearchX, Settings2, ShieldCheck, TriangleAlert, Upload, UserRound, Users,
  UsersRound, Volume2, VolumeX, WifiOff, X,
} from 'lucide-react';
