// The hook through which the tool centre and the tools read and change the registry. Every change runs
// inside the registry's lock on the freshly stored registry; the admin check runs before the lock.
import { useLayoutEffect, useMemo, useRef, useSyncExternalStore } from 'react';

import { newUuid } from '../client/uuid.js';
import { isPlainObject, list, text } from '../client/values.js';
import { verifyAdminPassword } from './admin.js';
import {
  catalogueForMode,
  findTool,
  PICKER_TOOL_ID,
  requireToolForMode,
  toolName,
  validatePluginPackage,
} from './catalogue.js';
import { createPickerState, drawStudents, isPickerState, startNewRound, updatePickerSettings } from './picker.js';
import {
  applyPluginInstall,
  classActivityKey,
  DEVICE_KEYS,
  favoritesOf,
  getPluginSnapshot,
  installedToolsFor,
  ownEntry,
  parseActivityKey,
  preferenceKeyFor,
  subscribePlugins,
  teacherActivityKey,
  toggleFavoriteTool,
  updatePluginStore,
  withEntry,
} from './registry.js';
import { rosterStudentsFor } from './roster.js';
import { applyTeachingChange, createTeachingData, isTeachingData } from './teaching.js';
import { TOOL_TEXT } from './texts.js';

const classEntry = (entry) => ({ id: String(entry.id), name: text(entry.name), number: text(entry.number) });

/**
 * The class a tool works on: the teacher's active class (else the first), or the bound classroom.
 * `inputs`: { mode, classroom, classes, activeClassId }.
 */
export function currentClassFor(inputs) {
  if (inputs?.mode === 'classroom') {
    const bound = inputs.classroom;
    return isPlainObject(bound) && bound.id ? classEntry(bound) : null;
  }
  const classes = list(inputs?.classes).filter(isPlainObject);
  const chosen = classes.find((entry) => entry.id === inputs?.activeClassId) ?? classes[0];
  return chosen ? classEntry(chosen) : null;
}

function contextOf(inputs) {
  const role = inputs?.mode === 'classroom' ? 'classroom' : 'teacher';
  const device = DEVICE_KEYS[role];
  const teacherId = role === 'teacher' ? text(inputs?.profile?.id) : '';
  return { role, device, teacherId, preferenceKey: preferenceKeyFor(device, teacherId) };
}

function activityEntries(registry, toolId) {
  const entries = ownEntry(registry.activities, toolId);
  return isPlainObject(entries) ? entries : {};
}

function withActivity(registry, toolId, key, value) {
  return {
    ...registry,
    activities: withEntry(registry.activities, toolId, withEntry(activityEntries(registry, toolId), key, value)),
  };
}

// Usable: a tool of the role, available, installed and enabled on this device.
function requireUsable(registry, ctx, toolId) {
  const tool = requireToolForMode(toolId, ctx.role);
  const install = ownEntry(installedToolsFor(registry, ctx.device, ctx.role), toolId);
  if (!tool.available || !install?.enabled) throw new Error(TOOL_TEXT.notUsable);
  return tool;
}

/** The stored picker state of a class, or a fresh one. */
export function storedPickerState(registry, device, classId) {
  const stored = ownEntry(activityEntries(registry, PICKER_TOOL_ID), classActivityKey(device, classId));
  return isPickerState(stored) ? stored : createPickerState();
}

/** The stored data of one teacher's personal tool, or the empty data. */
export function storedTeachingData(registry, toolId, device, teacherId) {
  const stored = ownEntry(activityEntries(registry, toolId), teacherActivityKey(device, teacherId));
  return isTeachingData(stored) ? stored : createTeachingData();
}

const revisionOf = (value) => (isPlainObject(value) && Number.isInteger(value.revision) ? value.revision : 0);

/** Resets one tool's data on this device (every class on the classroom, this teacher's on a teacher computer). */
export function clearToolData(registry, ctx, tool) {
  const entries = activityEntries(registry, tool.id);
  const cleared = Object.fromEntries(
    Object.entries(entries).map(([key, value]) => {
      const parts = parseActivityKey(key);
      const mine = parts && parts[0] === ctx.device && (ctx.role !== 'teacher' || parts[1] === ctx.teacherId);
      if (!mine) return [key, value];
      const fresh = tool.scope === 'personal' ? createTeachingData() : createPickerState();
      return [key, { ...fresh, revision: revisionOf(value) + 1 }];
    }),
  );
  return { ...registry, activities: withEntry(registry.activities, tool.id, cleared) };
}

/**
 * The registry hook, over its inputs { mode, profile, classroom, classes, activeClassId, school, api }:
 * the role, the signed-in teacher, the class a tool works on, the school store (for the roster, read
 * when a draw runs) and the service client (for the classroom's admin check).
 */
