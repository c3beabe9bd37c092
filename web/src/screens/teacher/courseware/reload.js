// Reloading the courseware of some classes after a teacher's change.
import { mapPublications } from '../../../client/records.js';
import { list } from '../../../client/values.js';

/** Reloads the publications of some classes through `api`; all of them land in `setFiles` together or nothing changes. */
export async function refreshClassCourseware({ api, setFiles }, classIds) {
  const ids = [...new Set(list(classIds).filter((id) => id != null && id !== '').map(String))];
  if (ids.length === 0) return;
  const answers = await Promise.all(ids.map((id) => api.listClassCourseware(id)));
  const fresh = answers.flatMap((answer) => mapPublications(answer?.courseware));
  const shown = new Set(ids);
  setFiles((files) => [
    ...list(files).filter((item) => !list(item?.classIds).some((id) => shown.has(id))),
    ...fresh,
  ]);
}
