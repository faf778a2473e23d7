// Glass-to-glass latency of a native screen share: a 1920×1080 window under Xvfb paints a frame
// counter 30 times a second (counterwin, which logs when the X server had each value), the program
// shares it at 30 fps through the media room of this checkout, and a Chromium subscriber reads the
// counter back from the frames it presents (a few a second). Latency is presentation time minus paint time (one
// machine, one clock). Prints the median and the 95th percentile, the frames the subscriber
// received, decoded and showed a second, and the processor time of the program's processes during
// the measurement (% of one core).
//   node bench/desktop/share-latency.mjs [seconds]
//   KAVRO_DESKTOP_BIN: the program (default: the release build)
//   KAVRO_OTHER_BIN: another build of the program (before a change, say), measured alongside as
//   "other"
//   KAVRO_COUNTERWIN_BIN: the painting window (default: build/release, else build/asan)
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, programPath, repoRoot, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { roomToken, startMediaRoom } from '../../testing/desktop-e2e/lib/media-room.mjs';
import { RoomSubscriber } from '../../testing/desktop-e2e/lib/room-subscriber.mjs';
import { processTree } from './lib/procs.mjs';

const seconds = Number(process.argv[2] || 20);
const WARM_UP_MS = 4000;
// A read-back at most this often: each one slows the subscriber page's own presentation.
const READ_EVERY_MS = 150;
const counterwin = [
  process.env.KAVRO_COUNTERWIN_BIN,
  path.join(repoRoot, 'build/release/native/src/native_capture/counterwin'),
  path.join(repoRoot, 'build/asan/native/src/native_capture/counterwin'),
]
  .filter(Boolean)
  .find((p) => existsSync(p));
if (!counterwin) throw new Error('counterwin is not built; build the release variant (scripts/build.sh release)');

const subjects = [{ name: 'kavro', bin: programPath() }];
if (process.env.KAVRO_OTHER_BIN) subjects.push({ name: 'other', bin: process.env.KAVRO_OTHER_BIN });

const cpuTicks = (pid) => processTree(pid).reduce((sum, p) => sum + p.ticks, 0);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function measure(subject, room, viewer) {
  const program = await DesktopProgram.start({ bin: subject.bin, screen: '1920x1080x24' });
  let painter;
  try {
    const page = await program.page();
    painter = spawn(counterwin, ['KAVRO latency', '1920', '1080', '30'], {
      env: { ...process.env, DISPLAY: program.env.DISPLAY },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    // Paint times by counter value; a value comes back every 65536 frames (36 minutes at 30 fps).
    const painted = new Map();
    let id = null;
    let rest = '';
    painter.stdout.on('data', (d) => {
      const lines = (rest + d).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const frame = /^FRAME (\d+) ([\d.]+)$/.exec(line);
        if (frame) painted.set(Number(frame[1]), Number(frame[2]));
        else id ??= /^READY (0x[0-9a-f]+)$/.exec(line)?.[1] ?? null;
      }
    });
    await waitFor(() => id, { what: 'the painted window' });
    const roomName = `latency-${subject.name}`;
    const started = await page.settle(
      `window.__KAVRO__.invoke('start_native_screen_share', ${JSON.stringify({
        url: room.wsUrl,
        token: roomToken('sharer-screen', roomName),
        sourceId: `window:${id}`,
        captureVideo: true,
        captureAudio: false,
        audioMode: 'system',
        captureFps: 30,
        captureQuality: 'original',
      })})`,
    );
    if (!started.ok) throw new Error(`${subject.name}: the share did not start: ${JSON.stringify(started.value)}`);
    await viewer.join(room.wsUrl, roomToken(`viewer-${subject.name}`, roomName));
    await viewer.waitForScreen('sharer-screen');
    await viewer.counters('sharer-screen', WARM_UP_MS, READ_EVERY_MS);

    const ticks = cpuTicks(program.child.pid);
    const arrived = await viewer.received('sharer-screen');
    const t0 = Date.now();
    // In pieces: a DevTools call answers within 15 s.
    const seen = [];
    let presented = 0;
    for (let left = seconds * 1000; left > 0; left -= 10000) {
      const piece = await viewer.counters('sharer-screen', Math.min(left, 10000), READ_EVERY_MS);
      seen.push(...piece.seen);
      presented += piece.presented;
    }
    const wall = Date.now() - t0;
    const cpu = ((cpuTicks(program.child.pid) - ticks) * 10 * 100) / wall;
    const arrivedAfter = await viewer.received('sharer-screen');
    await viewer.call('leave');
    await page.settle(`window.__KAVRO__.invoke('stop_native_screen_share')`);
    page.close();

    const latencies = [];
    let unread = 0;
    for (const f of seen) {
      const at = f.value === null ? undefined : painted.get(f.value);
      if (at === undefined) unread++;
      else latencies.push(f.at - at);
    }
    latencies.sort((a, b) => a - b);
    if (latencies.length === 0) throw new Error(`${subject.name}: no frame could be read back`);
    return {
      median: quantile(latencies, 0.5),
      p95: quantile(latencies, 0.95),
      min: latencies[0],
      max: latencies.at(-1),
      received: arrived && arrivedAfter ? (arrivedAfter.received - arrived.received) / (wall / 1000) : NaN,
      decoded: arrived && arrivedAfter ? (arrivedAfter.decoded - arrived.decoded) / (wall / 1000) : NaN,
      shown: presented / (wall / 1000),
      read: seen.length,
      unread,
      cpu,
    };
  } finally {
    painter?.kill('SIGTERM');
    await program.stop();
  }
}

const room = await startMediaRoom();
const viewer = await RoomSubscriber.start();
try {
  for (const s of subjects) {
    const r = await measure(s, room, viewer);
    console.log(
      `${s.name.padEnd(6)} 1920x1080 at 30 fps, ${seconds} s: glass-to-glass median ${r.median.toFixed(0)} ms, ` +
        `p95 ${r.p95.toFixed(0)} ms (min ${r.min.toFixed(0)}, max ${r.max.toFixed(0)}); ` +
        `frames/s received ${r.received.toFixed(1)}, decoded ${r.decoded.toFixed(1)}, shown ${r.shown.toFixed(1)}; ` +
        `${r.read} frames read back, ${r.unread} unreadable; ` +
        `program's processes ${r.cpu.toFixed(0)} % of a core`,
    );
  }
} finally {
  await viewer.stop();
  await room.stop();
}
