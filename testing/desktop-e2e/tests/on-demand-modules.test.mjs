// The libraries only a share, a microphone or a download needs are not mapped at start-up; the
// share's module is opened when the share is first asked about; an update check runs its request
// in the helper program, so libcurl and its TLS libraries are never mapped for it. A program whose modules are
// missing starts all the same and refuses a share as a build without a room client does (the page
// says so in Russian), with the reason in its log.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { linkSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, programPath, waitFor } from '../lib/desktop.mjs';

const NO_ROOM_CLIENT = 'media room client is not available in this build';
const ON_DEMAND = /libgst(reamer|webrtc)|libnice|libsoup|libportaudio|libjack|kavro_media_room\.so|wavecord_input_portaudio\.so/;

const HTTP_CLIENT = /libcurl|libssl|libcrypto/;

const mapped = (pid) =>
  new Set(
    readFileSync(`/proc/${pid}/maps`, 'utf8')
      .split('\n')
      .map((line) => line.split(/\s+/)[5])
      .filter((p) => p && p.includes('.so')),
  );
const logText = (program) =>
  readFileSync(path.join(program.home, '.local/share/com.kavronet.desktop.client/logs/KAVRO.log'), 'utf8');

let program;
let page;
let bare;
after(async () => {
  page?.close();
  await program?.stop();
  if (bare) rmSync(bare, { recursive: true, force: true });
});

async function startProgram(bin, env = {}) {
  page?.close();
  await program?.stop();
  program = await DesktopProgram.start({ bin, env });
  page = await program.page();
}
const invoke = (command, args = {}) =>
  page.settle(`window.__KAVRO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

test('start-up maps none of the share and microphone libraries; the share dialog opens its module', async () => {
  await startProgram(programPath(), { KAVRO_TEST_UPDATER_ENDPOINT: 'http://127.0.0.1:9/latest.json' });
  const atStart = [...mapped(program.child.pid)].filter((p) => ON_DEMAND.test(p) || HTTP_CLIENT.test(p));
  assert.deepEqual(atStart, []);

  // Nothing answers on 127.0.0.1:9: the helper's reason comes back.
  const checked = await invoke('plugin:updater|check');
  assert.equal(checked.ok, false);
  assert.match(checked.value, /127\.0\.0\.1/);
  assert.deepEqual([...mapped(program.child.pid)].filter((p) => HTTP_CLIENT.test(p)), []);

  const diagnostics = await invoke('collect_screen_share_diagnostics');
  assert.equal(diagnostics.ok, true, JSON.stringify(diagnostics.value));
  assert.equal(diagnostics.value.roomClientError, null);
  const opened = [...mapped(program.child.pid)];
  assert.ok(opened.some((p) => p.endsWith('/kavro_media_room.so')), 'the module beside the program');
  assert.ok(opened.some((p) => /libgstwebrtc/.test(p)));
});

test('without its modules the program starts, refuses a share as a build without a client and logs why', async () => {
  // The program alone in a folder of its own: the modules beside the build's program are not there.
  bare = mkdtempSync(path.join(path.dirname(programPath()), 'e2e-no-modules-'));
  const bin = path.join(bare, 'kavronet-desktop');
  try {
    linkSync(programPath(), bin);
  } catch {
    copyFileSync(programPath(), bin);
  }
  await startProgram(bin);

  const diagnostics = await invoke('collect_screen_share_diagnostics');
  assert.equal(diagnostics.ok, true, JSON.stringify(diagnostics.value));
  assert.equal(diagnostics.value.roomClientError, NO_ROOM_CLIENT);
  const started = await invoke('start_native_screen_share', {
    url: 'ws://127.0.0.1:1',
    token: 'not-a-token',
    sourceId: 'monitor:0',
    captureVideo: true,
    captureAudio: false,
    audioMode: 'system',
    captureFps: 30,
    captureQuality: 'original',
  });
  assert.deepEqual(started, { ok: false, value: NO_ROOM_CLIENT });
  await waitFor(() => /::on_demand\]\[warning\] module kavro_media_room\.so not found \(looked in /.test(logText(program)), {
    what: 'the reason in the log',
  });

  // Everything else still answers.
  const windows = await invoke('list_capturable_windows');
  assert.equal(windows.ok, true, JSON.stringify(windows.value));
  assert.deepEqual(await invoke('stop_native_screen_share'), { ok: true, value: null });
  assert.equal(program.child.exitCode, null);
});
