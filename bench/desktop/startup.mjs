// Start-up of the desktop program under Xvfb: time from spawning the process to the main window's
// first paint (median of several runs), and the summed RSS and PSS of the program and its web
// engine processes once idle.
//   node bench/desktop/startup.mjs [runs]
import { readFileSync, readdirSync } from 'node:fs';
import { DesktopProgram, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';

const runs = Number(process.argv[2] || 5);

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all;
}

function memoryKiB(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch {
      // gone
    }
  }
  return { rss, pss };
}

const paints = [];
let memory;
for (let i = 0; i < runs; i++) {
  const program = await DesktopProgram.start();
  const { spawnedAt } = program;
  try {
    const page = await program.page();
    const paintAt = await waitFor(
      () =>
        page.evaluate(
          `(() => { const p = performance.getEntriesByType('paint')[0]; return p ? performance.timeOrigin + p.startTime : 0; })()`,
        ),
      { what: 'first paint' },
    );
    paints.push(paintAt - spawnedAt);
    if (i === runs - 1) {
      await new Promise((r) => setTimeout(r, 5000));
      const pids = descendants(program.child.pid);
      memory = { processes: pids.length, ...memoryKiB(pids) };
    }
    page.close();
  } finally {
    await program.stop();
  }
}
paints.sort((a, b) => a - b);
const median = paints[Math.floor(paints.length / 2)];
console.log(`first paint after spawn: median ${median.toFixed(0)} ms over ${runs} runs (min ${paints[0].toFixed(0)}, max ${paints.at(-1).toFixed(0)})`);
console.log(`idle memory of ${memory.processes} processes: RSS ${(memory.rss / 1024).toFixed(1)} MiB, PSS ${(memory.pss / 1024).toFixed(1)} MiB`);
