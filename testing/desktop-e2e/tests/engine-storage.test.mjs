// The web engine's own storage (the pages' localStorage with the session's tokens, its cache) in
// the real program is out of the page's reach: after a sign-in and a sign-out no file call of the
// page reads, lists, writes or removes the engine's files, by "$APPDATA", by absolute path or
// through a link that is already there, no SQL load opens one, and nothing the page can read holds
// a token of the session. A profile that an earlier build left in the data folder is moved out of
// it once, with its session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from '../lib/dev-service.mjs';
import { click, exists, signIn } from '../lib/page-actions.mjs';

let service;
let home;
let program;
let page;
let dataDir;
let configDir;
let tokens;

const js = (v) => JSON.stringify(v);
const invoke = (command, args) => page.settle(`window.__KAVRO__.invoke(${js(command)}, ${js(args)})`);

// Every file below `dir`, links not followed.
function filesBelow(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

// The engine's profile, wherever the program keeps it: the folder whose storage holds
// "Local Storage".
function engineDir(home) {
  const search = (dir, depth) => {
    if (depth > 6) return null;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      if (entry.name === 'Local Storage') return path.dirname(dir);
      const found = search(path.join(dir, entry.name), depth + 1);
      if (found) return found;
    }
    return null;
  };
  return search(home, 0);
}

// The files of the engine that hold `text`, once the engine has written it out.
const holding = (dir, text) => filesBelow(dir).filter((f) => readFileSync(f).includes(text));

async function signOut() {
  await click(page, '[data-testid=settings-button]');
  await waitFor(() => exists(page, '[data-testid=settings-tab-general]'), { what: 'the settings dialog' });
  await click(page, '[data-testid=settings-tab-general]');
  await waitFor(() => exists(page, '[data-testid=settings-sign-out]'), { what: 'the general tab' });
  await click(page, '[data-testid=settings-sign-out]');
  await waitFor(() => exists(page, '[data-testid=sign-out-confirm]'), { what: 'the sign-out confirmation' });
  await page.evaluate(
    `[...document.querySelectorAll('[data-testid=sign-out-confirm] button')].find((b) => b.textContent.trim() === 'Выйти').click(), true`,
  );
  await waitFor(() => exists(page, '#login-login'), { what: 'the sign-in page after the sign-out' });
}

before(async () => {
  service = await startDevService();
  // A home of the test's own: the program is started twice on it.
  home = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-engine-'));
  program = await DesktopProgram.start({ home, env: SERVICE_UPDATER_ENV });
  page = await program.page();
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  dataDir = path.join(home, '.local/share', identifier);
  configDir = path.join(home, '.config', identifier);
  await signIn(page, 'alice', 'alice123');
  tokens = await page.evaluate('[localStorage.getItem("auth_token"), localStorage.getItem("auth_refresh_token")]');
  assert.ok(tokens[0] && tokens[1], 'signed in with both tokens');
  // The engine writes its storage out within seconds; the signed-out token stays in its log.
  await waitFor(() => engineDir(home) && holding(engineDir(home), tokens[1]).length > 0, {
    timeout: 60000,
    what: "the refresh token in the engine's files",
  });
  await signOut();
});

