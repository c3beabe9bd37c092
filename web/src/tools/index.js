// The tool area's public names.
export { ToolCentreScreen } from './ToolCentreScreen.jsx';
export { FavoriteToolsNav } from './FavoriteToolsNav.jsx';
export { usePlugins } from './usePlugins.js';
export { listenForSignOut } from './registry.js';
