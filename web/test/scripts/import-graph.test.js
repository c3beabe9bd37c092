// @vitest-environment node
// The import graph check on small source trees written for each case: the graph it prints by top folder, and
// its exit status when folders, or files inside one folder, import each other in a circle.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

const SCRIPT = resolve(__dirname, '../../scripts/import-graph.mjs');
const made = [];
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

/** Writes `files` (relative path → text) into a new source folder and runs the check on it. */
function check(files) {
  const dir = mkdtempSync(join(tmpdir(), 'vellora-import-graph-'));
  made.push(dir);
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, file)), { recursive: true });
    writeFileSync(join(dir, file), text);
  }
  const run = spawnSync(process.execPath, [SCRIPT, dir], { encoding: 'utf8', timeout: 60_000 });
  return { status: run.status, lines: run.stdout.trim().split('\n'), stderr: run.stderr };
}

// Layers that only point down: the two role folders under screens/ are folders of their own.
const LAYERED = {
  'main.jsx': "import { App } from './root/App.jsx';\nApp();\n",
  'root/App.jsx': [
    "import { Button } from '../kit/Button.jsx';",
    'export const App = () => <Button />;',
    "export const load = () => [import('../screens/teacher/home/Home.jsx'), import('../screens/classroom/Library.jsx')];",
  ].join('\n'),
  'kit/Button.jsx':
    "import { join } from './join.js';\nexport const Button = () => <button className={join('a')} />;\n",
  'kit/join.js': 'export const join = (...parts) => parts.join(" ");\n',
  'screens/teacher/home/Home.jsx': "export { Button as Home } from '../../../kit/Button.jsx';\nimport 'react';\n",
  'screens/classroom/Library.jsx': "export * from '../../kit/join.js';\n",
  // A path that only looks like an import is not one.
  'client/notes.js': "// import '../root/App.jsx';\nexport const text = \"import('../root/App.jsx')\";\n",
};

describe('import graph by top folder', () => {
  it('prints what each folder imports, statically, dynamically and by re-export, and passes without a circle', () => {
    const { status, lines } = check(LAYERED);
    expect(lines).toEqual([
      '(top) -> root',
      'client -> (nothing)',
      'kit -> (nothing)',
      'root -> kit, screens/classroom*, screens/teacher*',
      'screens/classroom -> kit',
      'screens/teacher -> kit',
    ]);
    expect(status).toBe(0);
  });

  it.each([
    ['a static import', "import { Home } from '../teacher/home/Home.jsx';\nexport const Library = Home;\n"],
    ['a dynamic import', "export const load = () => import('../teacher/home/Home.jsx');\n"],
    ['a re-export', "export * from '../teacher/home/Home.jsx';\n"],
  ])('fails on a circle closed by %s and names the imports in it', (_, library) => {
    const { status, lines, stderr } = check({
      ...LAYERED,
      'screens/teacher/home/Home.jsx':
        "import { Library } from '../../classroom/Library.jsx';\nexport const Home = Library;\n",
      'screens/classroom/Library.jsx': library,
    });
    expect(status).toBe(1);
    expect(stderr).toMatch(/1 circle/);
    expect(lines).toContain('cycle: screens/classroom, screens/teacher');
    expect(lines).toContain(
      '  screens/teacher -> screens/classroom: screens/teacher/home/Home.jsx imports ../../classroom/Library.jsx',
    );
    expect(
      lines.some((line) =>
        line.startsWith(
          '  screens/classroom -> screens/teacher: screens/classroom/Library.jsx imports ../teacher/home/Home.jsx',
        ),
      ),
    ).toBe(true);
  });

  it.each([
    [
      'two files of one folder',
      {
        'kit/join.js':
          "import { Button } from './Button.jsx';\nexport const join = (...parts) => parts.join(Button.name);\n",
      },
      [
        'file cycle: kit/Button.jsx, kit/join.js',
        '  kit/Button.jsx imports ./join.js',
        '  kit/join.js imports ./Button.jsx',
      ],
    ],
    [
      'three files across the subfolders of one folder, one import without its ending and one dynamic',
      {
        'screens/teacher/home/Home.jsx':
          "import { Button } from '../../../kit/Button.jsx';\nimport { rows } from '../list/rows';\nexport const Home = () => [Button, rows];\n",
        'screens/teacher/list/rows.js': "export { shown as rows } from './shown.js';\n",
        'screens/teacher/list/shown.js':
          "export const shown = 1;\nexport const home = () => import('../home/Home.jsx');\n",
      },
      [
        'file cycle: screens/teacher/home/Home.jsx, screens/teacher/list/rows.js, screens/teacher/list/shown.js',
        '  screens/teacher/home/Home.jsx imports ../list/rows',
        '  screens/teacher/list/rows.js imports ./shown.js',
        '  screens/teacher/list/shown.js imports ../home/Home.jsx (dynamic)',
      ],
    ],
  ])('fails on files importing each other in a circle inside one folder: %s', (_, files, circle) => {
    const { status, lines, stderr } = check({ ...LAYERED, ...files });
    expect(status).toBe(1);
    expect(stderr).toMatch(/1 circle\(s\) of files/);
    expect(stderr).not.toMatch(/of folders/);
    // The folder graph is the same as without the circle: its imports stay inside the folder.
    expect(lines.slice(0, 6)).toEqual(check(LAYERED).lines);
    expect(lines.slice(6)).toEqual(circle);
  });

  it('fails on a file it cannot read as a module instead of leaving its imports out', () => {
    const { status, stderr } = check({ ...LAYERED, 'kit/broken.jsx': 'export const = ;\n' });
    expect(status).not.toBe(0);
    expect(stderr).toMatch(/kit\/broken\.jsx/);
  });
});
