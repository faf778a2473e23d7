// A conversation list of 20,000 entries in the real program: the window stays responsive while the
// answer is taken in and drawn, the cache keeps a bounded part of it, and the next start, which
// shows the list from the cache, is quick and responsive too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { control, SERVICE_UPDATER_ENV, startDevService } from '../lib/dev-service.mjs';

const COUNT = 20_000;
// Responsiveness bounds. A DevTools round trip takes a few milliseconds on an idle page of an idle
// machine; taking in the list of 20,000 used to stall it 4.5 s, and every later start 13-14 s.
// What the page does with the list now takes at most about 100 ms at a stretch on a quiet machine,
// twice that on a busy one: the bound is 300 ms. A start shows the cached list 1.2-2 s after the
// page is there, most of it the page's own boot (its modules, the layout), and no stall of it
// comes near the old freeze: the bound is 3 s, for both. A loaded machine slows everything alike (a round
// trip to the idle sign-in page then takes up to a few hundred milliseconds), so each bound is the
// larger of its figure and a multiple of the worst round trip to the idle page, measured first: a
// stall of the old kind stays far beyond it, the load of a shared machine does not fail the test. The answer's 8 MB body is read and
// decoded by the web engine on the page's thread before any code of ours sees it (seconds on a
// loaded machine): the samples of the first load start when the page has the answer.
const ROUND_TRIP_BOUND_MS = 300;
const START_BOUND_MS = 3000;
const LOAD_FACTOR = 5;
const START_FACTOR = 50; // a start runs the page's whole boot, which the load slows alike

let service;
let home;

before(async () => {
  service = await startDevService();
  await control('conversations/padding', { login: 'alice', count: COUNT });
  home = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-huge-list-'));
});

after(async () => {
  await service?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Times DevTools round trips to the page until stopped: the longest is how long the page's main
// thread (or the program's, which carries the protocol) was busy at a stretch.
function sampleRoundTrips(page) {
  let stopped = false;
  let worst = 0;
  const samples = [];
  const done = (async () => {
    while (!stopped) {
      const t = performance.now();
      await page.evaluate('1');
      const took = performance.now() - t;
      samples.push(took);
      worst = Math.max(worst, took);
      await new Promise((r) => setTimeout(r, 25));
    }
  })();
  return {
    async stop() {
      stopped = true;
      await done;
      return { worst: Math.round(worst), samples: samples.length };
    },
  };
}

const rowCount = (page) => page.evaluate('document.querySelectorAll("[data-testid=conversation-row]").length');
const cachedRows = async (page) =>
  (
    await page.evaluate(
      `window.__KAVRO__.invoke('plugin:sql|select', { db: 'sqlite:app.db', query: "SELECT COUNT(*) AS n FROM conversations WHERE type <> ''", values: [] })`,
    )
  )[0].n;

test(`a list of ${COUNT} conversations keeps the window responsive, and so does the next start`, { timeout: 240_000 }, async () => {
  let roundTripBound = ROUND_TRIP_BOUND_MS;
  let startBound = START_BOUND_MS;
  const program = await DesktopProgram.start({ home, env: SERVICE_UPDATER_ENV });
  try {
    const page = await program.page();
    await waitFor(() => page.evaluate('!!document.querySelector("#login-login")'), { what: 'the sign-in page' });
    const idle = sampleRoundTrips(page);
    await new Promise((r) => setTimeout(r, 3000));
    const baseline = (await idle.stop()).worst;
    roundTripBound = Math.max(ROUND_TRIP_BOUND_MS, LOAD_FACTOR * baseline);
    startBound = Math.max(START_BOUND_MS, START_FACTOR * baseline);
    console.log(`# idle page: worst round trip ${baseline} ms; bounds ${roundTripBound} ms, ${startBound} ms`);
    await page.evaluate(`(() => {
      const set = (sel, v) => {
        const el = document.querySelector(sel);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set('#login-login', 'alice');
      set('#login-password', 'alice123');
      return true;
    })()`);
    // Signed in at once: the list answer is what the samples watch.
    await page.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Войти').click(), true`);
    await waitFor(() => page.evaluate('location.pathname === "/"'), { what: 'the main layout' });
    await waitFor(() => page.evaluate(`performance.getEntriesByName('kavro:conversation-list-answer').length > 0`), {
      timeout: 60_000,
      interval: 20,
      what: 'the list answer',
    });
    const sampler = sampleRoundTrips(page);
    await waitFor(() => page.evaluate(`[...document.querySelectorAll('[data-testid=conversation-row]')].some((r) => r.textContent.includes('Собеседник 0'))`), {
      what: 'the made-up conversations drawn',
    });
    // The cache is written behind the shown list, a row at a time, while the samples go on.
    await waitFor(async () => (await cachedRows(page)) >= 100, { timeout: 60_000, what: 'the cache written' });
    const first = await sampler.stop();
    const drawn = await rowCount(page);
    console.log(`# first load: worst round trip ${first.worst} ms of ${first.samples}, ${drawn} rows drawn`);
    assert.ok(first.worst < roundTripBound, `the page was busy ${first.worst} ms at a stretch`);
    assert.ok(drawn > 0 && drawn <= 100, `${drawn} rows drawn`);
    assert.ok((await cachedRows(page)) <= 500, 'the cache keeps a bounded set');
    program.hook('tray-menu quit');
    assert.equal((await program.exit).code, 0);
    page.close();
  } finally {
    await program.stop();
  }

  // The next start shows the cached list while the service's answer is on its way; that answer is
  // the short list again, so what is measured is the cache's part.
  await control('conversations/padding', { login: 'alice', count: 0 });
  const next = await DesktopProgram.start({ home, env: SERVICE_UPDATER_ENV });
  try {
    const page = await next.page();
    const sampler = sampleRoundTrips(page);
    const shownAt = performance.now();
    await waitFor(async () => (await rowCount(page)) > 0, { what: 'the cached list' });
    const shown = Math.round(performance.now() - shownAt);
    await new Promise((r) => setTimeout(r, 1500)); // the service's list arrives and replaces it
    const again = await sampler.stop();
    console.log(`# next start: rows ${shown} ms after the page, worst round trip ${again.worst} ms of ${again.samples}`);
    assert.ok(shown < startBound, `the cached list took ${shown} ms`);
    assert.ok(again.worst < startBound, `the page was busy ${again.worst} ms at a stretch`);
    page.close();
  } finally {
    await next.stop();
  }
});
