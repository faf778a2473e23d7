// A voice channel in the real program: alice runs it and joins the seeded voice channel 3 "Общий"
// of community 1; bob is a headless Chromium page of the web build whose microphone speaks
// (espeak-ng), in the same room of the media room. The program lists him and lights his name while
// he talks, plays his voice, and leaves the room for real.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, waitFor } from '../lib/desktop.mjs';
import { Browser } from '../lib/browser.mjs';
import { click, exists, signIn } from '../lib/page-actions.mjs';
import { startRoomSession, stopRoomSession } from '../lib/room-session.mjs';
import { speechWav } from '../../../web/e2e/chromium.mjs';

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
