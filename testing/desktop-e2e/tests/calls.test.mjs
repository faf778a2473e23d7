// Calls in the real program: alice runs it, bob is a headless Chromium page of the web build, and
// their calls go through the development service and the media room. One program start serves
// every case: the incoming-call windows that close for real, the ringtone's autoplay in the main
// window, a call rung, accepted and joined, five calls in a row that leave no window behind, and
// push-to-talk through a global key while another X window has the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, waitFor } from '../lib/desktop.mjs';
import { CdpSession, listTargets } from '../lib/cdp.mjs';
import { Browser } from '../lib/browser.mjs';
import { click, exists, signIn } from '../lib/page-actions.mjs';
import { startRoomSession, stopRoomSession } from '../lib/room-session.mjs';

const artifacts = path.join(repoRoot, 'testing/desktop-e2e/artifacts');
const js = (v) => JSON.stringify(v);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let session;
let room;
let web;
let bob;
let program;
let main;

before(async () => {
  session = await startRoomSession();
  ({ room, web, program, main } = session);
});

after(() => stopRoomSession(session, bob));

// ---- helpers -------------------------------------------------------------------------------------

const labels = (page) => page.evaluate(`window.__KAVRO__.invoke('plugin:webview|get_all_webviews')`);
const appPages = async () => (await listTargets(program.devtoolsPort)).filter((t) => t.type === 'page' && t.url.startsWith('app://'));

// A DevTools session on the program's page whose address contains `part`.
async function programPage(part) {
  const target = await waitFor(async () => (await appPages()).find((t) => t.url.includes(part)), { what: `a page at ${part}` });
  const session = await CdpSession.connect(target.webSocketDebuggerUrl);
  await waitFor(() => session.evaluate('document.readyState !== "loading" && !!window.__KAVRO__'), { what: `${part} and its bridge` });
  return session;
}

// Rendered and not hidden (the call screen stays mounted, hidden, between calls).
const shown = (page, selector) => page.evaluate(`(document.querySelector(${js(selector)})?.getClientRects().length ?? 0) > 0`);
const text = (page, selector) => page.evaluate(`document.querySelector(${js(selector)})?.textContent.trim() ?? null`);
// An answer in the incoming-call window closes that window 100 ms later: the click runs after the
// evaluation has answered, so a slow machine cannot lose the answer with the window.
const answerIncoming = (page, which) =>
  page.evaluate(`(() => {
    const el = document.querySelector('[data-testid=incoming-call-${which}]');
    if (!el) return false;
    setTimeout(() => el.click(), 0);
    return true;
  })()`);

async function openChatWith(page, name) {
  await page.evaluate(
    `[...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes(${js(name)})).click(), true`,
  );
  await waitFor(() => exists(page, '[data-testid=chat-call-audio]'), { what: `the chat with ${name} and its call button` });
}

async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(path.join(artifacts, name), await page.screenshot());
}

async function theme(page, value) {
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value }] });
  await waitFor(() => page.evaluate(`document.documentElement.classList.contains("dark") === ${value === 'dark'}`), {
    what: `the ${value} theme`,
  });
  await sleep(400); // colour transitions end
}

// Bob rings alice; resolves with alice's incoming-call window (its label and a session on its page).
async function bobCalls() {
  const before = new Set((await appPages()).map((t) => t.id));
  assert.ok(await click(bob.page, '[data-testid=chat-call-audio]'), "bob's call button");
  const target = await waitFor(async () => (await appPages()).find((t) => !before.has(t.id) && t.url.includes('/incoming-call')), {
    what: 'the incoming-call window',
  });
  let session = await CdpSession.connect(target.webSocketDebuggerUrl);
  await waitFor(
    async () => {
      try {
        return await session.evaluate('!!window.__KAVRO__ && !!document.querySelector("[data-testid=incoming-call-page]")', 3000);
      } catch (err) {
        // A window still loading its page may leave a call unanswered: ask again on a new session.
        session.close();
        session = await CdpSession.connect(target.webSocketDebuggerUrl);
        throw err;
      }
    },
    { what: 'the incoming-call page' },
  );
  return { label: await session.evaluate('window.__KAVRO__.windowLabel'), page: session, target };
}

const inCall = (page) => shown(page, '[data-testid=call-screen] [data-testid=call-duration]');

async function hangUp(page) {
  assert.ok(await click(page, '[data-testid=call-hang-up]'), 'the hang-up button');
  await waitFor(async () => !(await shown(main, '[data-testid=call-screen]')) && !(await shown(bob.page, '[data-testid=call-screen]')), {
    what: 'both call screens to close',
  });
}

