import { describe, expect, it } from 'vitest';

import { readPackageFile } from '../../src/tools/ToolCentreScreen.jsx';

const BROKEN = '插件包已损坏，无法读取。';

function packageFile(content, { unreadable = false } = {}) {
  const file = new File([content], '点名.velloraplugin');
  if (unreadable) {
    // What the browser does for a file removed or locked after it was chosen.
    file.text = () =>
      Promise.reject(
        new DOMException(
          'The requested file could not be read, typically due to permission problems.',
          'NotReadableError',
        ),
      );
  }
  return file;
}

describe('readPackageFile', () => {
  it.each([
    ['a file the browser cannot read', packageFile('{}', { unreadable: true })],
    ['a file that is not a package', packageFile('not json')],
  ])("refuses %s in the tool centre's own words", async (_, file) => {
    await expect(readPackageFile(file, 'teacher')).rejects.toThrow(new Error(BROKEN));
  });
});
