// Start-up of the desktop program under Xvfb beside a bare web-view program (bare_webview.cpp),
// in one run so that the three figures share the machine's load:
//   bare-trivial  the bare program showing a one-paragraph page: the web engine's own cost
//   bare-dist     the bare program serving the web build (dist/): the engine plus the page
//   kavro         the desktop program
// Each figure is the time from spawning the process to the main page's first paint (median of
// several runs; the programs take turns, each on its own display and profile, after one warm-up
// start that creates the profile and, once its page has settled, ends as a session does: SIGTERM,
// the page's storage written out, so that every start finds what its page kept for the next).
// Then the summed RSS, PSS and USS of each program and its web engine processes once idle,
// medians over the runs.
//   node bench/desktop/startup.mjs [runs]
//   KAVRO_BARE_BIN, KAVRO_DESKTOP_BIN: the two programs (default: the release build)
//   KAVRO_OTHER_BIN: another build of the program (before a change, say), measured alongside as
//   "other"
//   KAVRO_OTHER_DIST: another web build (a copy of dist/ before a change), served by the bare
//   program alongside as "bare-other-dist"
//   KAVRO_STARTUP_MEMORY=0: first paint only, without the idle wait and memory of each start
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CdpSession, listTargets } from '../../testing/desktop-e2e/lib/cdp.mjs';
import { freePort, programEnv, programPath, repoRoot, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { memoryKiB, processTree } from './lib/procs.mjs';

const runs = Number(process.argv[2] || 7);
const measureMemory = process.env.KAVRO_STARTUP_MEMORY !== '0';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The page's work after its first paint (what it keeps for the next start among it) is done by then.
const WARM_UP_SETTLE_MS = 2000;

function barePath() {
  const candidates = [process.env.KAVRO_BARE_BIN, path.join(repoRoot, 'build/release/bench/desktop/bare_webview')];
  const found = candidates.filter(Boolean).find((p) => existsSync(p));
  if (!found) throw new Error('bare_webview is not built; build the release variant (scripts/build.sh release)');
  return found;
}

const dist = path.join(repoRoot, 'dist');
if (!existsSync(path.join(dist, 'index.html'))) throw new Error('dist/ is not built; run scripts/build-web.sh');

const variants = [
  { name: 'bare-trivial', bin: barePath(), args: [path.join(repoRoot, 'bench/desktop/trivial')] },
  { name: 'bare-dist', bin: barePath(), args: [dist] },
  { name: 'kavro', bin: programPath(), args: [] },
];
if (process.env.KAVRO_OTHER_DIST)
  variants.push({ name: 'bare-other-dist', bin: barePath(), args: [path.resolve(process.env.KAVRO_OTHER_DIST)] });
if (process.env.KAVRO_OTHER_BIN) variants.push({ name: 'other', bin: process.env.KAVRO_OTHER_BIN, args: [] });

// An Xvfb on a display number it picks itself.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3].on('data', (d) => (text += d));
  await waitFor(() => text.includes('\n') || xvfb.exitCode !== null, { timeout: 10000, what: 'Xvfb' });
  if (!text.includes('\n')) throw new Error('Xvfb did not start');
  return { xvfb, display: `:${text.trim()}` };
}

// The shared objects the main process has mapped (what the dynamic linker and dlopen brought in).
function sharedObjects(pid) {
  try {
    const paths = readFileSync(`/proc/${pid}/maps`, 'utf8')
      .split('\n')
      .map((line) => line.split(/\s+/)[5])
      .filter((p) => p && /\.so(\.|$)/.test(path.basename(p)));
    return new Set(paths).size;
  } catch {
    return NaN;
  }
}

const descendants = (pid) => processTree(pid).map((p) => p.pid);

