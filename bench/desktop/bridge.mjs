// Round trip of a page call through the bridge in the real program, against the same shape of
// call in the bare web-view program (bare_webview --echo: a web channel object that answers at
// once), in one run: rounds of 1,000 sequential calls and of 20 × 100 concurrent ones, the two
// programs taking turns. Prints the medians over the rounds, their spread and the ratios.
//   node bench/desktop/bridge.mjs [rounds]
//   KAVRO_BARE_BIN, KAVRO_DESKTOP_BIN: the two programs (default: the release build)
//   KAVRO_OTHER_BIN: another build of the program (before a change, say), measured alongside as
//   "other"
import { existsSync } from 'node:fs';
import path from 'node:path';
import { CdpSession, listTargets } from '../../testing/desktop-e2e/lib/cdp.mjs';
import { DesktopProgram, repoRoot, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { processTree } from './lib/procs.mjs';

const rounds = Number(process.argv[2] || 7);
const bare = [process.env.KAVRO_BARE_BIN, path.join(repoRoot, 'build/release/bench/desktop/bare_webview')]
  .filter(Boolean)
  .find((p) => existsSync(p));
if (!bare) throw new Error('bare_webview is not built; build the release variant (scripts/build.sh release)');

// Processor time (user + system, in clock ticks) of a process and everything it started: on a
// loaded machine a steadier figure than the wall clock.
function cpuTicks(pid) {
  return processTree(pid).reduce((sum, p) => sum + p.ticks, 0);
}

// One round in the page: `call` is the page's invoke; answers µs per sequential call and calls/s
// of the concurrent batches.
const round = (call) => `(async () => {
  const call = ${call};
  for (let i = 0; i < 200; i++) await call();
  const t0 = performance.now();
  for (let i = 0; i < 1000; i++) await call();
  const sequential = (performance.now() - t0) * 1000 / 1000;
  const t1 = performance.now();
  for (let b = 0; b < 20; b++) await Promise.all(Array.from({ length: 100 }, () => call()));
  const concurrent = 2000 / ((performance.now() - t1) / 1000);
  return { sequential, concurrent };
})()`;

const subjects = [
  {
    name: 'bare echo',
    start: () =>
      DesktopProgram.start({
        bin: bare,
        args: ['--echo', path.join(repoRoot, 'bench/desktop/trivial')],
      }),
    ready: '!!window.__ECHO__',
    call: "() => window.__ECHO__.invoke('plugin:app|version', {})",
  },
  {
    name: 'kavro',
    start: () => DesktopProgram.start(),
    ready: '!!window.__KAVRO__',
    call: "() => window.__KAVRO__.invoke('plugin:app|version')",
  },
];
if (process.env.KAVRO_OTHER_BIN) {
  subjects.push({
    ...subjects[1],
    name: 'other',
    start: () => DesktopProgram.start({ bin: process.env.KAVRO_OTHER_BIN }),
  });
}

// The page of the app's origin, once its bridge (or echo) is there.
async function appPage(program, ready) {
  const target = await waitFor(
    async () =>
      (await listTargets(program.devtoolsPort)).find((t) => t.type === 'page' && t.url.startsWith('app://localhost/')),
    { what: 'the page' },
  );
  const page = await CdpSession.connect(target.webSocketDebuggerUrl);
  await waitFor(() => page.evaluate(ready), { what: ready });
  return page;
}

for (const s of subjects) {
  s.program = await s.start();
  s.page = await appPage(s.program, s.ready);
  s.results = [];
}
try {
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < subjects.length; k++) {
      const s = subjects[(i + k) % subjects.length];
      const before = cpuTicks(s.program.child.pid);
      const result = await s.page.evaluate(round(s.call));
      // 3,200 calls a round; ticks are 10 ms
      result.cpu = ((cpuTicks(s.program.child.pid) - before) * 10000) / 3200;
      s.results.push(result);
    }
  }
} finally {
  for (const s of subjects) {
    s.page?.close();
    await s.program?.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figures = {};
for (const s of subjects) {
  const seq = s.results.map((r) => r.sequential);
  const conc = s.results.map((r) => r.concurrent);
  const cpu = s.results.map((r) => r.cpu);
  figures[s.name] = { seq: median(seq), conc: median(conc), cpu: median(cpu) };
  console.log(
    `${s.name.padEnd(10)} sequential: median ${median(seq).toFixed(0)} µs a call over ${rounds} rounds of 1,000 ` +
      `(min ${Math.min(...seq).toFixed(0)}, max ${Math.max(...seq).toFixed(0)}); ` +
      `100 concurrent: median ${median(conc).toFixed(0)} calls/s (min ${Math.min(...conc).toFixed(0)}, max ${Math.max(...conc).toFixed(0)}); ` +
      `processor time of its processes: median ${median(cpu).toFixed(0)} µs a call (min ${Math.min(...cpu).toFixed(0)}, max ${Math.max(...cpu).toFixed(0)})`,
  );
}
const base = figures['bare echo'];
for (const name of ['kavro', 'other'].filter((n) => figures[n])) {
  console.log(`${name}/bare sequential time a call ${(figures[name].seq / base.seq).toFixed(2)}`);
  console.log(`${name}/bare concurrent time a call ${(base.conc / figures[name].conc).toFixed(2)}`);
}
