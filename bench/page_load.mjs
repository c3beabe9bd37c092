// First-load script of each role: builds the page with its own configuration and sums the script files a
// start's first frame waits for (the entry and the chunk of the role's home screen, with every chunk they
// import; for a new device also the rest of the page and the setup), raw and gzip, and what the page loads in
// all before it works, beside the one main script both roles
// loaded before the page was split by role (534 kB, 168 kB gzip), and beside this build's scripts taken
// together less the three chunks that were loaded on demand before (the workbook reader, two tools):
// what that one main script would weigh today.
//
//   node bench/page_load.mjs [--json]
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

const BENCH_DIR = path.dirname(fileURLToPath(import.meta.url));
const WEB_DIR = path.resolve(BENCH_DIR, '..', 'web');
const fromWeb = createRequire(path.join(WEB_DIR, 'package.json'));
const { build } = await import(pathToFileURL(fromWeb.resolve('vite')).href);
const { minifySync } = await import(pathToFileURL(fromWeb.resolve('rolldown/utils')).href);

// A module's length once minified on its own (its part of the chunk's size, for the breakdown).
const minifiedLength = (id, code) => (code ? minifySync(`${path.basename(id)}.js`, code).code.length : 0);

const BEFORE = { raw: 534_000, gzip: 168_000 };
const SHARE = 0.6;
// A configured device draws its first frame from stored values with the entry and its home screen alone;
// the rest of the page (the root, the session runtime, the tools' registry, the frame's parts filled in by
// other areas, the role's parts of keeping in step and the classroom's call receiver) loads after that
// frame. A new device starts in the classroom's role and waits for all of it and the setup.
const PAGE = ['src/root/App.jsx', 'src/client/runtime.js', 'src/tools/registry.js', 'src/tools/FavoriteToolsNav.jsx'];
const ROLE_PARTS = {
  classroom: ['src/sync/classroomEvents.js', 'src/sync/queue.js', 'src/school/receiver/callReceiver.js', 'src/screens/classroom/notices/IncomingCallBanner.jsx'],
  teacher: ['src/sync/teacherEvents.js'],
};
// What each start's first frame waits for (`first`), and what the page loads in all before it works (`page`).
const STARTS = {
  classroom: { first: ['src/screens/classroom/library/index.js'], page: [...PAGE, ...ROLE_PARTS.classroom] },
  teacher: { first: ['src/screens/teacher/courseware/TeacherCoursewareScreen.jsx'], page: [...PAGE, ...ROLE_PARTS.teacher] },
  // Not a role's start (the target is by role): shown for what a new device waits for.
  'first run (setup)': { first: ['src/setup/SetupWizard.jsx', ...PAGE, ...ROLE_PARTS.classroom], page: [], target: false },
};

