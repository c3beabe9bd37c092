// Icons: one registry of the lucide-react icons the page may draw, looked up by name. A name outside the
// registry draws a circle rather than failing, so a typo in a screen can never crash the page.
//
// The registry comes in two parts so that the page's first script carries only the icons its first frame
// draws (iconsCore.js); the rest (iconsMore.js) is loaded by preloadIcons() once the first frame is up, or
// at the first draw of one of its icons. Until then such an icon draws an empty svg of its size and class,
// and every Icon waiting for it draws again once the rest is there.
import { Icon as LucideIcon } from 'lucide-react';
import { createElement, useEffect, useSyncExternalStore } from 'react';

// Each module's exports are its icons by name (PascalCase).
import * as CORE_ICONS from './iconsCore.js';

/** Icon name (PascalCase) → lucide-react component: the core icons until the rest has loaded, then every
 *  icon. `History` and `HistoryIcon` draw the same icon. */
export let ICON_REGISTRY = CORE_ICONS;

let complete = false;
let loading = null;
const listeners = new Set();

function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const currentRegistry = () => ICON_REGISTRY;

/** Loads the rest of the registry (one load at a time; a failed one is forgotten, so the next call tries
 *  again) and resolves to the whole registry. */
export function loadAllIcons() {
  if (complete) return Promise.resolve(ICON_REGISTRY);
  loading ??= import('./iconsMore.js').then(
    (more) => {
      ICON_REGISTRY = Object.freeze({ ...CORE_ICONS, ...more });
      complete = true;
      for (const listener of [...listeners]) listener();
      return ICON_REGISTRY;
    },
    (error) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Starts loading the rest of the registry without waiting for it; resolves to whether it is there. A
 *  failed load is tried again at the next draw of an icon that waits for it. */
export function preloadIcons() {
  return loadAllIcons().then(
    () => true,
    () => false,
  );
}

/** Drawn in place of an icon that is not loaded yet: the svg lucide draws, same size and class, empty. */
function IconPlaceholder(props) {
  return createElement(LucideIcon, { ...props, iconNode: [], 'aria-hidden': 'true' });
}

function registered(registry, name) {
  return Object.hasOwn(registry, name) ? registry[name] : null;
}

/** "circle-check" → "CircleCheck", "clock-3" → "Clock3", "settings_2" → "Settings2". */
function pascalName(name) {
  return name
    .split(/[-_ ]/)
    .filter(Boolean)
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join('');
}

function lookUp(registry, name) {
  const text = typeof name === 'string' ? name : '';
  return registered(registry, text) ?? registered(registry, pascalName(text));
}

/** The component drawn now for a name: the name itself, else its PascalCase form; else, while the rest of
 *  the registry is not loaded, the empty placeholder, and once it is, Circle. */
export function resolveIcon(name) {
  return lookUp(ICON_REGISTRY, name) ?? (complete ? CORE_ICONS.Circle : IconPlaceholder);
}

export function Icon({ name = 'circle', size = 20, ...rest }) {
  const registry = useSyncExternalStore(subscribe, currentRegistry, currentRegistry);
  const found = lookUp(registry, name);
  const waiting = !found && registry === CORE_ICONS;
  // Every draw of a waiting icon asks for the rest: one load runs at a time, and one that failed is
  // tried again here rather than in a loop.
  useEffect(() => {
    if (waiting) loadAllIcons().catch(() => {});
  });
  const component = found ?? (waiting ? IconPlaceholder : CORE_ICONS.Circle);
  return createElement(component, { size, strokeWidth: 1.7, 'aria-hidden': 'true', ...rest });
}
