// The tool registry kept under "vq-plugins-v1": its shape check and the removal of one teacher's data.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function createEmptyRegistry() {
  return { schema: 1, devices: {}, preferences: {}, activities: {} };
}

export function isPluginRegistry(value) {
  return (
    isObject(value) &&
    value.schema === 1 &&
    isObject(value.devices) &&
    isObject(value.preferences) &&
    isObject(value.activities)
  );
}

// Activity keys are compact JSON arrays; a personal tool's key is [device key, teacher id].
function activityTeacherId(key) {
  try {
    const parsed = JSON.parse(key);
    return Array.isArray(parsed) ? parsed[1] : undefined;
  } catch {
    return undefined;
  }
}

/** A new registry without the preferences and the personal tool data of `teacherId`. */
export function purgeTeacherToolData(registry, teacherId) {
  if (typeof teacherId !== 'string' || teacherId === '') return registry;
  const suffix = `:${teacherId}`;
  const preferences = Object.fromEntries(
    Object.entries(registry.preferences).filter(([key]) => !key.endsWith(suffix)),
  );
  const activities = Object.fromEntries(
    Object.entries(registry.activities).map(([toolId, entries]) => [
      toolId,
      isObject(entries)
        ? Object.fromEntries(Object.entries(entries).filter(([key]) => activityTeacherId(key) !== teacherId))
        : entries,
    ]),
  );
  return { ...registry, preferences, activities };
}
