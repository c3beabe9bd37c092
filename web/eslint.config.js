// ESLint for the page: the recommended rules, the rules of hooks with the compiler-based checks, the layers of
// web/src kept by per-folder import rules, browser globals for the page, Node globals for its build,
// end-to-end and test files.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import simpleImportSort from 'eslint-plugin-simple-import-sort';
import globals from 'globals';

// The rules of hooks, the dependency check and the compiler-based rules (refs read or written during render,
// state set in effects, impure render, components made while rendering, …), every one an error.
const hookRules = Object.fromEntries(
  Object.keys(reactHooks.configs['recommended-latest'].rules).map((rule) => [rule, 'error']),
);

// The page's top folders from the bottom up. Each may import only the folders listed for it (and itself);
// screens/classroom and screens/teacher count as folders of their own. Imports are matched by the folder
// names in their path, so no folder inside web/src may be named like a top folder.
const TOP_FOLDERS = [
  'client',
  'kit',
  'subjects',
  'school',
  'sync',
  'frame',
  'setup',
  'tools',
  'update',
  'classroom',
  'teacher',
  'root',
];
const FEATURE_BASE = ['client', 'kit', 'subjects', 'school', 'sync', 'frame/context.js'];
const LAYERS = [
  // No React and nothing of the page above it: the platform side every other folder stands on.
  { folder: 'client', may: [], packages: ['react', 'react-dom'] },
  { folder: 'kit', may: [] },
  { folder: 'subjects', may: ['client', 'kit'] },
  { folder: 'school', may: ['client', 'kit', 'subjects'] },
  // Keeping in step writes the school store's records; the store never reaches back.
  { folder: 'sync', may: ['client', 'school', 'subjects'] },
  // The frame draws what the root hands it (the view table's rows among it) and reads the page's contexts;
  // it never reaches for a data area, a screen, the setup, a tool or the update.
  { folder: 'frame', may: ['client', 'kit'] },
  // Features stand side by side: each reads the contexts of frame/context.js, never another feature.
  { folder: 'setup', may: FEATURE_BASE },
  { folder: 'tools', may: FEATURE_BASE },
  { folder: 'update', may: FEATURE_BASE },
  { folder: 'screens/classroom', may: FEATURE_BASE },
  { folder: 'screens/teacher', may: FEATURE_BASE },
];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The kit and the school are imported by module file, never through a folder index. Rollup cuts the lazy
// chunks along the files each chunk imports; a module reached only through a shared index lands in the
// index's chunk, so the first frame, which imports the index for one control, would load every control the
// index names (the account panel, the typed confirmation, …), and every test would evaluate them all.
const BY_MODULE_FOLDERS = ['kit', 'school'];
const BY_MODULE_SOURCE = `(^|/)(${BY_MODULE_FOLDERS.join('|')})(/(index(\\.jsx?)?)?)?$`;
const BY_MODULE_MESSAGE = `Import the ${BY_MODULE_FOLDERS.join(' and the ')} by module file, never through an index.`;
const BY_MODULE = [{ regex: BY_MODULE_SOURCE, message: BY_MODULE_MESSAGE }];
const BY_MODULE_DYNAMIC = {
  selector: `ImportExpression[source.value=/${BY_MODULE_SOURCE.replaceAll('/', '\\/')}/]`,
  message: BY_MODULE_MESSAGE,
};
// Inside those folders the same holds for their own index ('.', './index.js', '../index.js', …).
const OWN_INDEX = {
  regex: '^\\.\\.?(/\\.\\.)*/?(index(\\.jsx?)?)?$',
  message: 'Import the module file, never the folder index.',
};

function layerRule({ folder, may, packages = [] }) {
  const own = folder.split('/').pop();
  const allowed = new Set([own, ...may.map((name) => name.split('/')[0])]);
  const forbidden = TOP_FOLDERS.filter((name) => !allowed.has(name));
  const patterns = [
    {
      regex: `(^|/)(${forbidden.join('|')})(/|$)`,
      message: `${folder} may import only ${[folder, ...may].join(', ')}.`,
    },
    ...BY_MODULE,
  ];
  if (BY_MODULE_FOLDERS.includes(folder)) patterns.push(OWN_INDEX);
  // A folder allowed one file of another (features and frame/context.js): the rest of that folder stays out.
  for (const file of may.filter((name) => name.includes('/'))) {
    const [parent, name] = file.split('/');
    patterns.push({
      regex: `(^|/)${parent}/(?!${escape(name)}$)`,
      message: `${folder} may import only ${file} of ${parent}.`,
    });
  }
  if (packages.length > 0) {
    patterns.push({
      regex: `^(${packages.map(escape).join('|')})(/|$)`,
      message: `${folder} imports no ${packages.join(', ')}.`,
    });
  }
  return {
    files: [`src/${folder}/**/*.{js,jsx}`],
    rules: { 'no-restricted-imports': ['error', { patterns }] },
  };
}

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: hookRules,
  },
  // One import order everywhere: packages first, then the page's own modules, each group sorted by path
  // (`eslint --fix` puts them in order).
  {
    files: ['**/*.{js,jsx,mjs}'],
    plugins: { 'simple-import-sort': simpleImportSort },
    rules: { 'simple-import-sort/imports': 'error' },
  },
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: globals.browser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    rules: {
      // Components are used as JSX tags, which this rule does not see: capitalised names are exempt.
      'no-unused-vars': [
        'error',
        { varsIgnorePattern: '^[A-Z_]', argsIgnorePattern: '^[A-Z_]', ignoreRestSiblings: true },
      ],
    },
  },
  // The import rules of the files no layer rule covers (a layer rule, and the tests' rule below, replace this
  // one for their files, so each repeats its patterns).
  {
    files: ['src/**/*.{js,jsx}', 'test/**/*.{js,jsx}'],
    rules: {
      'no-restricted-imports': ['error', { patterns: BY_MODULE }],
      'no-restricted-syntax': ['error', BY_MODULE_DYNAMIC],
    },
  },
  ...LAYERS.map(layerRule),
  {
    // The web view draws an empty date field with today's date; the kit's field marks it empty for the sheet.
    // (A rule's options replace those of an earlier block, so the dynamic-import check comes along.)
    files: ['src/**/*.jsx'],
    ignores: ['src/kit/DateInput.jsx'],
    rules: {
      'no-restricted-syntax': [
        'error',
        BY_MODULE_DYNAMIC,
        {
          selector: "JSXOpeningElement[name.name='input'] > JSXAttribute[name.name='type'][value.value='date']",
          message: "Draw date fields with the kit's DateInput, which marks an empty one.",
        },
      ],
    },
  },
  {
    files: ['e2e/**', 'test/**', 'scripts/**', 'vite.config.js', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  // A page test mounts the page through test/page.js, which stops it when the test ends, and anything else
  // through Testing Library's render, which test/setup.js cleans up: no root of its own outlives a test.
  {
    files: ['test/**/*.{js,jsx}'],
    ignores: ['test/page.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [{ name: 'react-dom/client', message: "Mount through Testing Library's render or test/page.js." }],
          patterns: [
            { regex: '(^|/)root/boot\\.jsx$', message: 'Boot the page with bootPage of test/page.js.' },
            ...BY_MODULE,
          ],
        },
      ],
      'no-restricted-syntax': [
        'error',
        {
          selector: 'ImportExpression[source.value=/(^|\\/)root\\/boot\\.jsx$/]',
          message: 'Boot the page with bootPage of test/page.js.',
        },
        BY_MODULE_DYNAMIC,
      ],
    },
  },
];
