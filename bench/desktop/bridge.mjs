// Round trip of a page call through the bridge in the real program: sequential latency (median and
// 95th percentile) and throughput of 100 concurrent calls.
//   node bench/desktop/bridge.mjs
import { DesktopProgram } from '../../testing/desktop-e2e/lib/desktop.mjs';

const program = await DesktopProgram.start();
try {
  const page = await program.page();
  const result = await page.evaluate(`(async () => {
    const k = window.__KAVRO__;
    for (let i = 0; i < 200; i++) await k.invoke('plugin:app|version');
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t0 = performance.now();
      await k.invoke('plugin:app|version');
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const batches = 20;
    const t1 = performance.now();
    for (let b = 0; b < batches; b++) {
      await Promise.all(Array.from({ length: 100 }, () => k.invoke('plugin:app|version')));
    }
    const concurrentMs = performance.now() - t1;
    const own = [];
    for (let i = 0; i < 500; i++) {
      const t0 = performance.now();
      await k.invoke('unregister_all_global_keys');
      own.push(performance.now() - t0);
    }
    own.sort((a, b) => a - b);
    return {
      median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)],
      ownMedian: own[own.length >> 1],
      concurrentPerSecond: (batches * 100) / (concurrentMs / 1000),
    };
  })()`);
  console.log(`sequential plugin invoke: median ${(result.median * 1000).toFixed(0)} µs, p95 ${(result.p95 * 1000).toFixed(0)} µs`);
  console.log(`sequential own command: median ${(result.ownMedian * 1000).toFixed(0)} µs`);
  console.log(`100 concurrent invokes: ${result.concurrentPerSecond.toFixed(0)} calls/s`);
  page.close();
} finally {
  await program.stop();
}
