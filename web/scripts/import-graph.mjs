// The import graph of the page's sources by top folder (screens/classroom and screens/teacher count as folders
// of their own), static and dynamic imports alike: prints each folder with the folders it imports and fails
// when folders import each other in a circle. It fails as well when files import each other in a circle,
// inside one folder too, which the folder graph cannot see. The per-folder lint rules say which way each
// import may go; this check sees every import, resolved, whatever its path looks like.
//
//   node scripts/import-graph.mjs [source folder, web/src by default]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Linter } from 'eslint';

const SOURCE_FILE = /\.(jsx?|mjs)$/;
// Folders whose subfolders are top folders of their own.
const SPLIT_FOLDERS = new Set(['screens']);

function sourceFiles(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) return sourceFiles(full);
      return SOURCE_FILE.test(entry.name) ? [full] : [];
    })
    .sort();
}

/** The top folder of a path relative to the source folder; files at the top count as "(top)". */
export function topFolder(relativePath) {
  const parts = relativePath.split(path.sep);
  if (parts.length === 1) return '(top)';
  if (SPLIT_FOLDERS.has(parts[0]) && parts.length > 2) return `${parts[0]}/${parts[1]}`;
  return parts[0];
}

// The parser ESLint uses, reached through a rule that hands every import's source text to `found`.
let found = [];
const record = (node, dynamic) => {
  if (node?.type === 'Literal' && typeof node.value === 'string') found.push({ source: node.value, dynamic });
};
const recorder = {
  create: () => ({
    ImportDeclaration: (node) => record(node.source, false),
    ExportNamedDeclaration: (node) => record(node.source, false),
    ExportAllDeclaration: (node) => record(node.source, false),
    ImportExpression: (node) => record(node.source, true),
  }),
};
const parseConfig = {
  files: ['**/*.js', '**/*.jsx', '**/*.mjs'],
  plugins: { graph: { rules: { imports: recorder } } },
  languageOptions: { ecmaVersion: 'latest', sourceType: 'module', parserOptions: { ecmaFeatures: { jsx: true } } },
  linterOptions: { reportUnusedDisableDirectives: 'off' },
  rules: { 'graph/imports': 'error' },
};

// The rule reports nothing: a message of no rule is a file that could not be read (a syntax error, say).
// (Directives in the file for rules of the real configuration are reported under those rules.)
function importsOf(linter, file) {
  found = [];
  const messages = linter.verify(fs.readFileSync(file, 'utf8'), parseConfig, file);
  const problem = messages.find((message) => message.fatal || message.ruleId === null);
  if (problem) throw new Error(`${file}:${problem.line ?? 0}: ${problem.message}`);
  return found;
}

// The endings an import may leave out, tried in this order when the path names no file.
const RESOLVED_ENDINGS = ['.js', '.jsx', '.mjs', '/index.js', '/index.jsx'];

/** The source file an import's resolved path names, relative to the source folder; null for none. */
function resolveFile(sourceDir, target) {
  for (const candidate of [target, ...RESOLVED_ENDINGS.map((ending) => target + ending)]) {
    const full = path.join(sourceDir, candidate);
    if (SOURCE_FILE.test(candidate) && fs.existsSync(full) && fs.statSync(full).isFile()) return candidate;
  }
  return null;
}

function addEdge(graph, from, to, edge) {
  const edges = graph.get(from);
  if (!edges.has(to)) edges.set(to, []);
  edges.get(to).push(edge);
}

/**
 * The graphs of `sourceDir`, each a Map node → Map imported node → [{ file, source, dynamic }] (relative
 * paths; package imports are left out): `folders` by top folder (imports within a folder left out; every
 * folder with a source file has an entry) and `files` by file (every source file has an entry; an import
 * of no file here is left out).
 */
export function importGraphs(sourceDir) {
  const folders = new Map();
  const files = new Map();
  const linter = new Linter({ configType: 'flat', cwd: sourceDir });
  for (const file of sourceFiles(sourceDir)) {
    const relative = path.relative(sourceDir, file);
    const from = topFolder(relative);
    if (!folders.has(from)) folders.set(from, new Map());
    files.set(relative, new Map());
    for (const { source, dynamic } of importsOf(linter, file)) {
      if (!source.startsWith('.')) continue;
      const target = path.relative(sourceDir, path.resolve(path.dirname(file), source));
      if (target.startsWith('..')) continue;
      const edge = { file: relative, source, dynamic };
      const targetFile = resolveFile(sourceDir, target);
      if (targetFile) addEdge(files, relative, targetFile, edge);
      const to = topFolder(target);
      if (to !== from) addEdge(folders, from, to, edge);
    }
  }
  return { folders, files };
}

/** The graph of `sourceDir` by top folder (importGraphs' `folders`). */
export function importGraph(sourceDir) {
  return importGraphs(sourceDir).folders;
}

/** The circles of a graph: each a list of nodes that reach each other (strongly connected, more than one). */
export function cyclesOf(graph) {
  // Tarjan's algorithm over the nodes, in sorted order so the report is stable.
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const cycles = [];
  let counter = 0;
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of [...(graph.get(node)?.keys() ?? [])].sort()) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const members = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      members.push(member);
    } while (member !== node);
    if (members.length > 1) cycles.push(members.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return cycles;
}

/** The imports inside each of `cycles` of `graph`, as indented lines under a heading of `label`. */
function cycleLines(label, graph, cycles) {
  const lines = [];
  for (const cycle of cycles) {
    lines.push(`${label}: ${cycle.join(', ')}`);
    for (const from of cycle) {
      for (const to of cycle) {
        for (const edge of graph.get(from)?.get(to) ?? []) {
          const named = label === 'cycle' ? `${from} -> ${to}: ${edge.file}` : edge.file;
          lines.push(`  ${named} imports ${edge.source}${edge.dynamic ? ' (dynamic)' : ''}`);
        }
      }
    }
  }
  return lines;
}

/** The graph as text: one line per folder with what it imports (a "*" marks a folder reached by dynamic
 *  imports only), then each circle of folders with the imports that close it, then each circle of files
 *  (`files`, `fileCycles`) likewise. */
export function describe(graph, cycles, files = new Map(), fileCycles = []) {
  const lines = [];
  for (const from of [...graph.keys()].sort()) {
    const targets = [...graph.get(from)].sort(([a], [b]) => a.localeCompare(b));
    const shown = targets.map(([to, edges]) => (edges.every((edge) => edge.dynamic) ? `${to}*` : to));
    lines.push(`${from} -> ${shown.join(', ') || '(nothing)'}`);
  }
  lines.push(...cycleLines('cycle', graph, cycles), ...cycleLines('file cycle', files, fileCycles));
  return lines.join('\n');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const sourceDir = path.resolve(
    process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src'),
  );
  const { folders, files } = importGraphs(sourceDir);
  const cycles = cyclesOf(folders);
  const fileCycles = cyclesOf(files);
  console.log(describe(folders, cycles, files, fileCycles));
  if (cycles.length > 0) console.error(`${cycles.length} circle(s) of folders importing each other in ${sourceDir}`);
  if (fileCycles.length > 0)
    console.error(`${fileCycles.length} circle(s) of files importing each other in ${sourceDir}`);
  if (cycles.length > 0 || fileCycles.length > 0) process.exit(1);
}
