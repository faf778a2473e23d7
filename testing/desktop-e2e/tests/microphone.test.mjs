// The microphone in the real program, with the engine's fake capture device: the application's own
// page gets an audio track; a page of another origin gets neither the microphone nor the camera,
// and the program's log names what it refused to whom; alice records a voice message with the
// composer, sends it, and plays it back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { CdpSession, listTargets } from '../lib/cdp.mjs';
import { control, SERVICE_URL, startDevService } from '../lib/dev-service.mjs';
import { signIn } from '../lib/page-actions.mjs';

// The fake device answers in place of a sound card; no flag that would answer the permission
// request in the program's place.
const FAKE_CAPTURE = '--use-fake-device-for-media-stream';

let service;
let program;
let page;
let server;
let foreignUrl;
const served = [];

before(async () => {
  server = http.createServer((req, res) => {
    served.push(req.url);
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end('<!doctype html><title>foreign</title><p>foreign</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  foreignUrl = `http://127.0.0.1:${server.address().port}`;
  service = await startDevService();
  program = await DesktopProgram.start({
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu --no-first-run --disable-background-networking ${FAKE_CAPTURE}`,
    },
  });
  page = await program.page();
});

after(async () => {
  page?.close();
  await program?.stop();
  await service?.stop();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// A click of the mouse at the middle of the element `expression` names: the page sees a person's
// gesture, which playing sound needs.
async function mouseClick(expression) {
  const { x, y } = await page.evaluate(`(() => {
    const el = ${expression};
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }
}

// What getUserMedia gives for `constraints` in `session`: the tracks it got (then stopped), or the
// error's name; "no answer" when the request is left pending.
const ask = (session, constraints) =>
  session.evaluate(`Promise.race([
    navigator.mediaDevices.getUserMedia(${constraints}).then(
      (s) => {
        const tracks = s.getTracks().map((t) => ({ kind: t.kind, label: t.label, state: t.readyState }));
        s.getTracks().forEach((t) => t.stop());
        return { tracks };
      },
      (e) => ({ error: e.name }),
    ),
    new Promise((r) => setTimeout(() => r({ error: 'no answer' }), 10000)),
  ])`);

test("the application's own page gets a live audio track from the microphone", async () => {
  assert.equal(await page.evaluate('location.origin'), 'app://localhost');
  assert.deepEqual(await ask(page, '{ audio: true }'), {
    tracks: [{ kind: 'audio', label: 'Fake Default Audio Input', state: 'live' }],
  });
  // A second request is answered as well: nothing is remembered that would block it.
  assert.equal((await ask(page, '{ audio: true }')).tracks?.length, 1);
  assert.doesNotMatch(program.stdout, /refused microphone to app:/);
});

test('a page of another origin is refused the microphone and the camera, and the log says so', async () => {
  program.hook(`foreign-page ${foreignUrl}/voice`);
  const target = await waitFor(
    async () => (await listTargets(program.devtoolsPort)).find((t) => t.type === 'page' && t.url.startsWith(foreignUrl)),
    { what: 'the foreign page' },
  );
  const foreign = await CdpSession.connect(target.webSocketDebuggerUrl);
  try {
    await waitFor(() => foreign.evaluate(`location.origin === ${JSON.stringify(foreignUrl)} && document.readyState === 'complete'`), {
      what: 'the foreign page loaded',
    });
    // A secure context (loopback) with the media API: only the program's answer stands in the way.
    assert.equal(await foreign.evaluate('window.isSecureContext && !!navigator.mediaDevices'), true);
    for (const [constraints, feature] of [
      ['{ audio: true }', 'microphone'],
      ['{ video: true }', 'camera'],
      ['{ audio: true, video: true }', 'microphone and camera'],
    ]) {
      assert.deepEqual(await ask(foreign, constraints), { error: 'NotAllowedError' }, constraints);
      await waitFor(() => program.stdout.includes(`[kavro_framework::permissions][warning] refused ${feature} to ${foreignUrl}/\n`), {
        what: `the log line refusing the ${feature}`,
      });
    }
  } finally {
    foreign.close();
  }
});

test('the window itself never shows a page of another origin, and a sandboxed frame gets no microphone', async () => {
  const before = served.length;
  await page.send('Page.navigate', { url: `${foreignUrl}/window` });
  await waitFor(() => program.stderr.includes(`refused navigation away from the application: ${foreignUrl}/window`), {
    what: 'the refused navigation',
  });
  assert.equal(await page.evaluate('location.origin'), 'app://localhost');
  assert.deepEqual(served.slice(before), [], 'the window asked the foreign server for nothing');

  // A frame without the application's origin (an opaque one), allowed the device by its parent.
  const answer = await page.evaluate(`new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.allow = 'microphone *';
    f.srcdoc = '<script>navigator.mediaDevices.getUserMedia({ audio: true }).then(' +
      '() => parent.postMessage({ mic: "granted" }, "*"), (e) => parent.postMessage({ mic: e.name }, "*"))<\\/script>';
    window.addEventListener('message', function on(e) {
      if (e.source !== f.contentWindow) return;
      window.removeEventListener('message', on);
      resolve(e.data.mic);
    });
    document.body.appendChild(f);
  })`);
  // The engine turns an opaque origin away itself (SecurityError); the program would refuse it too.
  assert.ok(['NotAllowedError', 'SecurityError'].includes(answer), answer);
});

test('alice records a voice message through the granted microphone, sends it and plays it back', async () => {
  await page.evaluate(`location.assign('/login'), true`);
  await signIn(page, 'alice', 'alice123');
  const row = `[...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes('Борис Петров'))`;
  await waitFor(() => page.evaluate(`!!${row}`), { what: 'the conversation list' });
  await page.evaluate(`${row}.click(), true`);
  await waitFor(() => page.evaluate(`location.pathname === '/chat/1' && !!document.querySelector('[id^="msg-"]')`), {
    what: 'the thread of conversation 1',
  });
  const voicesBefore = await page.evaluate('document.querySelectorAll("[data-testid=voice-bubble]").length');

  await mouseClick('document.querySelector("[data-testid=composer-voice]")');
  await waitFor(() => page.evaluate('document.querySelector("[data-testid=voice-recorder]")?.dataset.state === "recording"'), {
    what: 'the recorder recording',
  });
  const recordingSince = Date.now();
  // The clock rounds: "0:02" shows from 1.5 s on; two full seconds are recorded all the same.
  await waitFor(() => page.evaluate('document.querySelector("[data-testid=voice-recorder-clock]")?.textContent.trim() === "0:02"'), {
    what: 'the clock at two seconds',
  });
  await new Promise((r) => setTimeout(r, Math.max(0, recordingSince + 2200 - Date.now())));
  await mouseClick('document.querySelector("[data-testid=voice-recorder-send]")');

  const bubble = `[...document.querySelectorAll('[data-testid=voice-bubble]')].at(-1)`;
  await waitFor(
    () =>
      page.evaluate(
        `document.querySelectorAll('[data-testid=voice-bubble]').length > ${voicesBefore} && ${bubble}.querySelector('[data-testid=status]')?.dataset.status === 'sent'`,
      ),
    { what: 'the voice message sent' },
  );
  assert.equal(await page.evaluate('!!document.querySelector("[data-testid=voice-recorder]")'), false);

  // The service holds it: a voice message of about two seconds with its 40 levels, some of them
  // the fake device's beeps.
  const { access_token: token } = await control('login', { login: 'alice' });
  const res = await fetch(`${SERVICE_URL}/api/v1/chat/conversations/1/messages?limit=5`, {
    headers: { authorization: `Bearer ${token}` },
  });
  assert.equal(res.status, 200);
  const newest = (await res.json()).data.reduce((a, b) => (a.id > b.id ? a : b));
  assert.equal(newest.type, 'voice');
  assert.ok(newest.duration_seconds >= 1.9 && newest.duration_seconds <= 4, String(newest.duration_seconds));
  const levels = [...Buffer.from(newest.waveform_peaks ?? '', 'base64')];
  assert.equal(levels.length, 40);
  assert.ok(Math.max(...levels) > 0, `a silent waveform: ${levels}`);
  assert.equal(await page.evaluate(`${bubble}.closest('[id^="msg-"]').id`), `msg-${newest.id}`);
  assert.equal(await page.evaluate(`${bubble}.querySelectorAll('[data-testid=voice-bar]').length`), 40);

  // Played back in the program: the sound runs and ends, and the player is back at rest.
  await waitFor(() => page.evaluate(`!${bubble}.querySelector('[data-testid=voice-play]').disabled`), { what: 'the player ready' });
  await mouseClick(`${bubble}.querySelector('[data-testid=voice-play]')`);
  await waitFor(() => page.evaluate(`${bubble}.querySelector('[data-testid=voice-audio]').currentTime > 0.5`), {
    what: 'the voice message playing',
  });
  await waitFor(() => page.evaluate(`${bubble}.querySelector('[data-testid=voice-play]').dataset.state === 'paused'`), {
    timeout: 15000,
    what: 'the voice message played to its end',
  });
  assert.equal(await page.evaluate(`${bubble}.querySelector('[data-testid=voice-audio]').error`), null);
});
