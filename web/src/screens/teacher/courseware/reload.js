// Reloading the courseware of some classes after a teacher's change.
import { mapPublications } from '../../../client/records.js';

/** Reloads the publications of some classes; all of them land together or nothing changes. */
export async function refreshClassCourseware(app, classIds) {
  const ids = [...new Set((Array.isArray(classIds) ? classIds : []).filter((id) => id != null && id !== '').map(String))];
  if (ids.length === 0) return;
  const answers = await Promise.all(ids.map((id) => app.api.listClassCourseware(id)));
  const fresh = answers.flatMap((answer) => mapPublications(answer?.courseware));
  const shown = new Set(ids);
  app.setFiles((files) => [
    ...(Array.isArray(files) ? files : []).filter(
      (item) => !(Array.isArray(item?.classIds) ? item.classIds : []).some((id) => shown.has(id)),
    ),
    ...fresh,
  ]);
}
