// The tool registry kept in web storage under "vq-plugins-v1": its shape, the pure rules that change it
// (installs, favourites, the removal of one teacher's data) and the page-wide store that reads it, writes
// it under the cross-window lock and tells subscribers. This module is the registry's only writer.
import { hasWebLocks, withLockedStore } from '../client/lockedStore.js';
import { SIGNED_OUT_EVENT } from '../client/runtime.js';
import { STORAGE_KEYS } from '../client/storage.js';
import { isPlainObject, list } from '../client/values.js';
import { readGuardedStore } from '../school/state.js';
import { catalogueForMode } from './catalogue.js';
import { TOOL_TEXT } from './texts.js';

export const PLUGIN_STORAGE_KEY = STORAGE_KEYS.plugins;
export const PLUGIN_LOCK_NAME = 'vellora-plugins';
export const MAX_FAVORITES = 4;
export const DEVICE_KEYS = Object.freeze({ teacher: 'teacher-device', classroom: 'classroom-device' });

const own = (record, key) => (isPlainObject(record) && Object.hasOwn(record, key) ? record[key] : undefined);

export function createEmptyRegistry() {
  return { schema: 1, devices: {}, preferences: {}, activities: {} };
}

export function isPluginRegistry(value) {
  return (
    isPlainObject(value) &&
    value.schema === 1 &&
    isPlainObject(value.devices) &&
    isPlainObject(value.preferences) &&
    isPlainObject(value.activities)
  );
}

/** The key of a preference entry: the device key and the teacher's id, or "local" on the classroom. */
export function preferenceKeyFor(deviceKey, teacherId) {
  return `${deviceKey}:${teacherId || 'local'}`;
}

/** The picker keeps one state per class of this device. */
export function classActivityKey(deviceKey, classId) {
  return JSON.stringify([deviceKey, 'classroom', classId]);
}

/** A personal tool keeps one data record per teacher of this device. */
export function teacherActivityKey(deviceKey, teacherId) {
  return JSON.stringify([deviceKey, teacherId]);
}