export function usePlugins({ mode, profile, classroom, classes, activeClassId, school, api }) {
  const state = useSyncExternalStore(subscribePlugins, getPluginSnapshot, getPluginSnapshot);
  // The actions are made once and read the inputs of the latest render when they run.
  const inputs = { mode, profile, classroom, classes, activeClassId, school, api };
  const latest = useRef(inputs);
  useLayoutEffect(() => {
    latest.current = inputs;
  });

  const { role, device, teacherId, preferenceKey } = contextOf(inputs);
  const currentClass = useMemo(
    () => currentClassFor({ mode, classroom, classes, activeClassId }),
    [mode, classroom, classes, activeClassId],
  );

  const actions = useMemo(() => {
    const ctx = () => contextOf(latest.current);

    async function manage(toolId, operation, password, pluginPackage) {
      const c = ctx();
      requireToolForMode(toolId, c.role);
      await verifyAdminPassword(latest.current, password);
      await updatePluginStore((registry) => {
        const tool = findTool(toolId);
        if (!tool?.available) throw new Error(TOOL_TEXT.notOpenForInstall);
        if (pluginPackage !== undefined && pluginPackage !== null) {
          if (validatePluginPackage(pluginPackage, c.role).id !== toolId) throw new Error(TOOL_TEXT.packageOtherTool);
        }
        return applyPluginInstall(registry, c.device, toolId, operation, tool.version, Date.now());
      });
    }

    async function favorite(toolId) {
      const c = ctx();
      await updatePluginStore((registry) => {
        requireUsable(registry, c, toolId);
        const ofRole = favoritesOf(registry, c.preferenceKey).filter((id) => findTool(id)?.modes.includes(c.role));
        const entry = ownEntry(registry.preferences, c.preferenceKey);
        const reduced = {
          ...registry,
          preferences: withEntry(registry.preferences, c.preferenceKey, {
            ...(isPlainObject(entry) ? entry : {}),
            favorites: ofRole,
          }),
        };
        return toggleFavoriteTool(reduced, c.preferenceKey, toolId);
      });
    }

    async function changeActivity(toolId, kind, expectedRevision, patch) {
      const c = ctx();
      let result;
      await updatePluginStore((registry) => {
        requireUsable(registry, c, toolId);
        if (toolId !== PICKER_TOOL_ID) throw new Error(TOOL_TEXT.notPicker);
        const classInfo = currentClassFor(latest.current);
        if (!classInfo) throw new Error(TOOL_TEXT.noClass);
        const current = storedPickerState(registry, c.device, classInfo.id);
        if (kind === 'settings') result = updatePickerSettings(current, expectedRevision, patch);
        else if (kind === 'round') result = startNewRound(current, expectedRevision);
        else if (kind === 'draw') {
          result = drawStudents(current, rosterStudentsFor(latest.current.school, classInfo.id), expectedRevision);
        } else throw new Error(TOOL_TEXT.badActivityKind);
        return withActivity(registry, toolId, classActivityKey(c.device, classInfo.id), result);
      });
      return result;
    }

    async function changeTeaching(toolId, expectedRevision, operation, item) {
      const c = ctx();
      let result;
      await updatePluginStore((registry) => {
        const tool = requireUsable(registry, c, toolId);
        if (c.role !== 'teacher' || tool.scope !== 'personal') throw new Error(TOOL_TEXT.teacherOnlyData);
        const current = storedTeachingData(registry, toolId, c.device, c.teacherId);
        const classes = list(latest.current.classes)
          .filter(isPlainObject)
          .map((entry) => ({ id: text(entry.id), name: text(entry.name) }));
        result = applyTeachingChange(
          current,
          expectedRevision,
          toolId,
          operation,
          item,
          classes,
          Date.now(),
          newUuid(),
        );
        return withActivity(registry, toolId, teacherActivityKey(c.device, c.teacherId), result);
      });
      return result;
    }

    async function clearData(toolId, password) {
      const c = ctx();
      await verifyAdminPassword(latest.current, password);
      await updatePluginStore((registry) => clearToolData(registry, c, requireUsable(registry, c, toolId)));
    }

    return { manage, favorite, changeActivity, changeTeaching, clearData };
  }, []);

  return useMemo(() => {
    const installed = installedToolsFor(state, device, role);
    const favorites = favoritesOf(state, preferenceKey).filter((id) => {
      const tool = findTool(id);
      const install = ownEntry(installed, id);
      return Boolean(tool?.available && tool.modes.includes(role) && install?.enabled);
    });
    return {
      state,
      device,
      preferenceKey,
      installed,
      favorites,
      currentClass,
      catalog: catalogueForMode(role),
      toolName,
      ...actions,
      activity: (toolId) =>
        toolId === PICKER_TOOL_ID && currentClass
          ? storedPickerState(state, device, currentClass.id)
          : createPickerState(),
      teachingData: (toolId) => storedTeachingData(state, toolId, device, teacherId),
    };
  }, [state, device, role, preferenceKey, teacherId, currentClass, actions]);
}