const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-bench-page-load-'));
try {
  const chunks = new Map();
  const record = {
    name: 'record-chunks',
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        chunks.set(chunk.fileName, {
          isEntry: chunk.isEntry,
          imports: chunk.imports,
          modules: Object.keys(chunk.modules).map((id) => path.relative(WEB_DIR, id)),
          rendered: Object.entries(chunk.modules).map(([id, module]) => [path.relative(WEB_DIR, id), minifiedLength(id, module.code)]),
        });
      }
    },
  };
  await build({
    root: WEB_DIR,
    configFile: path.join(WEB_DIR, 'vite.config.js'),
    mode: 'production',
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
    plugins: [record],
  });

  const sizeOf = (fileName) => {
    const bytes = fs.readFileSync(path.join(outDir, fileName));
    return { raw: bytes.length, gzip: zlib.gzipSync(bytes, { level: 9 }).length };
  };
  const loadFor = (sources) => {
    const seen = new Set();
    const visit = (fileName) => {
      if (seen.has(fileName)) return;
      seen.add(fileName);
      for (const next of chunks.get(fileName).imports) visit(next);
    };
    for (const [fileName, chunk] of chunks) {
      if (chunk.isEntry || chunk.modules.some((id) => sources.includes(id))) visit(fileName);
    }
    return [...seen];
  };

  // The bytes of `files` by package or top source folder: each chunk's size shared among its modules by
  // their length minified one by one (an estimate: the chunk minifies them together).
  const breakdown = (files) => {
    const parts = {};
    for (const fileName of files) {
      const { rendered } = chunks.get(fileName);
      const total = rendered.reduce((sum, [, length]) => sum + length, 0) || 1;
      const raw = sizeOf(fileName).raw;
      for (const [id, length] of rendered) {
        const folders = id.split(path.sep);
        const packageAt = folders.lastIndexOf('node_modules');
        let part;
        if (packageAt >= 0) part = folders.slice(packageAt + 1, packageAt + (folders[packageAt + 1].startsWith('@') ? 3 : 2)).join('/');
        else if (folders[0] === 'src') part = folders.slice(0, folders[1] === 'screens' ? 3 : 2).join('/');
        else part = 'other';
        if (part === 'react-dom' || part === 'scheduler') part = 'react';
        parts[part] = (parts[part] ?? 0) + (raw * length) / total;
      }
    }
    return parts;
  };

  const entry = [...chunks].find(([, chunk]) => chunk.isEntry)[0];
  const all = [...chunks.keys()].map(sizeOf).reduce((a, b) => ({ raw: a.raw + b.raw, gzip: a.gzip + b.gzip }));
  const kb = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
  const results = {};
  console.log(`first-load script by role (the entry ${entry}, ${chunks.size} chunks, all scripts ${kb(all.raw)} / ${kb(all.gzip)} gzip)`);
  console.log(`  before the split, both roles: ${kb(BEFORE.raw)} / ${kb(BEFORE.gzip)} gzip; target <= ${SHARE * 100} % of it`);
  const sum = (files) => files.map(sizeOf).reduce((a, b) => ({ raw: a.raw + b.raw, gzip: a.gzip + b.gzip }));
  for (const [start, { first, page, target = true }] of Object.entries(STARTS)) {
    const files = loadFor(first);
    const size = sum(files);
    const raw = size.raw / BEFORE.raw;
    const gzip = size.gzip / BEFORE.gzip;
    const met = raw <= SHARE && gzip <= SHARE;
    const whole = sum(loadFor([...first, ...page]));
    results[start] = { files, ...size, rawShare: raw, gzipShare: gzip, met: target ? met : null, page: whole };
    console.log(
      `  ${start.padEnd(18)} ${kb(size.raw).padStart(9)} (${(raw * 100).toFixed(1)} %) / ${kb(size.gzip).padStart(8)} gzip (${(gzip * 100).toFixed(1)} %) in ${files.length} files: ${target ? (met ? 'met' : 'NOT met') : 'no target'}`,
    );
    const parts = Object.entries(breakdown(files))
      .filter(([, bytes]) => bytes >= 50)
      .sort(([, a], [, b]) => b - a);
    console.log(`      where it goes (approx.): ${parts.map(([part, bytes]) => `${part} ${kb(bytes)}`).join(', ')}`);
    if (page.length > 0) console.log(`      with the rest of the page, loaded after the first frame: ${kb(whole.raw)} / ${kb(whole.gzip)} gzip`);
  }
  const wasLazy = [...chunks].filter(([, chunk]) =>
    chunk.modules.some((id) => /\/exceljs\/|^src\/tools\/(RandomPicker|TeachingTools)\.jsx$/.test(id)),
  );
  const unsplit = wasLazy.map(([fileName]) => sizeOf(fileName)).reduce((a, b) => ({ raw: a.raw - b.raw, gzip: a.gzip - b.gzip }), all);
  console.log(`  this build's scripts less what loaded on demand before (one main script today): ${kb(unsplit.raw)} / ${kb(unsplit.gzip)} gzip`);
  const entrySize = sizeOf(entry);
  console.log(`  of which the entry (both roles): ${kb(entrySize.raw)} / ${kb(entrySize.gzip)} gzip`);
  if (process.argv.includes('--json')) console.log(JSON.stringify(results));
} finally {
  fs.rmSync(outDir, { recursive: true, force: true });
}
