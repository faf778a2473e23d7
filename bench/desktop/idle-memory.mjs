// Idle memory of the desktop program once signed in with the chat list shown, beside the bare
// web-view program (bare_webview.cpp) serving the same web build signed in to the same development
// service, in one run: the programs take turns, each on its own display and profile. Each start
// signs in as alice, waits for her conversation list, lets the page settle, then sums RSS, PSS and
// USS over the program and its web engine processes. Prints medians and the ratios.
//   node bench/desktop/idle-memory.mjs [runs] [settle seconds]
//   KAVRO_BARE_BIN, KAVRO_DESKTOP_BIN: the two programs (default: the release build)
//   KAVRO_OTHER_BIN: another build of the program (before a change, say), measured alongside
// The service listens on 127.0.0.1:8790, where the web build looks for it: run this in a network
// namespace of its own on a shared machine.
import { existsSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CdpSession, listTargets } from '../../testing/desktop-e2e/lib/cdp.mjs';
import { DesktopProgram, programPath, repoRoot, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from '../../testing/desktop-e2e/lib/dev-service.mjs';
import { signIn } from '../../testing/desktop-e2e/lib/page-actions.mjs';
import { memoryKiB, processTree } from './lib/procs.mjs';

const runs = Number(process.argv[2] || 5);
const settleMs = Number(process.argv[3] || 10) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const bare = [process.env.KAVRO_BARE_BIN, path.join(repoRoot, 'build/release/bench/desktop/bare_webview')]
  .filter(Boolean)
  .find((p) => existsSync(p));
if (!bare) throw new Error('bare_webview is not built; build the release variant (scripts/build.sh release)');
const dist = path.join(repoRoot, 'dist');
if (!existsSync(path.join(dist, 'index.html'))) throw new Error('dist/ is not built; run scripts/build-web.sh');

const variants = [
  { name: 'bare-dist', bin: bare, args: [dist] },
  { name: 'kavro', bin: programPath(), args: [] },
];
if (process.env.KAVRO_OTHER_BIN) variants.push({ name: 'other', bin: process.env.KAVRO_OTHER_BIN, args: [] });

async function measureOnce(variant) {
  const program = await DesktopProgram.start({ bin: variant.bin, args: variant.args, env: SERVICE_UPDATER_ENV });
  let page;
  try {
    const target = await waitFor(
      async () => (await listTargets(program.devtoolsPort)).find((t) => t.type === 'page' && t.url.startsWith('app://')),
      { what: `the page of ${variant.name}` },
    );
    page = await CdpSession.connect(target.webSocketDebuggerUrl);
    await signIn(page, 'alice', 'alice123');
    await sleep(settleMs);
    const pids = processTree(program.child.pid).map((p) => p.pid);
    return { processes: pids.length, ...memoryKiB(pids) };
  } finally {
    page?.close();
    await program.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const mib = (kib) => (kib / 1024).toFixed(1);

const service = await startDevService();
const loadBefore = load();
try {
  for (const v of variants) v.results = [];
  for (let i = 0; i < runs; i++) {
    for (let k = 0; k < variants.length; k++) {
      const v = variants[(i + k) % variants.length];
      v.results.push(await measureOnce(v));
    }
  }
} finally {
  await service.stop();
}

console.log(`load average before ${loadBefore}, after ${load()}; ${os.cpus().length} cores; settled ${settleMs / 1000} s`);
const figure = (v, key) => median(v.results.map((r) => r[key]));
for (const v of variants) {
  console.log(
    `${v.name.padEnd(10)} signed in, idle, ${figure(v, 'processes')} processes (medians of ${runs}): ` +
      `PSS ${mib(figure(v, 'pss'))} MiB, USS ${mib(figure(v, 'uss'))} MiB, RSS ${mib(figure(v, 'rss'))} MiB; ` +
      `main process USS ${mib(figure(v, 'mainUss'))} MiB (min ${mib(Math.min(...v.results.map((r) => r.mainUss)))}, ` +
      `max ${mib(Math.max(...v.results.map((r) => r.mainUss)))})`,
  );
}
const base = variants[0];
for (const v of variants.slice(1)) {
  console.log(
    `${v.name}/bare-dist signed-in idle PSS ${(figure(v, 'pss') / figure(base, 'pss')).toFixed(3)}, ` +
      `USS ${(figure(v, 'uss') / figure(base, 'uss')).toFixed(3)}`,
  );
}
