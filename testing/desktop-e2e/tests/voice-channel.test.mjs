// A voice channel in the real program: alice runs it and joins the seeded voice channel 3 "Общий"
// of community 1; bob is a headless Chromium page of the web build whose microphone speaks
// (espeak-ng), in the same room of the media room. The program lists him and lights his name while
// he talks, plays his voice, and leaves the room for real.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from '../lib/dev-service.mjs';
import { startMediaRoom } from '../lib/media-room.mjs';
import { Browser, serveWebBuild } from '../lib/browser.mjs';
import { speechWav } from '../../../web/e2e/chromium.mjs';

const artifacts = path.join(repoRoot, 'testing/desktop-e2e/artifacts');
const js = (v) => JSON.stringify(v);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let room;
let service;
let web;
let bob;
let program;
let main;

before(async () => {
  room = await startMediaRoom();
  service = await startDevService({ livekitUrl: room.wsUrl });
  web = await serveWebBuild();
  program = await DesktopProgram.start({
    env: {
      ...SERVICE_UPDATER_ENV,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --no-first-run --disable-background-networking --use-fake-device-for-media-stream',
    },
  });
  main = await program.page();
});

after(async () => {
  main?.close();
  await bob?.stop();
  await program?.stop();
  await web?.close();
  await service?.stop();
  await room?.stop();
});

const exists = (page, selector) => page.evaluate(`!!document.querySelector(${js(selector)})`);
const click = (page, selector) =>
  page.evaluate(`(() => { const el = document.querySelector(${js(selector)}); if (!el) return false; el.click(); return true; })()`);
const fill = (page, selector, value) =>
  page.evaluate(`(() => {
    const el = document.querySelector(${js(selector)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${js(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);

async function signIn(page, login, password) {
  await waitFor(() => exists(page, '#login-login'), { what: `the sign-in page for ${login}` });
  await fill(page, '#login-login', login);
  await fill(page, '#login-password', password);
  await page.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Войти').click(), true`);
  await waitFor(() => exists(page, '[data-testid=conversation-row]'), { what: `${login}'s conversation list` });
}

const VOICE_ROW = '[data-testid=channel-row][data-channel-id="3"]';
const PANEL = '[data-testid=active-voice-panel]';
const member = (id) => `[data-testid=voice-channel-members] [data-testid=voice-participant][data-user-id=${js(id)}]`;
const listed = (page) =>
  page.evaluate(`[...document.querySelectorAll('[data-testid=voice-channel-members] [data-testid=voice-participant]')]
    .map((r) => r.dataset.userId).sort()`);
const inRoom = async () => {
  const res = await fetch(`${room.url}/__control/rooms/3`);
  return res.ok ? (await res.json()).participants.map((p) => p.identity).sort() : [];
};

async function joinVoice(page, who) {
  await page.evaluate(`location.assign('/c/1'), true`);
  await waitFor(() => exists(page, VOICE_ROW), { what: `the voice channel row at ${who}'s` });
  assert.ok(await click(page, VOICE_ROW));
  await waitFor(
    () => page.evaluate(`document.querySelector('${PANEL} [data-testid=voice-panel-status]')?.textContent.includes('Голосовой канал')`),
    { timeout: 30000, what: `${who}'s voice panel, connected` },
  );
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

test('alice joins a voice channel in the program: bob is listed, lit while he talks and heard; alice leaves the room', async () => {
  await signIn(main, 'alice', 'alice123');
  await joinVoice(main, 'alice');
  assert.equal(await main.evaluate(`document.querySelector('${PANEL} [data-testid=voice-panel-name]').textContent.trim()`), 'Общий');

  const speech = speechWav('Раз, два, три. Проверка связи в голосовом канале.', { wordGap: 2 });
  bob = await Browser.start(`${web.url}/login`, [`--use-file-for-fake-audio-capture=${speech}`]);
  await signIn(bob.page, 'bob', 'bob12345');
  await joinVoice(bob.page, 'bob');

  await waitFor(async () => js(await listed(main)) === js(['user-alice', 'user-bob']), { timeout: 20000, what: 'both listed at alice’s' });
  await waitFor(
    () => main.evaluate(`document.querySelector('${member('user-bob')} [data-testid=voice-participant-name]')?.className.includes('text-green-')`),
    { timeout: 30000, what: "bob's name lit at alice's while he talks" },
  );
  // The program plays bob's voice: a live track in the panel's audio element for him.
  await waitFor(
    () =>
      main.evaluate(`[...document.querySelectorAll('audio[data-livekit-audio][data-user-id="user-bob"]')]
        .some((a) => a.srcObject && a.srcObject.getAudioTracks().some((t) => t.readyState === 'live'))`),
    { timeout: 20000, what: "bob's sound at alice's" },
  );
  await screenshot(main, 'voice-desktop-light.png');
  await theme(main, 'dark');
  await screenshot(main, 'voice-desktop-dark.png');
  await theme(main, 'light');

  assert.ok(await click(main, `${PANEL} [data-testid=voice-leave]`), 'the leave button');
  await waitFor(async () => !(await exists(main, PANEL)), { what: "alice's voice panel gone" });
  await waitFor(async () => js(await inRoom()) === js(['user-bob']), { timeout: 20000, what: 'alice out of the media room' });
  await waitFor(async () => js(await listed(bob.page)) === js(['user-bob']), { timeout: 20000, what: 'bob alone at his' });
});
