// What the page stored just before the program ends is there after the next start: a localStorage
// key, an IndexedDB record and an SQL row, written right before the tray's "Выход" or the process
// plugin's restart. Five rounds of each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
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
