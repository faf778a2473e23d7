// The native screen share in the real program: the six commands through the page's bridge with
// their answers and error texts, a window painted in two known colours listed among the sources,
// and its still preview arriving as a JPEG of at most 320 pixels with those colours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { roomToken, startMediaRoom } from '../lib/media-room.mjs';
import { RoomSubscriber } from '../lib/room-subscriber.mjs';

const TITLE = 'KAVRO e2e colours';
const TOP = [230, 40, 30]; // red
const BOTTOM = [20, 60, 220]; // blue
const hex = (rgb) => rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
const GENERIC_ID_ERROR =
  "source_id must be 'window:0x<hwnd>', 'window:<index>', 'monitor:<index>', or a legacy window index";

let program;
let page;
let room;
let painter;
let windowId;
let subscriber;

function toolPath(name, override) {
  const candidates = [
    override,
    path.join(repoRoot, `build/asan/native/src/native_capture/${name}`),
    path.join(repoRoot, `build/release/native/src/native_capture/${name}`),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`${name} is not built; run scripts/build.sh asan first`);
  return found;
}
const colourWindowPath = () => toolPath('colourwin', process.env.KAVRO_COLOURWIN_BIN);

// A window whose picture changes `fps` times a second (a frame counter), on the program's display.
async function counterWindow(title, fps) {
  const child = spawn(toolPath('counterwin'), [title, '320', '180', String(fps)], {
    env: { ...process.env, DISPLAY: program.env.DISPLAY },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => {
    if (out.length < 4096) out += d;
  });
  const id = await waitFor(() => /READY (0x[0-9a-f]+)/.exec(out)?.[1], { what: `the window ${title}` });
  return { id, stop: () => child.kill('SIGTERM') };
}

// One Chromium subscriber for the tests that look at what reaches the room's other participants.
async function viewer() {
  subscriber ??= await RoomSubscriber.start();
  return subscriber;
}

before(async () => {
  room = await startMediaRoom();
  program = await DesktopProgram.start();
  page = await program.page();
  // The painted window comes after the program's own, so nothing covers it.
  painter = spawn(colourWindowPath(), [TITLE, '160', '100', hex(TOP), hex(BOTTOM)], {
    env: { ...process.env, DISPLAY: program.env.DISPLAY },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  painter.stdout.on('data', (d) => (out += d));
  windowId = await waitFor(() => /READY (0x[0-9a-f]+)/.exec(out)?.[1], { what: 'the painted window' });
  await page.evaluate(`(() => {
    window.__previews = [];
    window.__KAVRO__.listen('native-screen-preview', (e) => window.__previews.push(e.payload));
    window.__shareEnds = [];
    window.__KAVRO__.listen('native-screen-share-ended', (e) => window.__shareEnds.push(e.payload));
    return true;
  })()`);
});

after(async () => {
  await subscriber?.stop();
  painter?.kill('SIGTERM');
  page?.close();
  await program?.stop();
  await room?.stop();
});

const roomState = async (name, of = room) => {
  const res = await fetch(`${of.url}/__control/rooms/${encodeURIComponent(name)}`);
  return res.ok ? res.json() : null;
};

const control = (path, body, method = 'POST') =>
  fetch(`${room.url}${path}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });

const NO_ROOM_CLIENT = 'media room client is not available in this build';

const invoke = (command, args = {}) =>
  page.settle(`window.__KAVRO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
const rejected = (text) => ({ ok: false, value: text });
const share = (overrides = {}) => ({
  url: 'ws://127.0.0.1:1',
  token: 'not-a-token',
  sourceId: `window:${windowId}`,
  captureVideo: true,
  captureAudio: false,
  audioMode: 'system',
  captureFps: 30,
  captureQuality: 'original',
  ...overrides,
});

// Decodes the preview in the page (its canvas) and answers its size and a few pixels.
async function decodePreview(data) {
  return page.evaluate(`(async () => {
    const img = new Image();
    img.src = 'data:image/jpeg;base64,' + ${JSON.stringify(data)};
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
    const w = canvas.width, h = canvas.height;
    return { width: w, height: h, top: at(w >> 1, h >> 2), bottom: at(w >> 1, (3 * h) >> 2) };
  })()`);
}

const near = (actual, expected, what) =>
  assert.ok(
    actual.every((c, i) => Math.abs(c - expected[i]) <= 24),
    `${what}: ${JSON.stringify(actual)} is not close to ${JSON.stringify(expected)}`,
  );

async function nextPreview(before) {
  const previews = await waitFor(async () => {
    const all = await page.evaluate('window.__previews');
    return all.length > before ? all : null;
  }, { timeout: 15000, what: 'a native-screen-preview event' });
  assert.equal(previews.length, before + 1, 'one image per start');
  return previews[before];
}

test('the source list has the monitor first and the painted window with its title and program', async () => {
  const listed = await invoke('list_capturable_windows');
  assert.equal(listed.ok, true, JSON.stringify(listed.value));
  const sources = listed.value;
  assert.deepEqual(Object.keys(sources[0]), ['sourceType', 'id', 'title', 'processName']);
  assert.equal(sources[0].sourceType, 'monitor');
  assert.equal(sources[0].id, 'monitor:1');
  const painted = sources.find((s) => s.id === `window:${windowId}`);
  assert.ok(painted, `window:${windowId} is listed in ${JSON.stringify(sources)}`);
  assert.deepEqual(painted, { sourceType: 'window', id: `window:${windowId}`, title: TITLE, processName: 'colourwin' });
  const firstWindow = sources.findIndex((s) => s.sourceType === 'window');
  assert.ok(sources.slice(firstWindow).every((s) => s.sourceType === 'window'), 'monitors come first');
});

test('a preview of the window is a JPEG of its own size in its colours; of the monitor at most 320 wide', async () => {
  const seen = (await page.evaluate('window.__previews')).length;
  assert.deepEqual(await invoke('start_native_preview', { sourceId: `window:${windowId}` }), { ok: true, value: null });
  const payload = await nextPreview(seen);
  // The still names its source, so a dialog drops one of a source it no longer shows.
  assert.deepEqual(Object.keys(payload), ['data', 'sourceId']);
  assert.equal(payload.sourceId, `window:${windowId}`);
  assert.match(payload.data, /^\/9j\//, 'base64 of a JPEG start-of-image marker, no data: prefix');
  const image = await decodePreview(payload.data);
  assert.equal(image.width, 160);
  assert.equal(image.height, 100);
  near(image.top, TOP, 'top half');
  near(image.bottom, BOTTOM, 'bottom half');
  assert.deepEqual(await invoke('stop_native_preview'), { ok: true, value: null });
  assert.deepEqual(await invoke('stop_native_preview'), { ok: true, value: null }, 'nothing left to stop');

  assert.deepEqual(await invoke('start_native_preview', { sourceId: 'monitor:1' }), { ok: true, value: null });
  const screen = await decodePreview((await nextPreview(seen + 1)).data);
  assert.equal(screen.width, 320);
  assert.equal(screen.height, 200, '1600 x 1000 scaled to 320 wide');
  assert.deepEqual(await invoke('stop_native_preview'), { ok: true, value: null });
});

test('previews refuse bad source ids with their texts', async () => {
  const cases = [
    ['window:abc', GENERIC_ID_ERROR],
    ['', GENERIC_ID_ERROR],
    ['monitor:0', 'The monitor index must be greater than zero.'],
    ['monitor:9', 'Failed to find the specified monitor.'],
    ['monitor:-1', 'invalid monitor index: invalid digit found in string'],
    ['window:0x', 'invalid window id: cannot parse integer from empty string'],
    ['window:999', 'window index 999 is out of range'],
  ];
  for (const [sourceId, text] of cases) {
    assert.deepEqual(await invoke('start_native_preview', { sourceId }), rejected(text), sourceId);
  }
});

test('a share refuses what it cannot start and leaves nothing to stop', async () => {
  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  assert.deepEqual(await invoke('start_native_screen_share', share({ captureVideo: false })), rejected('nothing to capture'));
  assert.deepEqual(
    await invoke('start_native_screen_share', share({ captureVideo: false, captureAudio: true, audioMode: '  ' })),
    rejected('nothing to capture'),
    'a blank audio mode means no sound',
  );
  assert.deepEqual(
    await invoke('start_native_screen_share', share({ captureVideo: false, captureAudio: true, sourceId: 'window:abc' })),
    rejected(GENERIC_ID_ERROR),
    'the id is checked for a sound-only share too',
  );
  const missing = await invoke('start_native_screen_share', { ...share(), captureFps: undefined });
  assert.equal(missing.ok, false);
  assert.match(String(missing.value), /captureFps/);

  // No media room answers at this address: the room client's own text comes back, and the
  // capture that had started for it is gone again.
  const unreachable = await invoke('start_native_screen_share', share());
  assert.equal(unreachable.ok, false);
  assert.equal(typeof unreachable.value, 'string');
  assert.ok(unreachable.value.length > 0);
  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  // The window can be previewed again, so no share holds the slot.
  const seen = (await page.evaluate('window.__previews')).length;
  assert.deepEqual(await invoke('start_native_preview', { sourceId: `window:${windowId}` }), { ok: true, value: null });
  await nextPreview(seen);
  assert.deepEqual(await invoke('stop_native_preview'), { ok: true, value: null });
});

test('diagnostics answer every key in order, with this module\'s log lines', async () => {
  const answer = await invoke('collect_screen_share_diagnostics');
  assert.equal(answer.ok, true, JSON.stringify(answer.value));
  const d = answer.value;
  assert.deepEqual(Object.keys(d), [
    'osProduct', 'osBuild', 'osDisplayVersion', 'rdpSession', 'audioLoopbackOk', 'audioLoopbackError',
    'logTail', 'sourceCount', 'monitorCount', 'roomClientError',
  ]);
  // The share dialog reads on opening whether this build can share at all.
  assert.ok(d.roomClientError === null || d.roomClientError === NO_ROOM_CLIENT, JSON.stringify(d.roomClientError));
  assert.equal(d.osProduct, 'Unknown');
  assert.equal(d.osBuild, '');
  assert.equal(d.osDisplayVersion, '');
  assert.equal(d.rdpSession, false);
  assert.equal(typeof d.audioLoopbackOk, 'boolean');
  if (!d.audioLoopbackOk) assert.equal(typeof d.audioLoopbackError, 'string');
  else assert.equal(d.audioLoopbackError, null);
  assert.equal(d.monitorCount, 1);
  assert.ok(d.sourceCount >= 1);
  assert.ok(
    d.logTail.some((l) => l.includes(`[native_capture] preview started for window:${windowId}`)),
    JSON.stringify(d.logTail),
  );
  assert.ok(d.logTail.every((l) => l.includes('native_capture')));
});

test('a share of the window goes into the media room as its own participant and stops cleanly', async (t) => {
  const roomName = 'share-e2e';
  const started = await invoke(
    'start_native_screen_share',
    share({ url: room.wsUrl, token: roomToken('alice-screen', roomName), captureQuality: 'medium' }),
  );
  if (!started.ok && started.value === 'media room client is not available in this build') {
    t.skip('this build has no media room client');
    return;
  }
  assert.deepEqual(started, { ok: true, value: null });
  const published = await waitFor(async () => {
    const state = await roomState(roomName);
    const me = state?.participants.find((p) => p.identity === 'alice-screen');
    return me?.tracks.find((track) => track.name === 'screen') ? me : null;
  }, { timeout: 20000, what: 'the screen track in the room' });
  const track = published.tracks.find((tr) => tr.name === 'screen');
  assert.equal(track.kind, 'video');
  assert.equal(track.source, 'screen_share');

  // While it runs: no second share, no preview; listing still works.
  assert.deepEqual(
    await invoke('start_native_screen_share', share({ url: room.wsUrl, token: roomToken('alice-screen', roomName) })),
    rejected('screen share is already active'),
  );
  assert.deepEqual(
    await invoke('start_native_preview', { sourceId: 'monitor:1' }),
    rejected('cannot preview while screen share is active'),
  );
  assert.equal((await invoke('list_capturable_windows')).ok, true);

  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  await waitFor(async () => {
    const state = await roomState(roomName);
    return !state || !state.participants.some((p) => p.identity === 'alice-screen' && p.connected);
  }, { timeout: 20000, what: 'the share participant to leave' });
  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  const tail = (await invoke('collect_screen_share_diagnostics')).value.logTail;
  for (const line of [
    "[native_capture] quality 'medium' ignored: always streaming original",
    `[native_capture] screen share started for window:${windowId}`,
    '[native_capture] screen share stopped',
  ]) {
    assert.ok(tail.some((l) => l.includes(line)), `${line} in ${JSON.stringify(tail)}`);
  }
});

test('closing the shared window ends the share, tells the page why and frees the slot', async (t) => {
  const roomName = 'share-closed-e2e';
  const doomed = spawn(colourWindowPath(), ['KAVRO e2e doomed', '120', '80', hex(TOP), hex(BOTTOM)], {
    env: { ...process.env, DISPLAY: program.env.DISPLAY },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  doomed.stdout.on('data', (d) => (out += d));
  const doomedId = await waitFor(() => /READY (0x[0-9a-f]+)/.exec(out)?.[1], { what: 'the window to close' });
  const started = await invoke(
    'start_native_screen_share',
    share({ url: room.wsUrl, token: roomToken('alice-screen', roomName), sourceId: `window:${doomedId}` }),
  );
  if (!started.ok && started.value === 'media room client is not available in this build') {
    doomed.kill('SIGTERM');
    t.skip('this build has no media room client');
    return;
  }
  assert.deepEqual(started, { ok: true, value: null });
  doomed.kill('SIGTERM');
  const ends = await waitFor(async () => {
    const all = await page.evaluate('window.__shareEnds');
    return all.length > 0 ? all : null;
  }, { timeout: 20000, what: 'the share-ended event' });
  assert.deepEqual(ends, [{ reason: 'the shared window was closed' }]);
  await waitFor(async () => {
    const state = await roomState(roomName);
    return !state || !state.participants.some((p) => p.identity === 'alice-screen' && p.connected);
  }, { timeout: 20000, what: 'the share participant to leave' });
  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null }, 'nothing left to stop');
  assert.deepEqual(await invoke('start_native_preview', { sourceId: 'monitor:1' }), { ok: true, value: null });
  assert.deepEqual(await invoke('stop_native_preview'), { ok: true, value: null });
});

// The room refuses a source once the client's offer is in, and only then: a client that offered
// only after TrackPublished would sit out its own 15 s time-out instead of reporting the refusal.
test("a share the room refuses fails with the room's reason, and the next start works", async (t) => {
  const roomName = 'share-refused-e2e';
  const start = () => invoke('start_native_screen_share', share({ url: room.wsUrl, token: roomToken('alice-screen', roomName) }));
  assert.equal((await control('/__control/faults', { refuseTrackSources: ['SCREEN_SHARE'] })).ok, true);
  try {
    const refused = await start();
    if (!refused.ok && refused.value === NO_ROOM_CLIENT) {
      t.skip('this build has no media room client');
      return;
    }
    assert.deepEqual(refused, rejected('failed to publish track: publishing SCREEN_SHARE is not allowed'));
    // Nothing holds the slot; a TrackPublished that comes late is waited for.
    assert.equal((await control('/__control/faults', { refuseTrackSources: [], trackPublishedDelayMs: 1500 })).ok, true);
    assert.deepEqual(await start(), { ok: true, value: null });
    const me = (await roomState(roomName)).participants.find((p) => p.identity === 'alice-screen' && p.connected);
    assert.ok(me.tracks.some((tr) => tr.name === 'screen'), JSON.stringify(me));
    assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  } finally {
    await control('/__control/faults', null, 'DELETE');
  }
});

// The room server trickles its candidates and hands out its own STUN server: the share publishes
// all the same. A dropped signal connection is resumed, also after the share's own token has
// expired (with the one the room refreshed) and through handshakes the room refuses meanwhile, and
// the frames keep reaching a subscriber; a refused resume ends the share and the page hears why.
test('a share survives a dropped signal connection and ends, told, when the room refuses its resume', async (t) => {
  const roomName = 'share-resume-e2e';
  const screenOf = async () => {
    const state = await roomState(roomName);
    return state?.participants.find((p) => p.identity === 'alice-screen' && p.connected) ?? null;
  };
  const moving = await counterWindow('KAVRO e2e counter', 15);
  t.after(() => moving.stop());
  // Valid for seconds only (enough for the start on a busy machine): the resume must present the
  // token the room refreshed meanwhile.
  const ttl = 8;
  const expires = Date.now() + ttl * 1000;
  const started = await invoke(
    'start_native_screen_share',
    share({ url: room.wsUrl, token: roomToken('alice-screen', roomName, ttl), sourceId: `window:${moving.id}` }),
  );
  if (!started.ok && started.value === NO_ROOM_CLIENT) {
    t.skip('this build has no media room client');
    return;
  }
  assert.deepEqual(started, { ok: true, value: null });
  const endsBefore = (await page.evaluate('window.__shareEnds')).length;
  await waitFor(async () => ((await screenOf())?.tracks.some((tr) => tr.name === 'screen') ? true : null), {
    timeout: 20000,
    what: 'the screen track',
  });
  const bob = await viewer();
  await bob.join(room.wsUrl, roomToken('bob', roomName));
  await bob.waitForScreen('alice-screen');
  const before = await bob.frames('alice-screen', 2000);
  assert.ok(before.frames > 5, `frames reach the subscriber: ${JSON.stringify(before)}`);
  // Past the token's expiry and the room's second of clock skew.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, expires + 1500 - Date.now())));

  // The room answers the first three resumes 503, as a restarting server would.
  assert.equal((await control('/__control/faults', { refuseHandshakes: 3 })).ok, true);
  try {
    const sid = (await screenOf()).sid;
    assert.equal((await control(`/__control/rooms/${roomName}/participants/alice-screen/drop?signal_only=1`)).ok, true);
    await waitFor(async () => ((await screenOf()) ? null : true), { timeout: 5000, what: 'the drop' });
    // Cut off, then back on its signalling (a resume; a rejoin would be a new participant sid).
    const back = await waitFor(async () => await screenOf(), { timeout: 20000, what: 'the resume' });
    assert.equal(back.sid, sid, 'the same participant, resumed');
    const faults = await (await fetch(`${room.url}/__control/faults`)).json();
    assert.equal(faults.refuseHandshakes, 0, 'every refused handshake was tried again');
    assert.ok(back.tracks.some((tr) => tr.name === 'screen'), 'with its track');
  } finally {
    await control('/__control/faults', null, 'DELETE');
  }
  const forwarded = async () => (await screenOf()).tracks.find((tr) => tr.name === 'screen').forwardedPackets;
  const packets = await forwarded();
  const after = await bob.frames('alice-screen', 2000);
  assert.ok(after.frames > 5, `frames still reach the subscriber after the resume: ${JSON.stringify(after)}`);
  assert.ok((await forwarded()) > packets, 'the room keeps forwarding the share');
  assert.equal((await page.evaluate('window.__shareEnds')).length, endsBefore, 'the share did not end');

  assert.equal((await control('/__control/faults', { refuseResume: true })).ok, true);
  try {
    assert.equal((await control(`/__control/rooms/${roomName}/participants/alice-screen/drop?signal_only=1`)).ok, true);
    const ends = await waitFor(async () => {
      const all = await page.evaluate('window.__shareEnds');
      return all.length > endsBefore ? all.slice(endsBefore) : null;
    }, { timeout: 30000, what: 'the share-ended event' });
    assert.deepEqual(ends, [{ reason: 'the connection to the media room was lost' }]);
    assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null }, 'nothing left to stop');
  } finally {
    await control('/__control/faults', null, 'DELETE');
    await bob.call('leave');
  }
});

// A room that takes the subscriber connection as primary offers it right after the join; the
// share answers it, so the room counts the share participant as connected, and a subscriber sees
// its frames.
test('a share into a room that prefers the subscriber connection is connected both ways and seen', async (t) => {
  const primary = await startMediaRoom(['--subscriber-primary']);
  t.after(() => primary.stop());
  const roomName = 'share-primary-e2e';
  const moving = await counterWindow('KAVRO e2e counter primary', 15);
  t.after(() => moving.stop());
  const started = await invoke(
    'start_native_screen_share',
    share({ url: primary.wsUrl, token: roomToken('alice-screen', roomName), sourceId: `window:${moving.id}` }),
  );
  if (!started.ok && started.value === NO_ROOM_CLIENT) {
    t.skip('this build has no media room client');
    return;
  }
  try {
    assert.deepEqual(started, { ok: true, value: null });
    const me = await waitFor(async () => {
      const state = await roomState(roomName, primary);
      const p = state?.participants.find((x) => x.identity === 'alice-screen');
      return p?.subscriberConnection === 'connected' && p.tracks.some((tr) => tr.name === 'screen') ? p : null;
    }, { timeout: 20000, what: 'the share connected on both connections' });
    assert.equal(me.publisherConnection, 'connected');
    const bob = await viewer();
    await bob.join(primary.wsUrl, roomToken('bob', roomName));
    await bob.waitForScreen('alice-screen');
    const seen = await bob.frames('alice-screen', 2000);
    assert.ok(seen.frames > 5, `frames reach the subscriber: ${JSON.stringify(seen)}`);
    assert.deepEqual([seen.width, seen.height], [320, 180]);
    await bob.call('leave');
  } finally {
    assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  }
});
