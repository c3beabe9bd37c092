// Courseware items as the classroom holds them, for the library screens' tests.
export const TODAY = '2026-09-10';

let next = 0;
export function courseware(over = {}) {
  next += 1;
  const id = over.id ?? `p${next}`;
  return {
    id,
    publicationId: id,
    versionId: `${id}-v1`,
    title: `课件${next}`,
    subject: '数学',
    teacher: '王老师',
    date: TODAY,
    size: '50.0 MB',
    sizeMB: 50,
    sizeBytes: 50 * 1024 * 1024,
    uploadedAt: '2026-09-10T08:25:31+08:00',
    version: 1,
    status: 'ready',
    progress: 100,
    theme: 'math',
    classIds: ['c1'],
    localPath: `/cache/${id}.pptx`,
    openingPreviousVersion: false,
    downloadErrorMessage: '',
    ...over,
  };
}