// One start: spawn, wait for the page's first paint, optionally measure memory once idle, stop.
// `warmUp`: the page settles, then the program is asked to end and given time to.
async function startOnce(variant, { measureMemory = false, warmUp = false } = {}) {
  const { xvfb, display } = await startXvfb();
  const devtoolsPort = await freePort();
  const home = variant.home;
  const spawnedAt = Date.now();
  const child = spawn(variant.bin, [...variant.args, '--disable-gpu'], {
    env: programEnv({ display, home, devtoolsPort }),
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let session;
  try {
    const target = await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`${variant.name} ended:\n${stderr.slice(-2000)}`);
        return (await listTargets(devtoolsPort)).find((t) => t.type === 'page' && t.url.startsWith('app://localhost/'));
      },
      { interval: 20, what: `the page of ${variant.name}` },
    );
    session = await CdpSession.connect(target.webSocketDebuggerUrl);
    const paint = await waitFor(
      () =>
        session.evaluate(`(() => {
          const p = performance.getEntriesByType('paint');
          const first = p.find((e) => e.name === 'first-paint');
          const contentful = p.find((e) => e.name === 'first-contentful-paint');
          return first ? { first: performance.timeOrigin + first.startTime,
                           contentful: contentful ? performance.timeOrigin + contentful.startTime : 0,
                           origin: performance.timeOrigin } : 0;
        })()`),
      { interval: 50, what: `first paint of ${variant.name}` },
    );
    const objects = sharedObjects(child.pid);
    if (warmUp) {
      await sleep(WARM_UP_SETTLE_MS);
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(10000)]);
    }
    let memory;
    if (measureMemory) {
      await sleep(5000);
      const pids = descendants(child.pid);
      memory = { processes: pids.length, ...memoryKiB(pids) };
    }
    return {
      paint: paint.first - spawnedAt,
      contentful: paint.contentful ? paint.contentful - spawnedAt : NaN,
      navigation: paint.origin - spawnedAt,
      objects,
      memory,
    };
  } finally {
    if (session) session.close();
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    await exited;
    xvfb.kill('SIGTERM');
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const loadBefore = load();
for (const v of variants) {
  v.home = mkdtempSync(path.join(os.tmpdir(), `kavro-startup-${v.name}-`));
  v.results = [];
  await startOnce(v, { warmUp: true }); // creates the profile, fills the page cache
}
try {
  for (let i = 0; i < runs; i++) {
    // Take turns in a rotating order, so no program always follows the same one.
    for (let k = 0; k < variants.length; k++) {
      const v = variants[(i + k) % variants.length];
      v.results.push(await startOnce(v, { measureMemory }));
    }
  }
} finally {
  for (const v of variants) rmSync(v.home, { recursive: true, force: true });
}

console.log(`load average before ${loadBefore}, after ${load()}; ${os.cpus().length} cores`);
const figures = {};
for (const v of variants) {
  const paints = v.results.map((r) => r.paint);
  figures[v.name] = median(paints);
  const memory = {};
  for (const key of ['processes', 'rss', 'pss', 'uss', 'mainUss'])
    memory[key] = measureMemory ? median(v.results.map((r) => r.memory[key])) : NaN;
  console.log(
    `${v.name.padEnd(12)} first paint after spawn: median ${median(paints).toFixed(0)} ms over ${runs} runs ` +
      `(min ${Math.min(...paints).toFixed(0)}, max ${Math.max(...paints).toFixed(0)}); ` +
      `navigation start ${median(v.results.map((r) => r.navigation)).toFixed(0)} ms, ` +
      `first contentful paint ${median(v.results.map((r) => r.contentful)).toFixed(0)} ms; ` +
      `${median(v.results.map((r) => r.objects))} shared objects mapped at first paint` +
      (measureMemory
        ? `; idle memory of ${memory.processes} processes: RSS ${(memory.rss / 1024).toFixed(1)} MiB, ` +
          `PSS ${(memory.pss / 1024).toFixed(1)} MiB, USS ${(memory.uss / 1024).toFixed(1)} MiB ` +
          `(main process ${(memory.mainUss / 1024).toFixed(1)} MiB)`
        : ''),
  );
}
const uss = (name) => median(variants.find((v) => v.name === name).results.map((r) => r.memory.uss));
for (const name of ['kavro', 'other'].filter((n) => figures[n] && measureMemory)) {
  console.log(`${name}/bare-dist idle USS ${(uss(name) / uss('bare-dist')).toFixed(2)}`);
}
console.log(`kavro/bare-dist    ${(figures.kavro / figures['bare-dist']).toFixed(2)}`);
console.log(`kavro/bare-trivial ${(figures.kavro / figures['bare-trivial']).toFixed(2)}`);
if (figures['bare-other-dist']) {
  console.log(`bare-dist/bare-other-dist ${(figures['bare-dist'] / figures['bare-other-dist']).toFixed(2)}`);
}
if (figures.other) {
  console.log(`other/bare-dist    ${(figures.other / figures['bare-dist']).toFixed(2)}`);
  console.log(`other/bare-trivial ${(figures.other / figures['bare-trivial']).toFixed(2)}`);
}