async function onlyIncomingGone() {
  await waitFor(async () => js(await labels(main)) === js(['main']), { what: 'the incoming-call window gone' });
}

// Nothing but the main window is left, by the program's count and by the engine's.
async function onlyMainLeft() {
  await waitFor(async () => js(await labels(main)) === js(['main']), { what: 'only the main web view' });
  await waitFor(async () => (await appPages()).length === 1, { what: 'one page target' });
  const state = await waitFor(async () => {
    const s = await program.state();
    return s.webViews === 1 && s;
  }, { what: 'one web view alive in the program' });
  assert.deepEqual(state.windows.map((w) => w.label), ['main']);
}

// ---- the windows -----------------------------------------------------------------------------------

test('an incoming-call window closes for real and the others hear of it; destroy does the same', async () => {
  await main.evaluate(`(() => {
    window.__destroyed = [];
    window.__KAVRO__.listen('kavro://window-destroyed', (e) => window.__destroyed.push(e.payload));
    return true;
  })()`);
  const create = (label) =>
    main.evaluate(`window.__KAVRO__.invoke('plugin:webview|create_webview_window', { options: {
      label: ${js(label)}, url: '/incoming-call?name=' + encodeURIComponent('Проверка') + '&id=x', width: 360, height: 340,
      visible: true, alwaysOnTop: true, decorations: false, center: true, resizable: false, skipTaskbar: true } })`);

  await create('incoming-call-1');
  assert.deepEqual(await labels(main), ['main', 'incoming-call-1']);
  const own = await programPage('/incoming-call');
  // The page closes its own window, as the incoming-call page does after an answer.
  await own.evaluate(`window.__KAVRO__.invoke('plugin:window|close').catch(() => null), true`).catch(() => null);
  own.close();
  await onlyMainLeft();
  assert.deepEqual(await main.evaluate('window.__destroyed'), [{ label: 'incoming-call-1' }]);

  // Destroyed from another window; the label is free again afterwards.
  for (const label of ['incoming-call-2', 'incoming-call-1']) {
    await create(label);
    await programPage('/incoming-call').then((s) => s.close());
    assert.equal(await main.evaluate(`window.__KAVRO__.invoke('plugin:window|destroy', { label: ${js(label)} })`), null);
    await onlyMainLeft();
  }
  assert.deepEqual(await main.evaluate('window.__destroyed.map((p) => p.label)'), ['incoming-call-1', 'incoming-call-2', 'incoming-call-1']);
  assert.match(
    (await main.settle(`window.__KAVRO__.invoke('plugin:window|destroy', { label: 'incoming-call-2' })`)).value,
    /window not found/,
  );
});

test('the main window may start sound without a gesture (the ringtone rings in it)', async () => {
  // A short tone as a WAV in memory, played by an audio element of the page with no click before.
  const outcome = await main.evaluate(`(async () => {
    const rate = 8000, n = 800, data = new DataView(new ArrayBuffer(44 + n * 2));
    const put = (o, s) => [...s].forEach((c, i) => data.setUint8(o + i, c.charCodeAt(0)));
    put(0, 'RIFF'); data.setUint32(4, 36 + n * 2, true); put(8, 'WAVEfmt '); data.setUint32(16, 16, true);
    data.setUint16(20, 1, true); data.setUint16(22, 1, true); data.setUint32(24, rate, true);
    data.setUint32(28, rate * 2, true); data.setUint16(32, 2, true); data.setUint16(34, 16, true);
    put(36, 'data'); data.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) data.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i / 4)), true);
    const audio = new Audio(URL.createObjectURL(new Blob([data], { type: 'audio/wav' })));
    audio.volume = 0.01;
    try { await audio.play(); return 'played'; } catch (e) { return e.name; }
  })()`);
  assert.equal(outcome, 'played');
});

// ---- calls ------------------------------------------------------------------------------------------

