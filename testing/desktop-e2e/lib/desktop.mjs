// Starts the real desktop program under a private Xvfb display with isolated per-user folders,
// and drives it through its test hooks (standard input) and the DevTools port.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CdpSession, listTargets } from './cdp.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

export function programPath() {
  const candidates = [
    process.env.KAVRO_DESKTOP_BIN,
    path.join(repoRoot, "build/release/native/src/shell/kavronet-desktop"),
    path.join(repoRoot, "build/asan/native/src/shell/kavronet-desktop"),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error('kavronet-desktop is not built; run scripts/build.sh first');
  return found;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(predicate, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  while (Date.now() < end) {
    try {
      const v = await predicate();
      if (v) return v;
    } catch (err) {
      lastError = err;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

// Ends a child started `detached` and its whole process group, and waits for it to be gone.
export async function stopGroup(child, graceMs = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // already gone
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), graceMs);
  await exited;
  clearTimeout(timer);
}

// A private Xvfb on a display number it picks itself: it writes the number to the descriptor of
// -displayfd once it accepts connections, so the start waits exactly as long as it takes.
async function startXvfb(screen = '1600x1000x24') {
  // -noreset: when the program restarts itself its last client leaves, and a server that resets
  // then refuses the new copy's connection for a moment.
  const args = ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'];
  const xvfb = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let number = '';
  let errors = '';
  xvfb.stdio[3].on('data', (d) => (number += d));
  xvfb.stderr.on('data', (d) => (errors += d));
  try {
    await waitFor(() => /^\d+\n/.test(number) || xvfb.exitCode !== null, { timeout: 20000, interval: 20, what: 'Xvfb' });
  } catch (err) {
    xvfb.kill('SIGKILL');
    throw err;
  }
  if (xvfb.exitCode !== null) throw new Error(`Xvfb did not start:\n${errors}`);
  return { xvfb, display: `:${number.trim()}` };
}

// A tray host on `display` (a bare Xvfb has none): the program's tray icon docks there.
function startTrayHost(display) {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--SetDockType', 'false'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  tray.on('error', () => {}); // missing: the test waiting for the tray says so
  return tray;
}

// The environment of a program under test: its own display, home folders and DevTools port, no
// session bus (so that none of the machine's is touched; the program copes without one), and the
// web engine set up for a root account without GPU.
export function programEnv({ display, home, devtoolsPort }) {
  return {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: home,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --no-first-run --disable-background-networking',
    QT_QUICK_BACKEND: 'software',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtoolsPort}`,
  };
}

export class DesktopProgram {
  // `bin` and `args`: another program started the same way (the benchmarks' bare web view).
  // `tray`: a tray host runs on the program's display (scripts/deps: trayer). `screen`: the
  // display's size and depth as Xvfb takes it.
  static async start({ env = {}, home, bin = programPath(), args = [], tray = false, screen } = {}) {
    const { xvfb, display } = await startXvfb(screen);
    const trayHost = tray ? startTrayHost(display) : null;
    const devtoolsPort = await freePort();
    const ownHome = !home;
    home = home || mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-home-'));
    const spawnedAt = Date.now();
    const childEnv = {
      ...programEnv({ display, home, devtoolsPort }),
      KAVRO_TEST_HOOKS: '1',
      KAVRO_PAGE_CONSOLE: '1',
      ...env,
    };
    const child = spawn(bin, [...args, '--disable-gpu'], { env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    const program = new DesktopProgram(child, xvfb, devtoolsPort, home, ownHome);
    program.trayHost = trayHost;
    program.spawnedAt = spawnedAt;
    program.env = childEnv; // the same start again (a second copy on this profile and display)
    try {
      await program.waitForStart();
    } catch (err) {
      err.message += `\n--- program stderr (pid ${child.pid}) ---\n${program.stderr.slice(-4000)}`;
      err.program = program;
      throw err;
    }
    return program;
  }

  constructor(child, xvfb, devtoolsPort, home, ownHome) {
    this.child = child;
    this.xvfb = xvfb;
    this.devtoolsPort = devtoolsPort;
    this.home = home;
    this.ownHome = ownHome;
    this.stdout = '';
    this.stderr = '';
    this.exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stdout.on('data', (d) => (this.stdout += d));
    child.stderr.on('data', (d) => (this.stderr += d));
  }

  waitForOutput(text, timeout = Number(process.env.KAVRO_START_TIMEOUT || 60000)) {
    return waitFor(() => this.stdout.includes(text) || this.child.exitCode !== null, { timeout, what: text }).then(() => {
      if (!this.stdout.includes(text)) throw new Error(`program ended before "${text}":\n${this.stderr}`);
    });
  }

  // A test build announces its hooks once the main window exists; a release build (benchmarks) has
  // none, and is ready when its page is.
  async waitForStart() {
    const appPage = async () => {
      const targets = await Promise.race([listTargets(this.devtoolsPort), sleep(2000).then(() => [])]).catch(() => []);
      return targets.some((t) => t.type === 'page' && t.url.startsWith('app://'));
    };
    let pageSeenAt = 0;
    await waitFor(
      async () => {
        if (this.stdout.includes('TEST-HOOKS READY') || this.child.exitCode !== null) return true;
        if (!pageSeenAt && (await appPage())) pageSeenAt = Date.now();
        return pageSeenAt && Date.now() - pageSeenAt > 3000;
      },
      { timeout: Number(process.env.KAVRO_START_TIMEOUT || 60000), what: 'the program to start' },
    );
    if (this.child.exitCode !== null && !this.stdout.includes('TEST-HOOKS READY')) {
      throw new Error(`program ended before it was ready:\n${this.stderr}`);
    }
    this.hooks = this.stdout.includes('TEST-HOOKS READY');
  }

  hook(line) {
    if (!this.hooks) throw new Error('this build of the program has no test hooks (scripts/build.sh asan has)');
    this.child.stdin.write(line + '\n');
  }

  // The windows' state as the program reports it.
  async state() {
    const before = this.stdout.length;
    this.hook('state');
    await waitFor(() => this.stdout.indexOf('STATE ', before) >= 0 && this.stdout.indexOf('\n', this.stdout.indexOf('STATE ', before)) >= 0, {
      timeout: 10000,
      what: 'state line',
    });
    const start = this.stdout.indexOf('STATE ', before) + 6;
    return JSON.parse(this.stdout.slice(start, this.stdout.indexOf('\n', start)));
  }

  // A DevTools session on the page whose URL starts with `prefix`.
  async page(prefix = 'app://localhost/') {
    const target = await waitFor(
      async () => (await listTargets(this.devtoolsPort)).find((t) => t.type === 'page' && t.url.startsWith(prefix)),
      { what: `a page at ${prefix}` },
    );
    const session = await CdpSession.connect(target.webSocketDebuggerUrl);
    await waitFor(() => session.evaluate('document.readyState !== "loading" && !!window.__KAVRO__'), {
      what: 'the page and its bridge',
    });
    return session;
  }

  // Copies the program started of itself (a restart after an update) share its private HOME.
  ownedProcesses() {
    const marker = `HOME=${this.home}\0`;
    const pids = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry) || Number(entry) === this.child.pid) continue;
      try {
        if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(marker)) pids.push(Number(entry));
      } catch {
        // gone, or not ours to read
      }
    }
    return pids;
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.kill('SIGKILL');
      await this.exit;
    }
    for (const pid of this.ownedProcesses()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    this.trayHost?.kill('SIGTERM');
    this.xvfb.kill('SIGTERM');
    if (this.ownHome) rmSync(this.home, { recursive: true, force: true });
  }
}

// Starts `npm start` of a package of this checkout (testing/<folder>) in a process group of its own
// and resolves once it prints "<name> listening on <address>", with that address and a stop that
// ends the whole group (SIGKILL if it lingers) before the next test starts its own.
export async function spawnListening(folder, name, args, what) {
  const child = spawn('npm', ['start', '--silent', '--', ...args], {
    cwd: path.join(repoRoot, 'testing', folder),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const listening = new RegExp(`${name} listening on (http://127\\.0\\.0\\.1:\\d+)`);
  const url = await waitFor(() => listening.exec(output)?.[1] || child.exitCode !== null, { timeout: 60000, what });
  if (child.exitCode !== null) throw new Error(`${what} did not start:\n${output}`);
  return { url, stop: () => stopGroup(child) };
}
