// Library benchmark page: a classroom snapshot of 2,000 publications over 30 days; each run applies one
// incremental sync (the page's own merge) and re-renders the library screen synchronously. The baseline
// re-renders the same screen with the list unchanged in content, so the ratio shows what the sync adds.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { mapPublications } from '../../web/src/client/records.js';
import { syncClassroom } from '../../web/src/client/workspace.js';
import { createWorkspaceStore } from '../../web/src/client/workspaceStore.js';
import { todayText } from '../../web/src/client/format.js';
import { AppProviders } from '../../web/src/frame/context.js';
import { ClassroomLibraryScreen } from '../../web/src/screens/classroom/library/ClassroomLibraryScreen.jsx';

const PUBLICATIONS = 2000;
const DAYS = 30;
const RUNS = 40;
const SUBJECTS = ['数学', '语文', '英语', '物理', '化学'];

function publication(n) {
  const day = new Date();
  day.setDate(day.getDate() - (n % DAYS));
  const id = `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
  return {
    id,
    classId: 'class-1',
    title: `第${n}课 课件`,
    subject: SUBJECTS[n % SUBJECTS.length],
    lessonDate: todayText(day),
    owner: { id: `t${n % 12}`, displayName: `教师${n % 12}` },
    version: { id: `${id}-v1`, number: 1, sizeBytes: 1_000_000 + n, sha256: 'a'.repeat(64), originalName: `${n}.pptx`, uploadedAt: '2026-09-10T08:00:00Z' },
    classroom: { status: n % 3 === 0 ? 'downloaded' : 'queued', progress: 0 },
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const noop = () => {};
const classroom = { id: 'class-1' };
const actions = { showModal: noop, setView: noop, downloadFile: async () => {}, notify: noop };
const session = { mode: 'classroom', view: 'library', setupStep: null, activeTool: null, online: true };
const syncStatus = { syncing: false, lastSync: '刚刚', connection: { online: true }, doSync: noop };
const services = { api: {}, native: {}, runtime: {} };

async function main() {
  const raw = Array.from({ length: PUBLICATIONS }, (_, n) => publication(n));
  let workspace = { cursor: '1000', classroom, classes: [{ id: 'class-1' }], files: mapPublications(raw, [], { localCache: true }), school: { schema: 1, rosters: {}, calls: [] } };
  const store = createWorkspaceStore({ classroom, classes: workspace.classes, files: workspace.files });
  const setFiles = store.setFiles;
  const root = createRoot(document.getElementById('root'));
  flushSync(() =>
    root.render(
      <AppProviders services={services} actions={actions} session={session} workspace={store} areas={{}} syncStatus={syncStatus}>
        <ClassroomLibraryScreen />
      </AppProviders>,
    ),
  );

  let cursor = 1000;
  const client = {
    classroomSync: async () => {
      cursor += 1;
      raw.unshift(publication(PUBLICATIONS + cursor));
      return { mode: 'incremental', cursor: String(cursor), events: [{ type: 'courseware.published' }], changes: { courseware: raw } };
    },
  };

  const syncs = [];
  const baseline = [];
  for (let run = 0; run < RUNS; run += 1) {
    const started = performance.now();
    workspace = await syncClassroom(client, () => workspace, [], workspace.cursor);
    flushSync(() => setFiles(workspace.files));
    syncs.push(performance.now() - started);

    const again = performance.now();
    flushSync(() => setFiles([...workspace.files]));
    baseline.push(performance.now() - again);
  }
  const shown = document.querySelectorAll('.courseware-card').length;
  window.__benchResult = { runs: RUNS, publications: PUBLICATIONS, shown, syncMedianMs: median(syncs), rerenderMedianMs: median(baseline) };
  document.getElementById('status').textContent = 'done';
}

main().catch((error) => {
  window.__benchResult = { error: String(error?.stack ?? error) };
  document.getElementById('status').textContent = 'done';
});
