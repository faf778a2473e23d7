// What the page stored just before the program ends is there after the next start: a localStorage
// key, an IndexedDB record and an SQL row, written right before the tray's "Выход", the process
// plugin's restart or a SIGTERM (what a logout or a shutdown sends). Five rounds of the first two.
// A download's partial file goes when the program ends, however it ends: at the end itself, or at
// the next start after a kill, from a list that no page can write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';

const rounds = Number(process.env.KAVRO_STORAGE_ROUNDS || 5);

const sql = (query, values = []) =>
  `window.__KAVRO__.invoke("plugin:sql|${query.startsWith('SELECT') ? 'select' : 'execute'}", ${JSON.stringify({
    db: 'sqlite:app.db',
    query,
    values,
  })})`;

const idb = (body) => `new Promise((resolve, reject) => {
  const open = indexedDB.open('storage-probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction('kv', 'readwrite');
    const store = tx.objectStore('kv');
    ${body}
  };
})`;

async function write(page, value) {
  await page.evaluate(sql('CREATE TABLE IF NOT EXISTS storage_probe (v TEXT)'));
  await page.evaluate(sql('INSERT INTO storage_probe (v) VALUES ($1)', [value]));
  await page.evaluate(idb(`store.put(${JSON.stringify(value)}, 'last'); tx.oncomplete = () => resolve(true);`));
  await page.evaluate(`localStorage.setItem('storage-probe', ${JSON.stringify(value)}), true`);
}

async function read(page) {
  const local = await page.evaluate(`localStorage.getItem('storage-probe')`);
  const record = await page.evaluate(idb(`const r = store.get('last'); r.onsuccess = () => resolve(r.result ?? null);`));
  const rows = await page.evaluate(sql('SELECT v FROM storage_probe'));
  return { local, record, rows: rows.map((r) => r.v) };
}

