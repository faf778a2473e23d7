// The settings in the real program: the sidebar's gear opens the dialog; a hotkey rebound there
// fires through the native global keys (xdotool, with another window focused) and the old one no
// longer does; WebAuthn as the program's web view answers it, and the security tab that follows
// from it; the storage reset empties the cache tables and the media folder, reloads the page and
// the program goes on signed in, also when a step of it fails (then it says what is left); sign-out ends the session at the service and at the sign-in page
// with the session and the cache gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { control, SERVICE_UPDATER_ENV, SERVICE_URL, startDevService } from '../lib/dev-service.mjs';
import { signIn } from '../lib/page-actions.mjs';

const artifacts = path.join(repoRoot, 'testing/desktop-e2e/artifacts');
let service;
let program;
let page;

before(async () => {
  service = await startDevService();
  program = await DesktopProgram.start({ env: SERVICE_UPDATER_ENV });
  page = await program.page();
  await waitFor(() => page.evaluate('!!document.querySelector("#login-login")'), { what: 'the sign-in page' });
});

after(async () => {
  page?.close();
  await program?.stop();
  await service?.stop();
});

const js = (v) => JSON.stringify(v);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shown = (selector) => page.evaluate(`!!document.querySelector(${js(selector)})`);
const click = (selector) => page.evaluate(`(() => { document.querySelector(${js(selector)}).click(); return true; })()`);
const clickText = (selector, text) =>
  page.evaluate(
    `(() => { [...document.querySelectorAll(${js(selector)})].find((b) => b.textContent.trim() === ${js(text)}).click(); return true; })()`,
  );
const logText = () =>
  readFileSync(path.join(program.home, '.local/share/com.kavronet.desktop.client/logs/KAVRO.log'), 'utf8');
const sql = (query) =>
  page.evaluate(`window.__KAVRO__.invoke('plugin:sql|select', { db: 'sqlite:app.db', query: ${js(query)}, values: [] })`);

async function screenshot(name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(path.join(artifacts, name), await page.screenshot());
}

async function openSettings(tab) {
  if (!(await shown('[data-testid=settings-dialog]'))) {
    await waitFor(() => shown('[data-testid=settings-button]'), { what: "the sidebar's gear" });
    await click('[data-testid=settings-button]');
  }
  await waitFor(() => shown('[data-testid=settings-dialog]'), { what: 'the settings dialog' });
  await click(`[data-testid=settings-tab-${tab}]`);
  await waitFor(() => shown(`[data-testid=settings-${tab}]`), { what: `the ${tab} tab` });
}

// "Сбросить кеш" and its confirmation, then the page that loads again.
async function resetStorage(what, timeout = 30000) {
  await openSettings('storage');
  await page.evaluate('window.__beforeReset = true');
  await click('[data-testid=cache-reset]');
  await waitFor(() => shown('[data-testid=cache-reset-confirm]'), { what: 'the confirmation' });
  await clickText('[data-testid=cache-reset-confirm] button', 'Сбросить');
  await waitFor(() => page.evaluate('!window.__beforeReset && document.readyState === "complete"').catch(() => false), { timeout, what });
}

test('the gear opens the settings; the security tab says where passkeys are managed, as WebAuthn is refused here', async () => {
  await signIn(page, 'alice', 'alice123');
  await openSettings('general');
  assert.match(await page.evaluate('document.querySelector("[data-testid=app-version]").textContent.trim()'), /^KAVRO Desktop · v0\.10\.0$/);
  // Every tab as the program's own web view draws it, in both themes.
  for (const theme of ['light', 'dark']) {
    await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: theme }] });
    await waitFor(() => page.evaluate(`document.documentElement.classList.contains("dark") === ${theme === 'dark'}`), { what: theme });
    for (const tab of ['general', 'security', 'privacy', 'notifications', 'hotkeys', 'microphone', 'storage']) {
      await openSettings(tab);
      await sleep(300); // colour transitions end
      await screenshot(`settings-desktop-${tab}-${theme}.png`);
    }
  }
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'light' }] });
  // This program's profile has no sound server, so no microphone: the tab says so in Russian.
  await openSettings('microphone');
  await waitFor(() => shown('[data-testid=mic-permission], [data-testid=mic-device]'), { what: 'the microphone state' });
  if (await shown('[data-testid=mic-permission]')) {
    assert.match(await page.evaluate('document.querySelector("[data-testid=mic-permission]").textContent'), /Микрофон не найден/);
  }
  await openSettings('general');

  // What the web view answers a passkey creation on the application's own scheme.
  const webauthn = await page.evaluate(`(async () => {
    if (!navigator.credentials) return 'no navigator.credentials';
    try {
      const publicKey = {
        challenge: new Uint8Array(32), rp: { name: 'KAVRO' }, user: { id: new Uint8Array(8), name: 'alice', displayName: 'alice' },
        pubKeyCredParams: [{ type: 'public-key', alg: -7 }], timeout: 3000,
      };
      const made = await navigator.credentials.create({ publicKey });
      return made ? 'created' : 'no credential';
    } catch (e) { return e.name + ': ' + e.message; }
  })()`);
  console.log(`WebAuthn in the program's web view: ${webauthn}`);
  assert.notEqual(webauthn, 'created');

  await openSettings('security');
  await waitFor(() => shown('[data-testid=passkey-row]'), { what: 'the passkey list' });
  assert.ok(await shown('[data-testid=passkeys-browser-only]'));
  assert.equal(await page.evaluate('document.querySelector("[data-testid=passkey-create]").disabled'), true);
  assert.equal(await page.evaluate('[...document.querySelectorAll("[data-testid=passkey-delete]")].every((b) => b.disabled)'), true);
});

