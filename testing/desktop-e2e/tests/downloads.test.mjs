// Saving an attachment from the page of the real program: the save dialog answers the path the
// user picks, the native download writes there (or in the downloads folder, and nowhere else) and
// reports "download-progress" events to the page; a failed or cancelled download leaves nothing at
// the path, and nothing beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { swapForLink } from '../lib/link-swapper.mjs';

const BODY = Buffer.alloc(3 * 1024 * 1024 + 17, 0);
for (let i = 0; i < BODY.length; i++) BODY[i] = (i * 31 + (i >> 10)) & 0xff;

let program;
let page;
let server;
let base;
let folder;
let elsewhere;
let pickedElsewhere;
let releaseSlow = () => {};

before(async () => {
  server = http.createServer((req, res) => {
    if (req.url.startsWith('/media/report')) {
      res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Length': BODY.length });
      // In pieces, so that the page sees progress before the end.
      let at = 0;
      const next = () => {
        if (at >= BODY.length) return res.end();
        const piece = BODY.subarray(at, at + 256 * 1024);
        at += piece.length;
        res.write(piece, () => setTimeout(next, 40));
      };
      next();
    } else if (req.url.startsWith('/media/small')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 64 * 1024 });
      res.end(BODY.subarray(0, 64 * 1024));
    } else if (req.url.startsWith('/media/slow')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 1024 * 1024 });
      // A trickle that never completes: the download is still running when it is cancelled.
      const timer = setInterval(() => res.write(Buffer.alloc(4 * 1024, 7)), 50);
      releaseSlow = () => (clearInterval(timer), res.destroy());
      res.on('close', () => clearInterval(timer));
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('no such medium');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  program = await DesktopProgram.start();
  // Downloads the user did not pick in the dialog may go only here.
  folder = path.join(program.home, 'Downloads');
  mkdirSync(folder, { recursive: true });
  page = await program.page();
  await page.evaluate(`(() => {
    window.__downloads = [];
    window.__KAVRO__.listen('download-progress', (e) => window.__downloads.push(e.payload));
    return true;
  })()`);
});

