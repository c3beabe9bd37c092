// @vitest-environment node
// The built page's chunks: what each role's first load (the entry, the role's home screen and the frame's
// parts, with everything they import) carries.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';

import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = resolve(__dirname, '../..');
const outDir = mkdtempSync(join(tmpdir(), 'vellora-chunks-'));
const chunks = new Map();

beforeAll(async () => {
  const record = {
    name: 'record-chunks',
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        chunks.set(chunk.fileName, {
          isEntry: chunk.isEntry,
          imports: chunk.imports,
          modules: Object.keys(chunk.modules).map((id) => relative(root, id)),
        });
      }
    },
  };
  await build({
    root,
    configFile: resolve(root, 'vite.config.js'),
    logLevel: 'silent',
    build: { outDir },
    plugins: [record],
  });
}, 120_000);
afterAll(() => rmSync(outDir, { recursive: true, force: true }));

/** The script modules of the chunks a start loads: those holding `sources` and the entry, with their
 *  imports. (The page's one style sheet is not script: it carries every screen's styles.) */
function firstLoad(sources) {
  const wanted = [...chunks].filter(([, chunk]) => chunk.isEntry || chunk.modules.some((id) => sources.includes(id)));
  expect(wanted.length).toBe(sources.length + 1);
  const seen = new Set();
  const visit = (fileName) => {
    if (seen.has(fileName)) return;
    seen.add(fileName);
    for (const next of chunks.get(fileName).imports) visit(next);
  };
  for (const [fileName] of wanted) visit(fileName);
  return [...seen].flatMap((fileName) => chunks.get(fileName).modules).filter((id) => !id.endsWith('.css'));
}

const FRAME_PARTS = ['src/tools/FavoriteToolsNav.jsx'];
// A start loads the role's home screen, the frame's parts and the role's own parts of keeping in step
// (the classroom's also its call receiver).
const ROLES = {
  classroom: [
    'src/screens/classroom/library/index.js',
    'src/screens/classroom/notices/IncomingCallBanner.jsx',
    ...FRAME_PARTS,
    'src/sync/classroomEvents.js',
    'src/sync/queue.js',
    'src/school/receiver/callReceiver.js',
  ],
  teacher: ['src/screens/teacher/courseware/TeacherCoursewareScreen.jsx', ...FRAME_PARTS, 'src/sync/teacherEvents.js'],
};
// Loaded only when opened (or, for the setup, on a first run): the setup, the tools, the workbook reader
// with its number format renderer, the seldom opened dialogs, and the kit's parts that only those use.
const LATER = [
  /^src\/setup\/SetupWizard\.jsx$/,
  /^src\/update\/UpdateDialog\.jsx$/,
  /^src\/tools\/(ToolCentreScreen|RandomPicker|TeachingTools)\.jsx$/,
  /\/(exceljs|numfmt)\//,
  /^src\/screens\/teacher\/roster\/numberFormats\.js$/,
  /^src\/frame\/(HelpDialog|IdentityDialog|DialogUnavailable)\.jsx$/,
  /^src\/screens\/teacher\/(calls\/CallComposerDialog|courseware\/(JoinClassDialog|UploadCoursewareDialog|VersionHistoryDialog))\.jsx$/,
  /^src\/kit\/(SecretPanel\.jsx|useFormKey\.js)$/,
];

describe('first load by role', () => {
  it.each([
    ['classroom', /^src\/(screens\/teacher\/|sync\/teacherEvents\.js$)/],
    // (The classroom's call receiver is reached through a small loader every role has.)
    [
      'teacher',
      /^src\/(screens\/classroom\/|sync\/(classroomEvents|queue)\.js$|school\/receiver\/(?!lazyReceiver\.js$))/,
    ],
  ])(
    'the %s starts without the other role’s screens or parts, the setup, the tool centre or a seldom opened dialog',
    (role, other) => {
      const modules = firstLoad(ROLES[role]);
      expect(modules).toEqual(expect.arrayContaining(ROLES[role]));
      expect(modules.filter((id) => other.test(id))).toEqual([]);
      expect(modules.filter((id) => LATER.some((pattern) => pattern.test(id)))).toEqual([]);
    },
  );
});

// A configured device draws its first frame from stored values with the entry and its home screen alone;
// the root, the session runtime, keeping in step and the other areas load after it.
const FIRST_FRAME = {
  classroom: ['src/screens/classroom/library/index.js'],
  teacher: ['src/screens/teacher/courseware/TeacherCoursewareScreen.jsx'],
};
const AFTER_FIRST_FRAME =
  /^src\/(root\/App\.jsx$|client\/(runtime|api|transport|records|workspace|operations)\.js$|sync\/(?!(status|texts)\.js$)|tools\/|update\/|school\/|subjects\/|setup\/)/;

describe('first frame by role', () => {
  it.each(Object.keys(FIRST_FRAME))(
    'the %s draws its first frame before the runtime, keeping in step or another area has loaded',
    (role) => {
      const modules = firstLoad(FIRST_FRAME[role]);
      expect(modules).toEqual(expect.arrayContaining(['src/root/StartingFrame.jsx', ...FIRST_FRAME[role]]));
      expect(modules.filter((id) => AFTER_FIRST_FRAME.test(id))).toEqual([]);
    },
  );
});