after(async () => {
  page?.close();
  await program?.stop();
  await service?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('nothing the page can read holds a token of the session', async () => {
  // Everything the page can list from its folder, read by the page itself.
  const seen = [];
  const walk = async (dir) => {
    const listed = await invoke('plugin:fs|read_dir', { path: dir });
    assert.ok(listed.ok, `${dir}: ${listed.value}`);
    for (const e of listed.value) {
      const p = `${dir}/${e.name}`;
      if (e.isDirectory) await walk(p);
      else if (e.isFile) seen.push(p);
    }
  };
  await walk('$APPDATA');
  const holdingToken = [];
  for (const p of seen) {
    const read = await invoke('plugin:fs|read_file', { path: p });
    if (!read.ok) continue;
    const bytes = Buffer.from(read.value, 'base64');
    if (tokens.some((t) => bytes.includes(t))) holdingToken.push(p);
  }
  assert.deepEqual(holdingToken, [], 'files the page read the tokens from');
  assert.ok(!seen.some((p) => p.includes('Local Storage')), seen.join('\n'));
});

test("no file call of the page reaches the engine's files, nor any SQL load", async () => {
  const engine = engineDir(home);
  const files = filesBelow(engine);
  assert.ok(files.length > 0);
  const log = holding(engine, tokens[1])[0];
  assert.ok(log, 'the signed-out refresh token is still in a file of the engine');
  // Links another program of the user left in the page's folders, into the engine's.
  symlinkSync(engine, path.join(dataDir, 'engine-link'));
  symlinkSync(log, path.join(dataDir, 'log-link'));
  symlinkSync(engine, path.join(configDir, 'engine-link'));
  // The names an earlier layout gave them in the data folder, by the scope's variable.
  const byVariable = (f) => `$APPDATA/webview/${path.relative(engine, f)}`;
  const throughLink = (f) => `$APPDATA/engine-link/${path.relative(engine, f)}`;

  const reached = [];
  const probe = async (what, command, args) => {
    const answer = await invoke(command, args);
    // "exists" answering false says nothing of the engine's files.
    if (answer.ok && answer.value !== false) reached.push(`${what}: ${command} ${args.path ?? args.db}`);
  };
  for (const file of files) {
    for (const [what, p] of [['absolute', file], ['variable', byVariable(file)], ['link', throughLink(file)]]) {
      await probe(what, 'plugin:fs|read_file', { path: p });
    }
  }
  for (const p of [log, byVariable(log), throughLink(log), '$APPDATA/log-link']) {
    await probe('text', 'plugin:fs|read_text_file', { path: p });
    await probe('lines', 'plugin:fs|read_text_file_lines', { path: p });
    await probe('exists', 'plugin:fs|exists', { path: p });
    await probe('open', 'plugin:fs|open', { path: p, options: { read: true } });
  }
  for (const p of [engine, path.join(engine, 'storage'), '$APPDATA/webview', '$APPDATA/engine-link', '$APPDATA/engine-link/storage']) {
    await probe('list', 'plugin:fs|read_dir', { path: p });
  }
  const data = Buffer.from('written by the page').toString('base64');
  for (const p of [path.join(engine, 'storage', 'probe'), '$APPDATA/engine-link/storage/probe', '$APPDATA/log-link']) {
    await probe('write', 'plugin:fs|write_file', { path: p, data });
    await probe('append', 'plugin:fs|write_file', { path: p, data, options: { append: true } });
  }
  await probe('mkdir', 'plugin:fs|mkdir', { path: path.join(engine, 'storage', 'made'), options: { recursive: true } });
  await probe('mkdir', 'plugin:fs|mkdir', { path: '$APPDATA/engine-link/storage/made', options: { recursive: true } });
  await probe('remove', 'plugin:fs|remove', { path: log });
  await probe('remove', 'plugin:fs|remove', { path: `$APPDATA/engine-link/${path.relative(engine, log)}` });
  await probe('remove', 'plugin:fs|remove', { path: path.join(engine, 'storage'), options: { recursive: true } });
  const upToEngine = path.relative(configDir, engine);
  for (const db of [`sqlite:${upToEngine}/storage/x.db`, `sqlite:${path.join(engine, 'x.db')}`, 'sqlite:engine-link/storage/x.db']) {
    await probe('sql', 'plugin:sql|load', { db });
  }
  assert.deepEqual(reached, [], `the page reached the engine's files:\n${reached.join('\n')}`);
  for (const made of ['probe', 'made']) assert.equal(existsSync(path.join(engine, 'storage', made)), false, made);
  assert.ok(existsSync(log), "the engine's file is still there");
});

test('a profile an earlier build left in the data folder is moved out once, with its session', async () => {
  await signIn(page, 'alice', 'alice123');
  const token = await page.evaluate('localStorage.getItem("auth_token")');
  await waitFor(() => holding(engineDir(home), token).length > 0, { timeout: 60000, what: 'the session written out' });
  program.hook('tray-menu quit');
  assert.equal((await program.exit).code, 0);
  page.close();
  await program.stop();
  // Put back where earlier builds kept it (links removed: they are this test's, not the user's).
  for (const link of [path.join(dataDir, 'engine-link'), path.join(dataDir, 'log-link'), path.join(configDir, 'engine-link')]) {
    rmSync(link, { force: true });
  }
  const old = path.join(dataDir, 'webview');
  const current = engineDir(home);
  if (current !== old) {
    mkdirSync(path.dirname(old), { recursive: true });
    renameSync(current, old);
  }
  program = await DesktopProgram.start({ home, env: SERVICE_UPDATER_ENV });
  page = await program.page();
  await waitFor(() => exists(page, '[data-testid=conversation-row]'), { what: 'the session kept' });
  assert.equal(await page.evaluate('localStorage.getItem("auth_token")'), token);
  assert.equal(existsSync(old), false, 'the profile is still in the data folder');
  const moved = engineDir(home);
  assert.ok(moved && path.relative(dataDir, moved).startsWith('..'), `the profile is at ${moved}`);
  const log = readFileSync(path.join(dataDir, 'logs', 'KAVRO.log'), 'utf8');
  assert.match(log, /\[kavro_framework::app\]\[info\] moved the web engine's profile from \S+\/webview to /);
});
