// @vitest-environment node
// The page's import rules as the linter applies them to a file at a given place: the kit and the school are
// imported by module file, never through an index, statically or not, and in every folder beside its layer
// rule (one rule's patterns replace another's for a file, so each must carry them).
import { resolve } from 'node:path';

import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const web = resolve(__dirname, '..');
const eslint = new ESLint({ cwd: web });

/** The messages of the import rules for `code` linted as the file `file` (relative to web/). */
async function importProblems(file, code) {
  const [result] = await eslint.lintText(code, { filePath: resolve(web, file) });
  return result.messages
    .filter((message) => ['no-restricted-imports', 'no-restricted-syntax'].includes(message.ruleId) || message.fatal)
    .map((message) => message.message);
}

const BY_MODULE = /kit and the school by module file/;
const OWN_INDEX = /module file, never the folder index/;

describe('imports of the kit and the school', () => {
  it.each([
    // file, import, the problem it draws (null for none)
    ['src/screens/teacher/calls/X.jsx', "import { Button } from '../../../kit/Button.jsx';", null],
    ['src/screens/teacher/calls/X.jsx', "import { Button } from '../../../kit/index.js';", BY_MODULE],
    ['src/screens/teacher/calls/X.jsx', "import { Button } from '../../../kit';", BY_MODULE],
    ['src/screens/teacher/calls/X.jsx', "import { Button } from '../../../kit/';", BY_MODULE],
    ['src/screens/teacher/calls/X.jsx', "import { useSchool } from '../../../school/index';", BY_MODULE],
    ['src/screens/teacher/calls/X.jsx', "export const later = () => import('../../../school/index.js');", BY_MODULE],
    ['src/screens/teacher/calls/X.jsx', "export const later = () => import('../../../school/state.js');", null],
    ['src/tools/X.js', "import { rosterForClass } from '../school/roster.js';", null],
    ['src/tools/X.js', "import { rosterForClass } from '../school/index.js';", BY_MODULE],
    // Files no layer rule covers, and the tests.
    ['src/root/X.jsx', "import { Icon } from '../kit/index.js';", BY_MODULE],
    ['src/main.jsx', "export const later = () => import('./school');", BY_MODULE],
    ['test/kit/X.test.jsx', "import { Alert } from '../../src/kit/index.js';", BY_MODULE],
    ['test/kit/X.test.jsx', "import { Alert } from '../../src/kit/Alert.jsx';", null],
    ['test/kit/X.test.jsx', "export const later = () => import('../../src/kit');", BY_MODULE],
    // Inside the folders themselves.
    ['src/kit/X.jsx', "import { Button } from './index.js';", OWN_INDEX],
    ['src/kit/X.jsx', "import { Button } from '.';", OWN_INDEX],
    ['src/kit/X.jsx', "import { Button } from './Button.jsx';", null],
    ['src/school/receiver/X.js', "import { createSchoolStore } from '../index.js';", OWN_INDEX],
    ['src/school/receiver/X.js', "import { createSchoolStore } from '../store.js';", null],
  ])('%s: %s', async (file, code, problem) => {
    const problems = await importProblems(file, `${code}\n`);
    if (problem === null) expect(problems).toEqual([]);
    else expect(problems).toEqual([expect.stringMatching(problem)]);
  });

  it.each([
    // A folder's layer rule still holds beside the rule of the kit and the school.
    ['src/kit/X.jsx', "import { list } from '../client/values.js';", /kit may import only kit/],
    ['src/screens/teacher/calls/X.jsx', "import { Home } from '../../classroom/Library.jsx';", /may import only/],
    ['test/X.test.js', "import '../src/root/boot.jsx';", /bootPage/],
  ])('%s: %s keeps its own rule', async (file, code, problem) => {
    expect(await importProblems(file, `${code}\n`)).toEqual([expect.stringMatching(problem)]);
  });
});
