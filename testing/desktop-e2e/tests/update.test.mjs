// The update dialog in the real program against a local update endpoint: a newer, correctly signed
// version is offered and installed; one signed with another key is refused with the dialog's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';

let dir;
let server;
let base;
const routes = new Map();

function keyPair(name) {
  const pub = path.join(dir, `${name}.pub`);
  const key = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { pub, key, pubkey: Buffer.from(readFileSync(pub)).toString('base64') };
}

function signed(file, keys) {
  execFileSync('minisign', ['-S', '-s', keys.key, '-m', file, '-x', `${file}.minisig`], { stdio: 'ignore' });
  return Buffer.from(readFileSync(`${file}.minisig`)).toString('base64');
}

function serveManifest(name, packageName, signature) {
  routes.set(`/${name}.json`, {
    type: 'application/json',
    body: JSON.stringify({
      version: '0.11.0',
      notes: 'Проверка обновления',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: { 'linux-x86_64': { url: `${base}/${packageName}`, signature } },
    }),
  });
  return `${base}/${name}.json`;
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'kavro-update-'));
  server = http.createServer((req, res) => {
    const route = routes.get(req.url);
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': route.type }).end(route.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server?.close();
  rmSync(dir, { recursive: true, force: true });
});

async function startWithUpdate(endpoint, pubkey, target) {
  const program = await DesktopProgram.start({
    env: {
      KAVRO_TEST_UPDATER_ENDPOINT: endpoint,
      KAVRO_TEST_UPDATER_PUBKEY: pubkey,
      KAVRO_TEST_UPDATER_TARGET: target,
    },
  });
  const page = await program.page();
  await waitFor(() => page.evaluate('!!document.querySelector("[data-testid=update-offer]")'), {
    what: 'the update offer',
  });
  assert.match(await page.evaluate('document.querySelector("[data-testid=update-offer]").textContent'), /0\.11\.0/);
  return { program, page };
}

const clickInstall = (page) =>
  page.evaluate(`(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Установить');
    b.click();
    return true;
  })()`);

test('a newer signed version is offered, installed and the program restarts', async () => {
  const keys = keyPair('good');
  const pkg = path.join(dir, 'kavro-0.11.0');
  writeFileSync(pkg, '#!/bin/sh\necho new version\n');
  const endpoint = serveManifest('good', 'kavro-0.11.0', signed(pkg, keys));
  routes.set('/kavro-0.11.0', { type: 'application/octet-stream', body: readFileSync(pkg) });
  const target = path.join(dir, 'installed-program');
  writeFileSync(target, 'old version\n', { mode: 0o755 });

  const { program, page } = await startWithUpdate(endpoint, keys.pubkey, target);
  try {
    await clickInstall(page);
    const { code } = await program.exit; // the restart ends this process
    assert.equal(code, 0);
    assert.equal(readFileSync(target, 'utf8'), '#!/bin/sh\necho new version\n');
  } finally {
    page.close();
    await program.stop(); // its display goes, and with it the restarted copy
  }
});

test('a version signed with another key is refused with the dialog error', async () => {
  const trusted = keyPair('trusted');
  const other = keyPair('other');
  const pkg = path.join(dir, 'kavro-bad');
  writeFileSync(pkg, 'tampered\n');
  const endpoint = serveManifest('bad', 'kavro-bad', signed(pkg, other));
  routes.set('/kavro-bad', { type: 'application/octet-stream', body: readFileSync(pkg) });
  const target = path.join(dir, 'kept-program');
  writeFileSync(target, 'old version\n', { mode: 0o755 });

  const { program, page } = await startWithUpdate(endpoint, trusted.pubkey, target);
  try {
    await clickInstall(page);
    await waitFor(() => page.evaluate('document.body.innerText.includes("Не удалось установить обновление")'), {
      what: 'the refusal',
    });
    assert.equal(readFileSync(target, 'utf8'), 'old version\n');
    assert.equal(program.child.exitCode, null);
  } finally {
    page.close();
    await program.stop();
  }
});