test('a hotkey rebound in the settings fires through the native global keys, and the old one no longer does', async () => {
  const env = { ...process.env, DISPLAY: program.env.DISPLAY };
  const xdo = (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8' });
  const focusOn = async (id, focused) => {
    xdo('windowfocus', '--sync', id);
    await waitFor(async () => (await page.evaluate('document.hasFocus()')) === focused, { timeout: 10000, what: `the page focused: ${focused}` });
  };
  // The new combination is typed on the keyboard into the program's window.
  const window = xdo('search', '--onlyvisible', '--name', '^KAVRO$').stdout.trim().split('\n')[0];
  await focusOn(window, true);
  await openSettings('hotkeys');
  await click('[data-testid=hotkey-binding-toggleMic]');
  xdo('key', 'ctrl+k');
  await waitFor(
    () => page.evaluate('JSON.parse(localStorage.getItem("kavro_desktop_hotkeys_v1") || "{}").toggleMic === "CommandOrControl+K"'),
    { what: 'the new binding stored' },
  );
  assert.match(await page.evaluate('document.querySelector("[data-testid=hotkey-binding-toggleMic]").textContent'), /Ctrl\s*\+\s*K/);
  await page.evaluate(`(() => {
    window.__globalKeys = [];
    window.__KAVRO__.listen('kavr-global-key', (e) => window.__globalKeys.push(e.payload));
    return true;
  })()`);
  // The keys are pressed once the page has registered every binding anew (in order of their ids,
  // after clearing them): its last id in the log after the last clearing.
  await waitFor(
    () => {
      const log = logText();
      const since = log.slice(log.lastIndexOf('[hotkeys] unregister_all'));
      const last = Math.max(...[...log.matchAll(/\[hotkeys\] register id=(\d+)/g)].map((m) => Number(m[1])));
      return since.includes('shortcut="CommandOrControl+K"') && since.includes(`[hotkeys] register id=${last} `);
    },
    { what: 'the new bindings registered natively' },
  );

  // Another X client takes the focus; the keys go to it, and the program's hook still sees them.
  const other = spawn('xmessage', ['-name', 'kavro-settings-other', '-center', 'another application'], { env, stdio: 'ignore' });
  try {
    const id = await waitFor(() => xdo('search', '--name', 'kavro-settings-other').stdout.trim().split('\n')[0], { what: 'the other window' });
    await focusOn(id, false);
    xdo('key', 'ctrl+k');
    await waitFor(() => page.evaluate('window.__globalKeys.length === 1'), { what: 'the rebound key through the native hook' });
    assert.deepEqual(await page.evaluate('window.__globalKeys'), [0]);
    xdo('key', 'ctrl+m');
    xdo('key', 'ctrl+shift+d'); // still bound: shows the hook was listening meanwhile
    await waitFor(() => page.evaluate('window.__globalKeys.length === 2'), { what: 'the deafen key' });
    assert.deepEqual(await page.evaluate('window.__globalKeys'), [0, 1], 'Ctrl+M no longer fires');
  } finally {
    other.kill();
  }
  await focusOn(window, true);
  await clickText('[data-testid=settings-hotkeys] button', 'Сбросить');
});

test('the storage reset empties the cache tables and the media folder, reloads, and the program goes on signed in', async () => {
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  const media = path.join(program.home, '.local/share', identifier, 'media');
  mkdirSync(media, { recursive: true });
  writeFileSync(path.join(media, 'stale.bin'), 'left by an earlier session');
  await page.evaluate(`window.__KAVRO__.invoke('plugin:sql|execute', {
    db: 'sqlite:app.db', query: "INSERT OR REPLACE INTO user_profiles (user_id, first_name, updated_at) VALUES ('user-stale', 'Старый', '2020-01-01')", values: [] })`);
  assert.equal((await sql("SELECT count(*) AS n FROM user_profiles WHERE user_id = 'user-stale'"))[0].n, 1);
  const token = await page.evaluate('localStorage.getItem("auth_token")');

  await resetStorage('the page loaded again');
  await waitFor(() => shown('[data-testid=conversation-row]'), { what: 'the conversation list loaded again' });
  assert.equal(await page.evaluate('localStorage.getItem("auth_token")'), token);
  assert.equal((await sql("SELECT count(*) AS n FROM user_profiles WHERE user_id = 'user-stale'"))[0].n, 0);
  assert.equal(existsSync(path.join(media, 'stale.bin')), false);
  // The program keeps working: the reloaded page talks to the service and to the native side.
  await waitFor(async () => (await sql('SELECT count(*) AS n FROM conversations'))[0].n > 0, { what: 'the list cached anew' });
});

// A file the program's own account cannot remove: root removes anything its mode forbids, but not
// an immutable file.
function makeUnremovable(folder, file) {
  if (process.getuid?.() === 0) {
    const r = spawnSync('chattr', ['+i', file], { encoding: 'utf8' });
    assert.equal(r.status, 0, `chattr: ${r.stderr}`);
    return () => spawnSync('chattr', ['-i', file]);
  }
  chmodSync(folder, 0o555);
  return () => chmodSync(folder, 0o755);
}

// Another program writing to the cache's database: it holds the write lock until told to stop
// (it waits its turn for the lock, as the program's own writes may hold it for a moment).
async function holdDatabase(file) {
  const writer = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let errors = '';
  writer.stdout.on('data', (d) => (out += d));
  writer.stderr.on('data', (d) => (errors += d));
  writer.stdin.write(
    ".timeout 20000\nBEGIN IMMEDIATE;\nINSERT OR REPLACE INTO user_profiles (user_id, first_name, updated_at) VALUES ('user-writer', 'Чужой', '2020-01-01');\nSELECT 'held';\n",
  );
  await waitFor(() => out.includes('held') || writer.exitCode !== null, { what: 'the other writer holding the database' });
  assert.equal(errors, '', 'sqlite3 holds the write lock');
  return () =>
    new Promise((resolve) => {
      writer.once('exit', resolve);
      writer.stdin.end('ROLLBACK;\n.quit\n');
    });
}

test('a storage reset whose step fails still starts the page again, says what is left, and live messages show', async () => {
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  const media = path.join(program.home, '.local/share', identifier, 'media');
  const config = await page.evaluate('window.__KAVRO__.invoke("plugin:path|resolve_directory", { directory: "AppConfig" })');
  const database = path.join(config, 'app.db');
  assert.ok(existsSync(database), database);
  const cases = [
    {
      what: 'a media file that cannot be removed',
      left: 'файлы медиа',
      async arrange() {
        const folder = path.join(media, 'stuck');
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, 'file.bin'), 'held');
        return makeUnremovable(folder, path.join(folder, 'file.bin'));
      },
    },
    {
      what: 'the database held by another writer',
      left: 'сообщения и беседы из локальной базы',
      arrange: () => holdDatabase(database),
    },
  ];
  for (const [i, { what, left, arrange }] of cases.entries()) {
    const release = await arrange();
    try {
      await resetStorage(`the page loaded again after ${what}`, 60000);
      await waitFor(() => page.evaluate(`document.body.innerText.includes(${js(`не удалось удалить ${left}`)})`), {
        what: `the message naming ${left}`,
      });
      await waitFor(() => shown('[data-testid=conversation-row]'), { timeout: 60000, what: 'the conversation list back' });
      // Somebody else writes: the socket is open again and the list follows it.
      const text = `после сброса ${i + 1}`;
      await control('messages', { conversation_id: 1, login: 'bob', body: text });
      await waitFor(
        () => page.evaluate(`[...document.querySelectorAll('[data-testid=conversation-row]')].some((r) => r.textContent.includes(${js(text)}))`),
        { what: `bob's message after ${what}` },
      );
    } finally {
      await release();
    }
  }
  rmSync(path.join(media, 'stuck'), { recursive: true, force: true });
});

