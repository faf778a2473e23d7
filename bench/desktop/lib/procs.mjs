// A program's processes as /proc has them: the process and everything it started, each with its
// processor time so far (user + system, in clock ticks of 10 ms), and their memory.
import { readdirSync, readFileSync } from 'node:fs';

export function processTree(pid) {
  const children = new Map();
  const ticks = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
      ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // the process ended meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all.map((p) => ({ pid: p, ticks: ticks.get(p) ?? 0 }));
}

// RSS and PSS summed over the processes; USS (pages no other process maps) too, which, unlike PSS,
// does not move with what other programs on the machine map of the same libraries; and the main
// process's own USS.
export function memoryKiB(pids) {
  let rss = 0;
  let pss = 0;
  let uss = 0;
  let mainUss = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)[1]);
      rss += field('Rss');
      pss += field('Pss');
      const own = field('Private_Clean') + field('Private_Dirty');
      uss += own;
      if (pid === pids[0]) mainUss = own;
    } catch {
      // gone
    }
  }
  return { rss, pss, uss, mainUss };
}
