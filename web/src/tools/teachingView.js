// What the teaching tools' screens share about an item's class: the name shown for it, and the entry a
// class the teacher has since left gets in a choice of classes.
import { isPlainObject, list, text } from '../client/values.js';
import { TEACHING_SCREEN_TEXT } from './texts.js';

/** The entry for the class an item names, under its stored name marked as left. */
export function leftClassEntry(item) {
  return { id: item.classId, name: TEACHING_SCREEN_TEXT.leftClass(text(item.className)) };
}

/** The name of an item's class: the teacher's class of that id, else the stored name marked as left. */
export function classNameOf(item, classes) {
  const current = classes.find((entry) => entry.id === item.classId);
  return current ? current.name : leftClassEntry(item).name;
}

/** The tool's items that are records; anything else stored is left out. */
export function itemsOf(data) {
  return list(data?.items).filter(isPlainObject);
}
