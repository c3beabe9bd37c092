// Reloading the courseware of some classes after a teacher's change.
import { failureMessage } from '../../../client/errors.js';
import { mapPublications } from '../../../client/records.js';
import { list } from '../../../client/values.js';

/** Reloads the publications of some classes through `api`; all of them land in `setFiles` together or nothing changes. */
export async function refreshClassCourseware({ api, setFiles }, classIds) {
  const ids = [
    ...new Set(
      list(classIds)
        .filter((id) => id != null && id !== '')
        .map(String),
    ),
  ];
  if (ids.length === 0) return;
  const answers = await Promise.all(ids.map((id) => api.listClassCourseware(id)));
  const fresh = answers.flatMap((answer) => mapPublications(answer?.courseware));
  const shown = new Set(ids);
  setFiles((files) => [...list(files).filter((item) => !list(item?.classIds).some((id) => shown.has(id))), ...fresh]);
}

/** The reload after a change already made: '' when it succeeded, else the sentence of its failure ('' when it
 *  has none), so the change itself is never reported as failed. */
export async function reloadAfterChange(services, classIds) {
  try {
    await refreshClassCourseware(services, classIds);
    return '';
  } catch (failure) {
    return failureMessage(failure, '');
  }
}