async function withHome(fn) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'kavro-storage-'));
  try {
    await fn(home);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

test(`written right before "Выход", everything is there after the next start (${rounds} rounds)`, async () => {
  await withHome(async (home) => {
    const written = [];
    for (let i = 0; i < rounds; i++) {
      const program = await DesktopProgram.start({ home });
      try {
        const page = await program.page();
        if (i > 0) assert.deepEqual(await read(page), { local: written.at(-1), record: written.at(-1), rows: written }, `round ${i}`);
        const value = `quit-${i}-${Date.now()}`;
        await write(page, value);
        written.push(value);
        program.hook('tray-menu quit');
        const { code } = await program.exit;
        assert.equal(code, 0);
        page.close();
      } finally {
        await program.stop();
      }
    }
    const program = await DesktopProgram.start({ home });
    try {
      const page = await program.page();
      assert.deepEqual(await read(page), { local: written.at(-1), record: written.at(-1), rows: written });
      page.close();
    } finally {
      await program.stop();
    }
  });
});

test(`written right before a restart, everything is there in the restarted copy (${rounds} rounds)`, async () => {
  await withHome(async (home) => {
    const written = [];
    for (let i = 0; i < rounds; i++) {
      const program = await DesktopProgram.start({ home });
      try {
        const page = await program.page();
        const value = `restart-${i}-${Date.now()}`;
        await write(page, value);
        written.push(value);
        await page.evaluate('setTimeout(() => window.__KAVRO__.invoke("plugin:process|restart")), true');
        const { code } = await program.exit;
        assert.equal(code, 0);
        page.close();
        // The restarted copy opens the same DevTools port once the old one is gone.
        const restarted = await program.page().catch((err) => {
          err.message += `\n--- output of both copies ---\n${program.stderr.slice(-4000)}`;
          throw err;
        });
        await waitFor(() => restarted.evaluate('document.readyState === "complete"'), { what: 'the restarted page' });
        assert.deepEqual(await read(restarted), { local: value, record: value, rows: written }, `round ${i}`);
        assert.ok(program.ownedProcesses().length > 0, 'the restarted copy runs');
        restarted.close();
      } finally {
        await program.stop();
      }
    }
  });
});

// A download that never ends: a length announced, then a trickle.
async function trickleServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 64 * 1024 * 1024 });
    const timer = setInterval(() => res.write(Buffer.alloc(4096, 7)), 50);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/slow`, close: () => server.close() };
}

const parts = (folder) => readdirSync(folder).filter((n) => n.endsWith('.part'));

// Starts a download into the downloads folder of `home` and waits until its partial file holds bytes.
async function downloading(page, home, url, name) {
  const folder = path.join(home, 'Downloads');
  mkdirSync(folder, { recursive: true });
  const started = await page.settle(
    `window.__KAVRO__.invoke('save_remote_file', ${JSON.stringify({ url, path: path.join(folder, name), downloadId: name })})`,
  );
  assert.deepEqual(started, { ok: true, value: null });
  await waitFor(() => parts(folder).some((p) => statSync(path.join(folder, p)).size > 0), { what: 'the partial file' });
  return folder;
}

// A page script's try at making the next start delete a file of the user's, named as a partial
// file is: writing the list where the program keeps it is refused, and the list it may write where
// earlier versions kept it (its own data folder) must delete nothing.
async function plantPartList(page, home) {
  const victim = path.join(home, 'Documents', 'thesis.pdf.0badf00d.part');
  mkdirSync(path.dirname(victim), { recursive: true });
  writeFileSync(victim, "the user's own file");
  const data = Buffer.from(JSON.stringify([victim])).toString('base64');
  const write = (file) => page.settle(`window.__KAVRO__.invoke('plugin:fs|write_file', ${JSON.stringify({ path: file, data })})`);
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  const kept = path.join(home, '.local/state', identifier, 'downloads-in-progress.json');
  assert.ok(existsSync(kept), 'the list of partial files is kept in the state folder');
  const before = readFileSync(kept, 'utf8');
  assert.deepEqual(await write(kept), { ok: false, value: `path not allowed: ${kept}` });
  assert.equal(readFileSync(kept, 'utf8'), before);
  assert.deepEqual(await write('$APPDATA/downloads-in-progress.json'), { ok: true, value: null });
  return victim;
}

// Three starts on one profile: a SIGTERM during a download, a kill during one (with a list of
// partial files planted by the page), "Выход" during one.
test('a SIGTERM ends the program as its quit does, a partial file goes however it ends, and a file a page names stays', async () => {
  const server = await trickleServer();
  try {
    await withHome(async (home) => {
      const value = `sigterm-${Date.now()}`;
      let folder;
      const first = await DesktopProgram.start({ home });
      try {
        const page = await first.page();
        folder = await downloading(page, home, server.url, 'term.bin');
        await write(page, value);
        process.kill(first.child.pid, 'SIGTERM');
        assert.deepEqual(await first.exit, { code: 0, signal: null });
        assert.match(first.stdout + first.stderr, /asked to end \(SIGTERM\)/);
        assert.deepEqual(parts(folder), [], 'the partial file went with the program');
        page.close();
      } finally {
        await first.stop();
      }

      const second = await DesktopProgram.start({ home });
      let victim;
      try {
        const page = await second.page();
        assert.equal((await read(page)).local, value, 'localStorage written right before the SIGTERM');
        await downloading(page, home, server.url, 'killed.bin');
        victim = await plantPartList(page, home);
      } finally {
        await second.stop(); // SIGKILL: nothing of the program runs
      }
      assert.equal(parts(folder).length, 1, 'a kill leaves the partial file');

      const third = await DesktopProgram.start({ home });
      try {
        await waitFor(() => parts(folder).length === 0, { what: "the killed run's partial file to go" });
        assert.equal(readFileSync(victim, 'utf8'), "the user's own file", 'the planted list deleted nothing');
        await downloading(await third.page(), home, server.url, 'quit.bin');
        third.hook('tray-menu quit');
        assert.equal((await third.exit).code, 0);
        assert.deepEqual(readdirSync(folder), [], 'no partial file, and no file under the name');
      } finally {
        await third.stop();
      }
    });
  } finally {
    server.close();
  }
});
