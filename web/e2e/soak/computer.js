// A computer of a soak: its own folders, a desktop session (D-Bus with an unlocked keyring that outlives the
// program's starts), its stored credentials in its keyring as the setup would have left them, and the program
// started directly, so its exit and signal are seen. In the automation build the program runs with
// --automation and its remote inspector, and a WebKitWebDriver in --target mode attaches to read its screen;
// the program does its work without it.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { computerEnvironment, delay, freePort, makeComputer, startChild } from '../real/lib/host.js';
import { attach, startDesktopSession } from '../real/lib/update.js';

const APP_ID = 'cn.vellora.desktop';

function storeSecret(env, account, secret) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      'secret-tool',
      ['store', `--label=${account}.${APP_ID}`, 'service', APP_ID, 'account', account],
      { env, timeout: 30_000 },
      (error, _stdout, stderr) => (error ? reject(new Error(`secret-tool: ${error.message} ${stderr}`)) : resolve()),
    );
    child.stdin.end(secret);
  });
}

/** /proc/<pid>/status VmRSS in KiB, or null when the process is gone. */
export function rssKiB(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// The page's web storage as WebKit keeps it on disk (SQLite, values in UTF-16LE), read without the program.
const READ_STORAGE = `
import glob, json, sqlite3, sys
found = None
for name in sorted(glob.glob(sys.argv[1] + '/*.localstorage')):
    db = sqlite3.connect('file:' + name + '?mode=ro', uri=True)
    row = db.execute('SELECT value FROM ItemTable WHERE key = ?', (sys.argv[2],)).fetchone()
    db.close()
    if row:
        found = bytes(row[0]).decode('utf-16-le')
print(json.dumps(found))
`;

/** Whether any process of the group led by `pid` is left. */
function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Every process below `pid` (children, their children…) as {pid, name}; WebKit's sandbox puts one between. */
export function descendantsOf(pid) {
  const all = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      all.push({
        pid: Number(entry),
        name: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(stat.slice(close + 2).split(' ')[1]),
      });
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const parents = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (parents.has(p.ppid) && !parents.has(p.pid)) {
        parents.add(p.pid);
        found.push({ pid: p.pid, name: p.name });
        grew = true;
      }
    }
  }
  return found;
}

/** The inode of the loopback TCP socket whose local port is `port` (/proc/net/tcp), or null. */
export function loopbackSocketInode(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[1]?.endsWith(`:${hex}`)) return fields[9];
  }
  return null;
}

function holdsSocket(pid, inode) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === `socket:[${inode}]`;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

/** Every file below `dir` (no symbolic links followed). */
export function filesBelow(dir) {
  const out = [];
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  walk(dir);
  return out;
}

/**
 * name: the computer's name; program: the automation or normal build's executable; automation: whether to
 * attach WebDriver; display: the virtual display; secrets: {account: value} stored in its keyring.
 */
export async function startComputer({ name, program, automation, display, secrets }) {
  const computer = makeComputer(`soak-${name}`);
  const desktop = await startDesktopSession(computer, display);
  const env = { ...computerEnvironment(computer, display), DBUS_SESSION_BUS_ADDRESS: desktop.address };
  for (const [account, value] of Object.entries(secrets)) await storeSecret(env, account, value);

  const c = {
    computer,
    dataDir: path.join(computer.dirs.data, APP_ID),
    runs: [],
    run: null,
    session: null,
    driver: null,
    outputs: [],

    /** Starts the program; records how each run ended. */
    async start() {
      const args = [];
      const runEnv = { ...env };
      let inspectorPort = null;
      if (automation) {
        inspectorPort = await freePort();
        args.push('--automation');
        runEnv.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
      }
      // Started in the computer's own folder, where the kernel writes a core file ("core") if it crashes.
      const child = startChild(program, args, {
        env: runEnv,
        cwd: computer.dirs.root,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      const run = { pid: child.child.pid, startedAt: Date.now(), end: null, planned: false, child, inspectorPort };
      child.exited.then((end) => {
        run.end = { ...end, at: Date.now() };
      });
      c.runs.push(run);
      c.run = run;
      if (automation) await c.attach();
      return run;
    },

    /** A WebDriver session on the running program (automation build only). */
    async attach() {
      await c.detach();
      const attached = await attach({ inspectorPort: c.run.inspectorPort });
      c.session = attached.session;
      c.driver = attached.driver;
    },
    async detach() {
      const driver = c.driver;
      c.session = null;
      c.driver = null;
      if (driver) await driver.stop();
    },

    alive: () => Boolean(c.run && c.run.end === null),
    /** Whether the running program or one of its processes holds the socket. */
    holds(inode) {
      if (!c.alive()) return false;
      return [c.run.pid, ...descendantsOf(c.run.pid).map((k) => k.pid)].some((pid) => holdsSocket(pid, inode));
    },

    /** SIGKILL of the program's main process, as a power cut or a task manager would end it; false when it had ended. */
    async kill() {
      const run = c.run;
      if (run.end) return false;
      run.planned = true;
      await c.detach();
      process.kill(run.pid, 'SIGKILL');
      await run.child.exited;
      // The web and network processes follow their UI process; whatever is left after a while goes too.
      for (let i = 0; i < 50 && groupAlive(run.pid); i += 1) await delay(200);
      try {
        process.kill(-run.pid, 'SIGKILL');
      } catch {
        // the group is gone
      }
      return true;
    },

    /** {program, web, network} RSS in KiB of the running program and its WebKit children. */
    memory() {
      if (!c.alive()) return null;
      const kids = descendantsOf(c.run.pid);
      const sum = (re) => kids.filter((k) => re.test(k.name)).reduce((total, k) => total + (rssKiB(k.pid) ?? 0), 0);
      return { program: rssKiB(c.run.pid), web: sum(/WebProces/), network: sum(/NetworkP/) };
    },
    /**
     * The core file a crashed run left in the computer's folder, kept under the run's pid (the next crash
     * would write over it); null when the system wrote none.
     */
    keepCore(run) {
      const file = path.join(computer.dirs.root, 'core');
      if (!fs.existsSync(file)) return null;
      const kept = path.join(computer.dirs.root, `core.${run.pid}`);
      fs.renameSync(file, kept);
      return kept;
    },

    /** An item of the page's localStorage as last written to disk (null when there is none). */
    storedItem(key) {
      const dir = path.join(c.dataDir, 'webview', 'data', 'localstorage');
      return JSON.parse(execFileSync('python3', ['-c', READ_STORAGE, dir, key], { encoding: 'utf8', timeout: 30_000 }));
    },
    webProcesses: () =>
      c.alive()
        ? descendantsOf(c.run.pid)
            .filter((k) => /WebProces/.test(k.name))
            .map((k) => k.pid)
        : [],

    async stop() {
      await c.detach();
      for (const run of c.runs) await run.child.stop();
      await desktop.stop();
    },
    output: () =>
      c.runs
        .map((run, i) => `--- ${name}, run ${i + 1} (pid ${run.pid})\n${run.child.output().slice(-8000)}`)
        .join('\n'),
  };
  return c;
}
