// Which class a teacher's class screen shows and whose courseware an item is.
import { list, text } from './values.js';

/** The class a teacher's class screen shows: the active class, else the first one; null without classes. */
export function shownClass(classes, activeClassId) {
  const all = list(classes);
  return all.find((entry) => entry?.id === activeClassId) ?? all[0] ?? null;
}

/** True for courseware the signed-in teacher owns (by id; by name for items without an owner id). */
export function isOwnCourseware(item, profile) {
  const ownerId = item?.ownerId ? String(item.ownerId) : '';
  if (ownerId) return ownerId === text(profile?.id);
  return Boolean(item) && item.teacher === profile?.name;
}
