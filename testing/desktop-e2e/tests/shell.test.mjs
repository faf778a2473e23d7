// The real program in a real window: its one main window, the embedded page, the bridge, Qt's own
// dialogs in Russian, links opened once in the system's browser, hiding on close and quitting from
// the tray, and quitting on close where there is no tray.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';

let program;
let page;
let fakeBin;
const opened = () => (existsSync(path.join(fakeBin, 'opened')) ? readFileSync(path.join(fakeBin, 'opened'), 'utf8').split('\n').filter(Boolean) : []);

before(async () => {
  // The system's browser is an xdg-open that notes each address it is given.
  fakeBin = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-bin-'));
  writeFileSync(path.join(fakeBin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${fakeBin}/opened"\n`);
  chmodSync(path.join(fakeBin, 'xdg-open'), 0o755);
  program = await DesktopProgram.start({ env: { PATH: `${fakeBin}:${process.env.PATH}` } });
  page = await program.page();
});

after(async () => {
  page?.close();
  await program?.stop();
  rmSync(fakeBin, { recursive: true, force: true });
});

const logText = () =>
  readFileSync(path.join(program.home, '.local/share/com.kavronet.desktop.client/logs/KAVRO.log'), 'utf8');

// A left click where a person would click on the element.
async function mouseClick(selector) {
  const { x, y } = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: 1, clickCount: 1 });
  }
}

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

test("Qt's own file picker speaks Russian and opens in the user's folders, never the working one", async () => {
  mkdirSync(path.join(program.home, 'Pictures'), { recursive: true });
  const dialog = async () => (await program.state()).fileDialogDetails?.[0];
  // The page's file input, as the composer's attach button opens it.
  await page.send('Runtime.evaluate', {
    expression: `(() => {
      const input = Object.assign(document.createElement('input'), { type: 'file', accept: 'image/*' });
      document.body.append(input);
      input.click();
    })()`,
    userGesture: true,
  });
  const picker = await waitFor(dialog, { what: 'the file picker' });
  assert.equal(picker.directory, path.join(program.home, 'Pictures'));
  for (const english of ['Look in:', 'File name:', 'Open', 'Cancel', 'Files of type:'])
    assert.ok(!picker.texts.includes(english), `${english} in ${picker.texts}`);
  assert.ok(picker.texts.some((t) => /Имя файла/.test(t)), picker.texts.join(' | '));
  program.hook('file-dialog');
  await waitFor(async () => !(await dialog()), { what: 'the picker to close' });

  // The dialog plugin's picker with no folder given: the home folder.
  void page.evaluate('window.__KAVRO__.invoke("plugin:dialog|open", { options: { title: "Выбор" } }), true');
  const plain = await waitFor(dialog, { what: "the plugin's picker" });
  assert.equal(plain.directory, program.home);
  program.hook('file-dialog');
  await waitFor(async () => !(await dialog()), { what: 'the picker to close' });
});

test('a web link in the page opens once in the system browser; the log names its scheme and host only', async () => {
  await page.evaluate(`(() => {
    const a = Object.assign(document.createElement('a'), {
      href: 'https://example.org/private/path?token=secret',
      target: '_blank',
      textContent: 'ссылка',
      id: 'e2e-link',
    });
    a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:99999;font-size:30px';
    document.body.append(a);
    return true;
  })()`);
  await mouseClick('#e2e-link');
  await waitFor(() => opened().length > 0, { what: 'the browser to be asked' });
  await new Promise((r) => setTimeout(r, 700)); // a second opening would come by now
  assert.deepEqual(opened(), ['https://example.org/private/path?token=secret']);
  await waitFor(() => logText().includes('[shell] opened https://example.org'), { what: 'the log line' });
  assert.ok(!logText().includes('private/path') && !logText().includes('secret'), 'no path or query in the log');
  await page.evaluate('document.getElementById("e2e-link").remove(), true');
});

// Many Linux desktops (and a bare Xvfb) have no tray host: a hidden window could never be brought
// back there, so closing the main window ends the program, its storage written out.
test('without a tray host, closing the main window ends the program with 0', async () => {
  assert.equal((await program.state()).trayAvailable, false);
  program.hook('close main');
  const { code } = await program.exit;
  assert.equal(code, 0);
  assert.match(logText(), /no tray on this desktop: closing the main window ends the program/);
});

test('with a tray host a close hides the window; the tray shows it again; quit ends with 0', async () => {
  const tray = await DesktopProgram.start({ tray: true });
  try {
    await waitFor(async () => (await tray.state()).trayAvailable, { what: 'the tray host' });
    const main = async () => (await tray.state()).windows[0];
    tray.hook('close main');
    await waitFor(async () => (await main()).visible === false, { what: 'the window to hide' });
    assert.equal(tray.child.exitCode, null, 'the process lives on');

    tray.hook('tray-icon click right up');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await main()).visible, false, 'a right click does not show the window');

    tray.hook('tray-icon click left up');
    await waitFor(async () => (await main()).visible === true, { what: 'the window to show' });

    tray.hook('close main');
    await waitFor(async () => (await main()).visible === false, { what: 'the window to hide' });
    tray.hook('tray-menu show');
    await waitFor(async () => (await main()).visible === true, { what: 'the window to show' });

    tray.hook('tray-menu quit');
    const { code } = await tray.exit;
    assert.equal(code, 0);
  } finally {
    await tray.stop();
  }
});