/** The parsed activity key, or null when it is not a JSON array. */
export function parseActivityKey(key) {
  try {
    const parsed = JSON.parse(key);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** One entry of a keyed map, read only when it is the map's own. */
export const ownEntry = own;

/** A copy of `record` with `key` set; the computed key keeps ids such as "__proto__" plain data. */
export function withEntry(record, key, value) {
  return { ...record, [key]: value };
}

/** A copy of `record` without `key`. */
export function withoutEntry(record, key) {
  return Object.fromEntries(Object.entries(record).filter(([name]) => name !== key));
}

/** A new registry without the preferences and the personal tool data of `teacherId`. */
export function purgeTeacherToolData(registry, teacherId) {
  if (typeof teacherId !== 'string' || teacherId === '') return registry;
  const suffix = `:${teacherId}`;
  const preferences = Object.fromEntries(Object.entries(registry.preferences).filter(([key]) => !key.endsWith(suffix)));
  const activities = Object.fromEntries(
    Object.entries(registry.activities).map(([toolId, entries]) => [
      toolId,
      isPlainObject(entries)
        ? Object.fromEntries(Object.entries(entries).filter(([key]) => parseActivityKey(key)?.[1] !== teacherId))
        : entries,
    ]),
  );
  return { ...registry, preferences, activities };
}

const isInstall = (value) => isPlainObject(value) && typeof value.enabled === 'boolean';

/** The installs of `deviceKey`, restricted to available tools of `role`, keyed by tool id. */
export function installedToolsFor(registry, deviceKey, role) {
  const installs = own(registry?.devices, deviceKey);
  const entries = [];
  for (const tool of catalogueForMode(role)) {
    const install = own(installs, tool.id);
    if (tool.available && isInstall(install)) entries.push([tool.id, install]);
  }
  return Object.fromEntries(entries);
}

/** The favourites list of a preference entry (an empty list when there is none or it is malformed). */
export function favoritesOf(registry, preferenceKey) {
  const favorites = own(own(registry?.preferences, preferenceKey), 'favorites');
  return list(favorites).filter((id) => typeof id === 'string');
}

function withFavorites(registry, preferenceKey, favorites) {
  const entry = own(registry.preferences, preferenceKey);
  return {
    ...registry,
    preferences: withEntry(registry.preferences, preferenceKey, { ...(isPlainObject(entry) ? entry : {}), favorites }),
  };
}

// Unpins a tool for every teacher of one device.
function unpinOnDevice(registry, deviceKey, toolId) {
  const prefix = `${deviceKey}:`;
  const preferences = Object.fromEntries(
    Object.entries(registry.preferences).map(([key, entry]) => {
      if (!key.startsWith(prefix) || !isPlainObject(entry) || !Array.isArray(entry.favorites)) return [key, entry];
      return [key, { ...entry, favorites: entry.favorites.filter((id) => id !== toolId) }];
    }),
  );
  return { ...registry, preferences };
}

/** Installs, uninstalls, enables or disables one tool on one device; returns the new registry or fails. */
export function applyPluginInstall(registry, deviceKey, toolId, operation, version, now) {
  const stored = own(registry.devices, deviceKey);
  const installs = isPlainObject(stored) ? stored : {};
  const existing = isInstall(own(installs, toolId)) ? own(installs, toolId) : undefined;
  const withInstalls = (next) => ({ ...registry, devices: withEntry(registry.devices, deviceKey, next) });
  if (operation === 'install') {
    if (existing !== undefined) throw new Error(TOOL_TEXT.alreadyInstalled);
    return withInstalls(withEntry(installs, toolId, { version, enabled: true, installedAt: now }));
  }
  if (existing === undefined) throw new Error(TOOL_TEXT.notInstalled);
  switch (operation) {
    case 'uninstall':
      return unpinOnDevice(withInstalls(withoutEntry(installs, toolId)), deviceKey, toolId);
    case 'enable':
      return withInstalls(withEntry(installs, toolId, { ...existing, enabled: true }));
    case 'disable':
      return unpinOnDevice(
        withInstalls(withEntry(installs, toolId, { ...existing, enabled: false })),
        deviceKey,
        toolId,
      );
    default:
      throw new Error(TOOL_TEXT.unsupportedOperation);
  }
}

/** Pins an unpinned tool (at most four) or unpins a pinned one. */
export function toggleFavoriteTool(registry, preferenceKey, toolId) {
  const favorites = favoritesOf(registry, preferenceKey);
  if (favorites.includes(toolId)) {
    return withFavorites(
      registry,
      preferenceKey,
      favorites.filter((id) => id !== toolId),
    );
  }
  if (favorites.length >= MAX_FAVORITES) throw new Error(TOOL_TEXT.favoriteLimit);
  return withFavorites(registry, preferenceKey, [...favorites, toolId]);
}

// ---- the store ---------------------------------------------------------------------------------------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Guarded read: nothing stored gives the empty registry; a value that is not JSON or not a registry is
 * set aside under the key + "-corrupt" and removed, and the empty registry is used.
 */
export function readPluginRegistry() {
  return readGuardedStore(PLUGIN_STORAGE_KEY, isPluginRegistry, createEmptyRegistry);
}

let snapshot = null;
const subscribers = new Set();
let watchingStorage = false;

function notify() {
  for (const listener of [...subscribers]) listener();
}

function onStorage(event) {
  if (event.key !== null && event.key !== PLUGIN_STORAGE_KEY) return;
  try {
    snapshot = readPluginRegistry();
  } catch {
    return;
  }
  notify();
}

function watchStorage() {
  if (watchingStorage || typeof window === 'undefined') return;
  window.addEventListener('storage', onStorage);
  watchingStorage = true;
}

/** The page-wide registry snapshot; the same object until the registry changes. */
export function getPluginSnapshot() {
  watchStorage();
  if (snapshot === null) {
    try {
      snapshot = readPluginRegistry();
    } catch {
      snapshot = createEmptyRegistry();
    }
  }
  return snapshot;
}

export function subscribePlugins(listener) {
  watchStorage();
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

/** Reads the stored registry afresh into the snapshot and tells subscribers (a test resets with it). */
export function reloadPluginSnapshot() {
  snapshot = readPluginRegistry();
  notify();
  return snapshot;
}

// The one place that writes the key: the stored text, then the snapshot and its subscribers.
function commitRegistry(next) {
  try {
    const store = storage();
    if (!store) throw new Error('no storage');
    store.setItem(PLUGIN_STORAGE_KEY, JSON.stringify(next));
  } catch {
    throw new Error(TOOL_TEXT.storageFull);
  }
  snapshot = next;
  notify();
  return next;
}

/**
 * Runs `mutation` on the registry read afresh under the exclusive lock, writes the result and makes it the
 * snapshot. A failing mutation writes nothing. Resolves to the new registry.
 */
export async function updatePluginStore(mutation) {
  if (!hasWebLocks()) throw new Error(TOOL_TEXT.noWebLocks);
  return withLockedStore(PLUGIN_LOCK_NAME, PLUGIN_STORAGE_KEY, async () => {
    const current = readPluginRegistry();
    const next = await mutation(current);
    if (!isPluginRegistry(next)) throw new Error(TOOL_TEXT.storageFull);
    return commitRegistry(next);
  });
}

/** Removes the stored tool data of one teacher (sign-out with purge). Never fails. */
export async function purgeStoredTeacherData(teacherId) {
  if (typeof teacherId !== 'string' || teacherId === '') return;
  const purge = (registry) => purgeTeacherToolData(registry, teacherId);
  try {
    if (hasWebLocks()) {
      await updatePluginStore(purge);
    } else {
      // Without the lock the data is still removed: a sign-out must not leave it behind.
      commitRegistry(purge(readPluginRegistry()));
    }
  } catch {
    // Best effort; the sign-out has already happened.
  }
}

/**
 * Listens for the sign-out announcement and purges the signed-out teacher's tool data when asked to.
 * Returns the function that stops listening.
 */
export function listenForSignOut(target = globalThis.window) {
  if (!target?.addEventListener) return () => {};
  const onSignOut = (event) => {
    const detail = event?.detail;
    if (!isPlainObject(detail) || detail.purgeAccountData !== true) return;
    if (typeof detail.teacherId !== 'string' || detail.teacherId === '') return;
    void purgeStoredTeacherData(detail.teacherId);
  };
  target.addEventListener(SIGNED_OUT_EVENT, onSignOut);
  return () => target.removeEventListener(SIGNED_OUT_EVENT, onSignOut);
}
