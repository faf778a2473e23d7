// The real program in a real window: its one main window, the embedded page, the bridge, hiding on
// close and quitting from the tray.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';

let program;
let page;

before(async () => {
  program = await DesktopProgram.start();
  page = await program.page();
});

after(async () => {
  page?.close();
  await program?.stop();
});

test('one main window of the configured size showing the embedded entry page', async () => {
  const { windows } = await program.state();
  assert.equal(windows.length, 1);
  const [main] = windows;
  assert.equal(main.label, 'main');
  assert.equal(main.title, 'KAVRO');
  assert.equal(main.visible, true);
  assert.deepEqual([main.width, main.height, main.minWidth, main.minHeight], [1200, 750, 400, 500]);

  assert.match(await page.evaluate('location.href'), /^app:\/\/localhost\//);
  assert.equal(await page.evaluate('document.title'), 'KAVRO');
  assert.equal(await page.evaluate('document.documentElement.lang'), 'ru');
  assert.equal(await page.evaluate('!!document.querySelector("#app")'), true);
  assert.equal(await page.evaluate('window.__KAVRO__.windowLabel'), 'main');
});

test('the page calls plugin commands and own commands through the bridge', async () => {
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:app|version")'), { ok: true, value: '0.10.0' });
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("unregister_all_global_keys")'), { ok: true, value: null });
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("Unregister_all_global_keys")'), {
    ok: false,
    value: 'Command Unregister_all_global_keys not found',
  });
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:process|exit")'), {
    ok: false,
    value: 'Command plugin:process|exit not allowed by ACL',
  });
  const bad = await page.settle('window.__KAVRO__.invoke("register_global_key", {id: "1", shortcut: "Ctrl+K"})');
  assert.equal(bad.ok, false);
  assert.match(bad.value, /^invalid args `id` for command `register_global_key`/);
});

test('same-origin fetch works through the shim', async () => {
  const html = await page.evaluate('fetch("/index.html").then(r => r.text())');
  assert.match(html, /<div id="app">/);
  const status = await page.evaluate('fetch("/incoming-call?name=x").then(r => r.status)');
  assert.equal(status, 200);
});

test('window.alert opens a native message box', async () => {
  await page.evaluate('window.alert("Проверка"), true');
  await waitFor(async () => (await program.state()).dialogs?.includes('Проверка'), { what: 'the message box' });
  program.hook('dismiss-dialogs');
  await waitFor(async () => (await program.state()).dialogs?.length === 0, { what: 'the box to close' });
});

// A bare Xvfb has no system tray: there a close request minimises the window, which stays
// reachable, rather than hiding it.
test('a close request without a tray minimises the window; the tray shows it again; quit ends with 0', async () => {
  const main = async () => (await program.state()).windows[0];
  program.hook('close main');
  await waitFor(async () => (await main()).minimized === true, { what: 'the window to minimise' });
  assert.equal(program.child.exitCode, null, 'the process lives on');

  program.hook('tray-icon click right up');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await main()).minimized, true, 'a right click does not show the window');

  program.hook('tray-icon click left up');
  await waitFor(async () => (await main()).minimized === false, { what: 'the window to show' });
  assert.equal((await main()).visible, true);

  program.hook('close main');
  await waitFor(async () => (await main()).minimized === true, { what: 'the window to minimise' });
  program.hook('tray-menu show');
  await waitFor(async () => (await main()).minimized === false, { what: 'the window to show' });

  program.hook('tray-menu quit');
  const { code } = await program.exit;
  assert.equal(code, 0);
});