test('sign-out from the dialog ends the session at the service and at the sign-in page with the session and the cache gone', async () => {
  await openSettings('general');
  const [access, refresh] = await page.evaluate('[localStorage.getItem("auth_token"), localStorage.getItem("auth_refresh_token")]');
  assert.ok(access && refresh);
  await click('[data-testid=settings-sign-out]');
  await waitFor(() => shown('[data-testid=sign-out-confirm]'), { what: 'the sign-out confirmation' });
  await clickText('[data-testid=sign-out-confirm] button', 'Выйти');
  await waitFor(() => page.evaluate('location.pathname === "/login" && !!document.querySelector("#login-login")'), {
    what: 'the sign-in page',
  });
  assert.deepEqual(await page.evaluate('[localStorage.getItem("auth_token"), localStorage.getItem("auth_refresh_token")]'), [null, null]);
  // Whoever took a copy of the tokens (from the engine's storage files, or a script in the page)
  // holds nothing: the service refuses both. Asked once: a refresh that worked would spend the token.
  const renewed = await fetch(`${SERVICE_URL}/v1/auth/refresh`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ refresh_token: refresh }),
  });
  assert.equal(renewed.status, 401, 'the old refresh token gets no new tokens');
  const me = await fetch(`${SERVICE_URL}/v1/users/me`, { headers: { authorization: `Bearer ${access}` } });
  assert.equal(me.status, 401, 'the old access token reads nothing');
  assert.equal((await sql('SELECT count(*) AS n FROM conversations'))[0].n, 0);
  assert.equal((await sql('SELECT count(*) AS n FROM users'))[0].n, 0);
  assert.equal(await shown('[data-testid=settings-dialog]'), false);
});
