// A large community opened in the real program: alice owns communities of N channels (in N/10
// categories, every tenth channel a voice channel, each of which the page follows on the realtime
// socket). Signed in with the chat list shown, each run opens one (the route changes as a click on
// its row changes it) and, from then until its sidebar shows channel rows and the page has answered
// quickly for 2 s (or 60 s have passed), sends DevTools round trips back to back (an evaluation of a
// constant): how long the page keeps a person waiting while it opens. Prints, per size, the time to
// the first channel row, the round trips' median, 95th percentile and longest, and how many took
// 200 ms or more; then the page goes back to the chat list for the next run.
//   node bench/desktop/channel-sidebar.mjs [sizes] [runs]   (default "500,5000", 3 runs)
//   KAVRO_DESKTOP_BIN: the program (default: the release build)
//   KAVRO_OTHER_BIN: another build (before a change, say), signed in as alice too and measured
//     alongside as "other", the two taking turns
//   KAVRO_PROFILE=<file>: a processor profile of the page over the last run of "kavro" at the last
//     size (.cpuprofile, for the DevTools performance panel)
// Run it in a network namespace of its own: the service listens on 127.0.0.1:8790.
import { writeFileSync } from 'node:fs';
import { DesktopProgram, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, control, serviceApi as api, startDevService } from '../../testing/desktop-e2e/lib/dev-service.mjs';
import { signIn } from '../../testing/desktop-e2e/lib/page-actions.mjs';

const sizes = String(process.argv[2] || '500,5000').split(',').map(Number);
const runs = Number(process.argv[3] || 3);
const SLOW_MS = 200;
const QUIET_MS = 2000;
const GIVE_UP_MS = 60_000;
const js = (v) => JSON.stringify(v);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const idOf = (answer) => String((answer?.data ?? answer).id);

// In batches: the service takes them one by one anyway, and thousands at once only queue.
async function inBatches(count, make) {
  for (let i = 0; i < count; i += 100) {
    await Promise.all(Array.from({ length: Math.min(100, count - i) }, (_, k) => make(i + k)));
  }
}

async function makeCommunity(token, channels) {
  const id = idOf(await api('POST', '/v1/communities', token, { name: `Каналов ${channels}`, description: '', is_public: false }));
  const categories = [];
  await inBatches(Math.max(1, Math.floor(channels / 10)), async (i) => {
    categories[i] = idOf(await api('POST', `/v1/communities/${id}/categories`, token, { name: `Категория ${i + 1}` }));
  });
  await inBatches(channels, (i) =>
    api('POST', `/v1/communities/${id}/channels`, token, {
      name: `канал-${i + 1}`,
      type: i % 10 === 9 ? 'voice' : 'text',
      category_id: categories[i % categories.length],
    }),
  );
  return id;
}

// A page that does not answer for a minute is what is measured here, not an error.
async function evaluate(page, expression) {
  const { result } = await page.send('Runtime.evaluate', { expression, returnByValue: true }, 300_000);
  return result.value;
}
const go = (page, path) =>
  evaluate(page, `(history.pushState({}, '', ${js(path)}), dispatchEvent(new PopStateEvent('popstate')), true)`);
const rowsShown = `document.querySelectorAll('[data-testid=channel-sidebar] [data-testid=channel-row]').length`;

async function openOnce(s, communityId, profile) {
  await go(s.page, '/');
  await waitFor(async () => (await evaluate(s.page, rowsShown)) === 0, { timeout: 300_000, what: 'the chat list again' });
  await sleep(1000);
  const trips = [];
  if (profile) {
    await s.page.send('Profiler.enable');
    await s.page.send('Profiler.setSamplingInterval', { interval: 500 });
    await s.page.send('Profiler.start');
  }
  const t0 = performance.now();
  await go(s.page, `/c/${communityId}`);
  let firstRows = NaN;
  let quietSince = 0;
  while (performance.now() - t0 < GIVE_UP_MS) {
    const a = performance.now();
    const rows = await evaluate(s.page, rowsShown);
    const trip = performance.now() - a;
    trips.push(trip);
    if (rows > 0 && Number.isNaN(firstRows)) firstRows = performance.now() - t0;
    if (rows === 0 || trip >= 50) quietSince = 0;
    else if (!quietSince) quietSince = performance.now();
    else if (performance.now() - quietSince >= QUIET_MS) break;
  }
  if (profile) writeFileSync(profile, js((await s.page.send('Profiler.stop', {}, 300_000)).profile));
  const sorted = [...trips].sort((x, y) => x - y);
  return {
    firstRows,
    median: sorted[Math.floor(sorted.length / 2)],
    p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))],
    max: sorted.at(-1),
    slow: trips.filter((t) => t >= SLOW_MS).length,
    trips: trips.length,
    rows: await evaluate(s.page, rowsShown),
  };
}

const service = await startDevService();
const subjects = [];
try {
  const token = (await control('login', { login: 'alice' })).access_token;
  const communities = [];
  for (const n of sizes) communities.push({ n, id: await makeCommunity(token, n) });
  const start = async (name, bin) => {
    const program = await DesktopProgram.start({ ...(bin ? { bin } : {}), env: SERVICE_UPDATER_ENV });
    const page = await program.page();
    await signIn(page, 'alice', 'alice123');
    return { name, program, page, results: new Map() };
  };
  subjects.push(await start('kavro', process.env.KAVRO_DESKTOP_BIN));
  if (process.env.KAVRO_OTHER_BIN) subjects.push(await start('other', process.env.KAVRO_OTHER_BIN));
  await sleep(2000);
  for (const { n, id } of communities) {
    for (let i = 0; i < runs; i++) {
      for (let k = 0; k < subjects.length; k++) {
        const s = subjects[(i + k) % subjects.length];
        const last = n === sizes.at(-1) && i === runs - 1 && s.name === 'kavro';
        const r = await openOnce(s, id, last ? process.env.KAVRO_PROFILE : undefined);
        if (!s.results.has(n)) s.results.set(n, []);
        s.results.get(n).push(r);
        console.log(
          `${s.name.padEnd(6)} ${String(n).padStart(5)} channels, run ${i + 1}: first rows ${r.firstRows.toFixed(0)} ms; ` +
            `round trips ${r.trips}: median ${r.median.toFixed(0)} ms, p95 ${r.p95.toFixed(0)} ms, longest ${r.max.toFixed(0)} ms, ` +
            `${r.slow} of ${SLOW_MS} ms or more; ${r.rows} rows drawn`,
        );
      }
    }
  }
} finally {
  for (const s of subjects) {
    s.page?.close();
    await s.program?.stop();
  }
  await service.stop();
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const s of subjects) {
  for (const [n, list] of s.results) {
    const pick = (k) => median(list.map((r) => r[k]));
    console.log(
      `${s.name.padEnd(6)} ${String(n).padStart(5)} channels, median of ${list.length} runs: first rows ${pick('firstRows').toFixed(0)} ms, ` +
        `longest round trip ${pick('max').toFixed(0)} ms, p95 ${pick('p95').toFixed(0)} ms, ${pick('slow')} round trips of ${SLOW_MS} ms or more`,
    );
  }
}