test('bob calls: the incoming-call window shows his name; accepting joins the call in the main window', async () => {
  // Push-to-talk on F8 without a release delay, as the settings store them; read as the page loads.
  await main.evaluate(`(() => {
    localStorage.setItem('kavro_desktop_hotkeys_v1', JSON.stringify({ pushToTalk: 'F8' }));
    localStorage.setItem('kavro_desktop_ptt_v1', '1');
    localStorage.setItem('kavro_desktop_ptt_tail_v1', '0');
    window.__beforeReload = true;
    location.reload();
    return true;
  })()`);
  // The new document, not the old one still there while the reload begins.
  await waitFor(
    () => main.evaluate('!window.__beforeReload && document.readyState === "complete" && !!window.__KAVRO__').catch(() => false),
    { what: 'the page again' },
  );
  await signIn(main, 'alice', 'alice123');
  bob = await Browser.start(`${web.url}/login`);
  await signIn(bob.page, 'bob', 'bob12345');
  await openChatWith(bob.page, 'Алиса Иванова');

  const incoming = await bobCalls();
  assert.match(incoming.label, /^incoming-call-\d+$/);
  assert.equal(await text(incoming.page, '[data-testid=incoming-call-name]'), 'Борис Петров');
  const state = await program.state();
  assert.ok(state.windows.some((w) => w.label === incoming.label && w.visible), js(state.windows));
  await screenshot(incoming.page, 'incoming-call-light.png');
  await theme(incoming.page, 'dark');
  await screenshot(incoming.page, 'incoming-call-dark.png');

  assert.ok(await answerIncoming(incoming.page, 'accept'));
  incoming.page.close();
  await waitFor(() => inCall(main), { timeout: 30000, what: 'the call screen of alice, connected' });
  const first = await text(main, '[data-testid=call-duration]');
  await waitFor(async () => (await text(main, '[data-testid=call-duration]')) !== first, { what: 'the duration to run' });
  await waitFor(() => inCall(bob.page), { what: "bob's call screen, connected" });
  // Bob hears alice: her microphone arrives as a live track of an audio element.
  await waitFor(
    () =>
      bob.page.evaluate(`[...document.querySelectorAll('audio[data-livekit-audio][data-user-id="user-alice"]')]
        .some((a) => a.srcObject && a.srcObject.getAudioTracks().some((t) => t.readyState === 'live'))`),
    { timeout: 20000, what: "alice's sound at bob's" },
  );
  await screenshot(main, 'call-desktop-light.png');
  await theme(main, 'dark');
  await screenshot(main, 'call-desktop-dark.png');
  await theme(main, 'light');
  await onlyIncomingGone();
});

test('push-to-talk through a global key opens and closes the microphone while another window has the focus', async () => {
  assert.ok(await inCall(main), 'still in the call of the case before');
  const title = () => main.evaluate(`document.querySelector('[data-testid=call-mute]')?.getAttribute('title')`);
  const OPEN = 'Выключить микрофон';
  const CLOSED = 'Включить микрофон';
  assert.equal(await title(), OPEN, 'push-to-talk mode does not mute a call as it connects');

  // Another X client takes the focus; the keys go to it, and the program's hook still sees them.
  const env = { ...process.env, DISPLAY: program.env.DISPLAY };
  const other = spawn('xmessage', ['-name', 'kavro-other', '-center', 'another application'], { env, stdio: 'ignore' });
  try {
    const xdo = (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8' });
    const id = await waitFor(() => xdo('search', '--name', 'kavro-other').stdout.trim().split('\n')[0], { what: 'the other window' });
    xdo('windowfocus', '--sync', id);
    assert.equal(xdo('getwindowfocus').stdout.trim(), id, 'the other window has the focus');
    await waitFor(async () => !(await main.evaluate('document.hasFocus()')), { timeout: 10000, what: 'the program to lose the focus' });

    const press = async (down, want, what) => {
      xdo(down ? 'keydown' : 'keyup', 'F8');
      await waitFor(async () => (await title()) === want, { what });
    };
    // The first press and release leaves it closed; then it is open exactly while the key is held.
    await press(true, OPEN, 'the microphone open while F8 is held');
    await press(false, CLOSED, 'the microphone closed on release');
    await press(true, OPEN, 'the microphone open again');
    await press(false, CLOSED, 'the microphone closed again');
  } finally {
    other.kill();
  }
  await hangUp(main);
});

test('five calls in a row, accepted or rejected, leave no window and no web view behind', async () => {
  if (await shown(main, '[data-testid=call-screen]')) await hangUp(main); // left by a failed case before
  for (let i = 0; i < 5; i++) {
    const incoming = await bobCalls();
    if (i % 2 === 0) {
      assert.ok(await answerIncoming(incoming.page, 'accept'));
      incoming.page.close();
      await waitFor(() => inCall(main), { timeout: 30000, what: `call ${i + 1} connected` });
      await hangUp(i === 2 ? bob.page : main);
    } else {
      assert.ok(await answerIncoming(incoming.page, 'reject'));
      incoming.page.close();
      await waitFor(async () => !(await shown(bob.page, '[data-testid=call-screen]')), { what: `call ${i + 1} rejected at bob's` });
    }
    await onlyIncomingGone();
  }
  await onlyMainLeft();
});