after(async () => {
  releaseSlow();
  page?.close();
  await program?.stop();
  server?.close();
  for (const dir of [elsewhere, pickedElsewhere]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const events = async (id) => (await page.evaluate('window.__downloads')).filter((p) => p.download_id === id);
const ended = (id) =>
  waitFor(async () => (await events(id)).find((p) => p.status === 'done' || p.status === 'error'), {
    timeout: 30000,
    what: `the end of ${id}`,
  });
const start = (url, file, id) =>
  page.settle(`window.__KAVRO__.invoke('save_remote_file', ${JSON.stringify({ url, path: file, downloadId: id })})`);

test('the picked path receives the whole file, with progress along the way', async () => {
  const picked = path.join(folder, 'отчёт за март.pdf');
  await page.evaluate(`(window.__pick = window.__KAVRO__.invoke('plugin:dialog|save', {
    options: { title: 'Сохранить файл', defaultPath: 'report.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
  }), true)`);
  await waitFor(async () => (await program.state()).fileDialogs?.includes('Сохранить файл'), { what: 'the save dialog' });
  program.hook(`file-dialog ${picked}`);
  assert.equal(await page.evaluate('window.__pick'), picked);

  assert.deepEqual(await start(`${base}/media/report?sig=1`, picked, 'e2e-done'), { ok: true, value: null });
  const end = await ended('e2e-done');
  assert.equal(end.status, 'done', JSON.stringify(end));
  const seen = await events('e2e-done');
  assert.equal(seen[0].status, 'start');
  assert.ok(seen.some((p) => p.status === 'progress' && p.downloaded > 0 && p.total === BODY.length));
  assert.deepEqual(Object.keys(end), ['download_id', 'downloaded', 'total', 'status', 'message']);
  assert.equal(end.downloaded, BODY.length);
  assert.ok(readFileSync(picked).equals(BODY), 'the saved file is the served one');
  assert.deepEqual(readdirSync(folder), ['отчёт за март.pdf'], 'nothing else was written');
});

test('a path picked in the dialog outside the downloads folder receives the file, and only that path', async () => {
  pickedElsewhere = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-picked-'));
  const picked = path.join(pickedElsewhere, 'скан договора.pdf');
  await page.evaluate(`(window.__pick = window.__KAVRO__.invoke('plugin:dialog|save', {
    options: { title: 'Сохранить файл', defaultPath: 'scan.pdf' },
  }), true)`);
  await waitFor(async () => (await program.state()).fileDialogs?.includes('Сохранить файл'), { what: 'the save dialog' });
  program.hook(`file-dialog ${picked}`);
  assert.equal(await page.evaluate('window.__pick'), picked);

  assert.deepEqual(await start(`${base}/media/report?sig=2`, picked, 'e2e-picked-elsewhere'), { ok: true, value: null });
  const end = await ended('e2e-picked-elsewhere');
  assert.equal(end.status, 'done', JSON.stringify(end));
  assert.ok(readFileSync(picked).equals(BODY), 'the saved file is the served one');
  // Picking one file there opens no more of its folder to the page.
  const beside = path.join(pickedElsewhere, 'beside.pdf');
  assert.deepEqual(await start(`${base}/media/report`, beside, 'e2e-picked-beside'), {
    ok: false,
    value: `path not allowed: ${beside}`,
  });
  assert.deepEqual(readdirSync(pickedElsewhere), ['скан договора.pdf']);
});

test('a cancelled dialog answers null', async () => {
  await page.evaluate(`(window.__pick = window.__KAVRO__.invoke('plugin:dialog|save', { options: { title: 'Сохранить файл', defaultPath: 'a.txt' } }), true)`);
  await waitFor(async () => (await program.state()).fileDialogs?.length === 1, { what: 'the save dialog' });
  program.hook('file-dialog');
  assert.equal(await page.evaluate('window.__pick'), null);
});

test('a failed download reports an error, creates nothing and leaves a file already there as it was', async () => {
  const fresh = path.join(folder, 'missing.bin');
  await start(`${base}/media/missing`, fresh, 'e2e-missing');
  const end = await ended('e2e-missing');
  assert.equal(end.status, 'error');
  assert.ok(end.message, 'the error has a text');
  assert.equal(existsSync(fresh), false);

  const kept = path.join(folder, 'kept.txt');
  writeFileSync(kept, 'earlier contents');
  await start(`${base}/media/gone`, kept, 'e2e-kept');
  assert.equal((await ended('e2e-kept')).status, 'error');
  assert.equal(readFileSync(kept, 'utf8'), 'earlier contents');
  assert.deepEqual(readdirSync(folder).sort(), ['kept.txt', 'отчёт за март.pdf']);
});

test('a cancelled download sends nothing more and leaves no partial file', async () => {
  const target = path.join(folder, 'slow.bin');
  await start(`${base}/media/slow`, target, 'e2e-cancel');
  await waitFor(async () => (await events('e2e-cancel')).some((p) => p.downloaded > 0), { what: 'bytes of the slow download' });
  assert.deepEqual(await page.settle(`window.__KAVRO__.invoke('cancel_download', { downloadId: 'e2e-cancel' })`), {
    ok: true,
    value: null,
  });
  const count = (await events('e2e-cancel')).length;
  await new Promise((r) => setTimeout(r, 600));
  assert.equal((await events('e2e-cancel')).length, count, 'no event after the cancel');
  assert.equal((await events('e2e-cancel')).some((p) => p.status === 'done'), false);
  await waitFor(() => !readdirSync(folder).some((f) => f.includes('slow')), { what: 'the partial file to go' });
  assert.deepEqual(readdirSync(folder).sort(), ['kept.txt', 'отчёт за март.pdf']);
});

test('a path the user did not pick and that lies outside the downloads folder is refused', async () => {
  elsewhere = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-elsewhere-'));
  const victim = path.join(elsewhere, 'victim.txt');
  writeFileSync(victim, 'the user\'s own file');
  const cases = [
    ['../../x', 'relative: lands wherever the program runs'],
    ['x.bin', 'relative, one name'],
    [path.join(folder, '..', '..', 'x'), 'climbs out of the downloads folder'],
    [victim, 'an existing file elsewhere'],
    [path.join(elsewhere, 'new.bin'), 'a new file elsewhere'],
    [path.join(folder, 'a.txt') + '\0.exe', 'a NUL that would cut the name'],
    ['', 'empty'],
  ];
  for (const [target, what] of cases) {
    const id = `e2e-refused-${cases.findIndex((c) => c[0] === target)}`;
    const answer = await start(`${base}/media/report`, target, id);
    assert.equal(answer.ok, false, what);
    assert.match(answer.value, /^path not allowed: /, what);
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await page.evaluate('window.__downloads')).filter((p) => p.download_id.startsWith('e2e-refused')), []);
  assert.equal(readFileSync(victim, 'utf8'), "the user's own file");
  assert.deepEqual(readdirSync(elsewhere), ['victim.txt']);
  assert.ok(!existsSync(path.join(program.home, 'x')) && !existsSync('/x') && !existsSync(path.resolve('../../x')));
});

test('names of 242 to 255 bytes are saved whole, their partial file shortened instead', async () => {
  const names = [
    'д'.repeat(117) + '.pdf', // 238 bytes
    'a'.repeat(238) + '.pdf', // 242
    'я'.repeat(123) + '.pdf', // 250
    'b'.repeat(251) + '.pdf', // 255
  ];
  for (const [i, name] of names.entries()) {
    const target = path.join(folder, name);
    await start(`${base}/media/report?n=${i}`, target, `e2e-long-${i}`);
    const end = await ended(`e2e-long-${i}`);
    assert.equal(end.status, 'done', `${Buffer.byteLength(name)} bytes: ${JSON.stringify(end)}`);
    assert.ok(readFileSync(target).equals(BODY), `${Buffer.byteLength(name)} bytes`);
  }
  assert.ok(!readdirSync(folder).some((n) => n.endsWith('.part')));
});

// The answer of a download whose path goes through a link, or ends in one.
const LINK_REFUSED = 'В пути к файлу есть символическая ссылка: сохраните файл в другую папку или под другим именем';

// Every name below `dir`, links not followed.
function namesBelow(dir, prefix = '') {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    out.push(prefix + e.name);
    if (e.isDirectory()) out.push(...namesBelow(path.join(dir, e.name), `${prefix}${e.name}/`));
  }
  return out;
}

test('a link in the downloads folder, on the way or at the name, ends the download with an error that says so', async () => {
  const outside = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-link-target-'));
  const links = path.join(folder, 'links');
  try {
    writeFileSync(path.join(outside, 'theirs.bin'), 'theirs');
    mkdirSync(path.join(links, 'a', 'b'), { recursive: true });
    symlinkSync(outside, path.join(links, 'link'));
    symlinkSync(path.relative(links, outside), path.join(links, 'relative'));
    symlinkSync(outside, path.join(links, 'a', 'b', 'down'));
    symlinkSync(path.join(outside, 'theirs.bin'), path.join(links, 'file-link.bin'));
    symlinkSync(path.join(outside, 'new.bin'), path.join(links, 'dangling.bin'));
    const cases = [
      ['link/x.bin', '/media/small', 'a link to a folder outside'],
      ['relative/x.bin', '/media/small', 'a relative link'],
      ['a/b/down/x.bin', '/media/small', 'a link two folders down'],
      ['link/slow.bin', '/media/report', 'a body in pieces through the link'],
      ['file-link.bin', '/media/small', 'a link to a file'],
      ['dangling.bin', '/media/small', 'a dangling link'],
      ['link', '/media/small', 'the folder link itself'],
    ];
    for (const [i, [below, url, what]] of cases.entries()) {
      const id = `e2e-link-${i}`;
      assert.deepEqual(await start(`${base}${url}`, path.join(links, below), id), { ok: true, value: null }, what);
      const end = await ended(id);
      assert.deepEqual([end.status, end.message], ['error', LINK_REFUSED], what);
    }
    assert.deepEqual(readdirSync(outside), ['theirs.bin'], 'a download was written outside');
    assert.equal(readFileSync(path.join(outside, 'theirs.bin'), 'utf8'), 'theirs');
    for (const link of ['link', 'relative', 'a/b/down', 'file-link.bin', 'dangling.bin']) {
      assert.ok(lstatSync(path.join(links, link)).isSymbolicLink(), `${link} was replaced`);
    }
    assert.deepEqual(namesBelow(links).sort(), ['a', 'a/b', 'a/b/down', 'dangling.bin', 'file-link.bin', 'link', 'relative']);
  } finally {
    rmSync(links, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});

test('a sub-folder swapped for a link by another program while downloads run leads nothing outside', { timeout: 120_000 }, async () => {
  const outside = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-swap-target-'));
  const race = path.join(folder, 'race');
  try {
    mkdirSync(path.join(race, 'sub'), { recursive: true });
    const swapped = swapForLink(path.join(race, 'sub'), path.join(race, 'aside'), outside, 3000);
    const runs = await page.send(
      'Runtime.evaluate',
      {
        expression: `(async () => {
          const { invoke, listen, unlisten } = window.__KAVRO__;
          const out = { done: 0, error: 0, errors: {} };
          const waiting = new Map();
          const listener = listen('download-progress', ({ payload: p }) => {
            if (p.status === 'done' || p.status === 'error') waiting.get(p.download_id)?.(p);
          });
          const end = Date.now() + 3000;
          const loop = async (n) => {
            for (let i = 0; Date.now() < end; i++) {
              const id = 'race-' + n + '-' + i;
              const finished = new Promise((resolve) => waiting.set(id, resolve));
              await invoke('save_remote_file', { url: ${JSON.stringify(`${base}/media/small`)}, path: ${JSON.stringify(path.join(race, 'sub'))} + '/d-' + n + '-' + i + '.bin', downloadId: id });
              const p = await finished;
              out[p.status]++;
              if (p.status === 'error') out.errors[p.message] = (out.errors[p.message] ?? 0) + 1;
            }
          };
          await Promise.all([0, 1, 2, 3].map(loop));
          unlisten('download-progress', listener);
          return out;
        })()`,
        awaitPromise: true,
        returnByValue: true,
      },
      120_000,
    );
    const swaps = await swapped;
    const out = runs.result.value;
    console.log(`# ${out.done + out.error} downloads during ${swaps} swaps: ${JSON.stringify(out)}`);
    assert.deepEqual(namesBelow(outside), [], 'names were written outside');
    assert.ok(out.done > 0 && out.errors[LINK_REFUSED] > 0, 'downloads ran while the folder was swapped');
    // Every other error is the folder met missing in the middle of a swap; every saved file is
    // whole and no partial file is left.
    assert.deepEqual(Object.keys(out.errors).filter((m) => m !== LINK_REFUSED), out.errors['No such file or directory'] ? ['No such file or directory'] : []);
    const saved = namesBelow(race).filter((n) => n.endsWith('.bin'));
    assert.equal(saved.length, out.done);
    for (const n of saved) assert.ok(readFileSync(path.join(race, n)).equals(BODY.subarray(0, 64 * 1024)), n);
    assert.ok(!namesBelow(race).some((n) => n.endsWith('.part')), 'a partial file was left');
  } finally {
    rmSync(race, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});
