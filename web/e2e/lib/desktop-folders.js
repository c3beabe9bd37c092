// A test computer's own view of the desktop's applications, so that neither a program installed on this
// machine (a presentation program, an archive manager) nor the machine's MIME defaults change what a test
// computer opens a file with. A test that needs a presentation program registers its own stand-in in the
// computer's XDG_DATA_HOME (presentationStandIn).
//
// Two ways, by what the computer runs. Processes without a sandbox (the harness's vellora-cmd and Chromium)
// get system XDG data and config folders of their own (systemDesktopFolders). The real program's web
// process runs in WebKit's sandbox, which shows it the system's own folders only, so there the computer's
// data folder masks every application of the system instead (maskSystemApplications): a desktop entry
// with Hidden=true under the same name hides the system's one, and with it every MIME default naming it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const SYSTEM_DATA = '/usr/share';
const SYSTEM_APPLICATIONS = ['/usr/local/share/applications', '/usr/share/applications'];
const PRESENTATION_TYPES = [
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  'application/vnd.ms-powerpoint',
];

// Indexes a computer's applications by type, as installing a desktop entry does.
function indexApplications(apps) {
  execFileSync('update-desktop-database', [apps], { stdio: 'ignore' });
}

/** The desktop IDs of the entries under an applications folder (subfolders join the ID with "-"). */
function desktopIds(folder, prefix = '') {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((item) => {
    if (item.isDirectory()) return desktopIds(path.join(folder, item.name), `${prefix}${item.name}-`);
    return item.name.endsWith('.desktop') ? [`${prefix}${item.name}`] : [];
  });
}

/** Hides every application of the system from a computer whose XDG_DATA_HOME is `dataHome`. */
export function maskSystemApplications(dataHome) {
  const apps = path.join(dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  for (const id of new Set(SYSTEM_APPLICATIONS.flatMap((folder) => desktopIds(folder)))) {
    const mask = path.join(apps, id);
    if (!fs.existsSync(mask)) fs.writeFileSync(mask, `[Desktop Entry]\nType=Application\nName=${id}\nHidden=true\n`);
  }
}

/** Makes the computer's system folders under `root`; the variables that point a process at them. */
export function systemDesktopFolders(root) {
  const data = path.join(root, 'system-data');
  const config = path.join(root, 'system-config');
  fs.mkdirSync(data, { recursive: true, mode: 0o700 });
  fs.mkdirSync(config, { recursive: true, mode: 0o700 });
  for (const name of fs.readdirSync(SYSTEM_DATA)) {
    if (name === 'applications') continue;
    const link = path.join(data, name);
    if (!fs.existsSync(link)) fs.symlinkSync(path.join(SYSTEM_DATA, name), link);
  }
  return { XDG_DATA_DIRS: data, XDG_CONFIG_DIRS: config };
}

/**
 * A stand-in presentation program in the computer's own data folder (`dataHome`, its XDG_DATA_HOME), the
 * default for both presentation types in its config folder (`configHome`): a desktop entry whose program
 * appends each path it was given, one a line, to `record`.
 */
export function presentationStandIn({ dataHome, configHome, record, scriptDir }) {
  const script = path.join(scriptDir, 'record-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'vellora-test-presenter.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Test presenter',
      `Exec=${script} %f`,
      `MimeType=${PRESENTATION_TYPES.join(';')};`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  indexApplications(apps);
  fs.mkdirSync(configHome, { recursive: true });
  const defaults = PRESENTATION_TYPES.map((type) => `${type}=vellora-test-presenter.desktop`).join('\n');
  fs.writeFileSync(path.join(configHome, 'mimeapps.list'), `[Default Applications]\n${defaults}\n`);
  return record;
}

/**
 * Debian's archive manager as a desktop would have it installed: its own desktop entry (which declares
 * application/zip, the supertype of .pptx), in the computer's own data folder, with its program replaced by
 * one that appends each path it was given to `record`.
 */
export function archiveManagerStandIn({ dataHome, record, scriptDir }) {
  const script = path.join(scriptDir, 'record-archive.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const entry = fs
    .readFileSync(path.join(SYSTEM_DATA, 'applications', 'xarchiver.desktop'), 'utf8')
    .split('\n')
    .filter((line) => !line.startsWith('TryExec='))
    .map((line) => (line.startsWith('Exec=') ? `Exec=${script} %f` : line))
    .join('\n');
  if (!/^MimeType=.*application\/zip;/m.test(entry)) throw new Error('the archive manager entry declares no zip type');
  const apps = path.join(dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'xarchiver.desktop'), entry);
  indexApplications(apps);
  return record;
}
