// The microphone in the real program, with the engine's fake capture device: the application's own
// page gets an audio track; a page of another origin gets neither the microphone nor the camera,
// and the program's log names what it refused to whom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { CdpSession, listTargets } from '../lib/cdp.mjs';

// The fake device answers in place of a sound card; no flag that would answer the permission
// request in the program's place.
const FAKE_CAPTURE = '--use-fake-device-for-media-stream';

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
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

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
