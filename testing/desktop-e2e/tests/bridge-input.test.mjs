// Bad input through the bridge: every command the permission tables grant, called with wrong
// shapes, answers (an error or a result) and the program stays up; messages nested far too deep,
// through the bridge and straight into the web channel; and frames inside the application page
// reach nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { swapForLink } from '../lib/link-swapper.mjs';

// The granted commands, resolved from the same manifests and capability the build compiles in.
function grantedCommands() {
  const dir = path.join(repoRoot, 'native/config');
  const manifests = new Map();
  for (const file of readdirSync(path.join(dir, 'permissions'))) {
    const m = JSON.parse(readFileSync(path.join(dir, 'permissions', file), 'utf8'));
    manifests.set(m.key, m);
  }
  const capability = JSON.parse(readFileSync(path.join(dir, 'capabilities/main.json'), 'utf8'));
  const commands = new Set();
  for (const ref of capability.permissions) {
    const id = typeof ref === 'string' ? ref : ref.identifier;
    const colon = id.lastIndexOf(':');
    const key = colon < 0 ? '__app-acl__' : id.slice(0, colon);
    const name = colon < 0 ? id : id.slice(colon + 1);
    const m = manifests.get(key);
    const perms = new Map((m.permissions ?? []).map((p) => [p.identifier, p.commands]));
    for (const c of m.autogenerate ?? []) perms.set('allow-' + c.replaceAll('_', '-'), [c]);
    const set = (m.sets ?? []).find((s) => s.identifier === name);
    for (const p of set ? set.permissions : [name]) {
      for (const c of perms.get(p)) {
        if (c.startsWith('scope-')) continue; // grant entries of file scopes, not commands
        commands.add(key === '__app-acl__' ? c : `plugin:${key.replace(/^core:/, '')}|${c}`);
      }
    }
  }
  return [...commands].sort();
}

// Restarting ends this very program and destroying the calling window (no label given) ends the
// page under test; both have their own tests, and destroy's argument checks are those of the other
// window commands.
const EXCLUDED = new Set(['plugin:process|restart', 'plugin:window|destroy']);
// Calls that may legitimately wait for a person: a dialog opened with settings it accepts (no
// arguments, or a long message). Every other case of those commands is refused and must answer; it
// gets the whole wait, as it may be queued behind hundreds of calls and the dialogs opened before.
const MAY_WAIT = /^plugin:dialog\|/;
const MAY_WAIT_CASES = /^null$| MB string$/;
// The keys of each plugin that carry its main texts, for the long-text cases ("$BIG" stands for
// the text). In a 10 MB call the first of them carries 10 MB and the others 64 kB: each call is
// one 10 MB text on its way, as the case says, rather than several.
const BIG = '$BIG';
const BIG_FIELDS = {
  window: { label: BIG },
  webview: { options: { label: 'big', url: BIG } },
  event: { event: BIG, target: 'main' },
  dialog: { message: BIG, options: { title: 'big', defaultPath: BIG } },
  notification: { options: { title: BIG } },
  path: { path: BIG, paths: [BIG], directory: BIG },
  shell: { path: BIG },
  fs: { path: BIG },
  // batch, the first of them, reads the indexed form: each distinct text once, statements by index.
  sql: { db: BIG, query: BIG, values: [], queries: [BIG], writes: [[[0, [BIG]]]] },
  log: { level: 'info', message: BIG },
  'global-shortcut': { shortcut: BIG, shortcuts: [BIG] },
  // cancel_download, the first of the own commands, reads downloadId.
  own: { downloadId: BIG, url: BIG, path: BIG, title: BIG, lines: [BIG], shortcut: BIG, sourceId: BIG },
};
const FIELDS = [
  'label', 'value', 'event', 'payload', 'target', 'eventId', 'directory', 'path', 'paths', 'options', 'message',
  'title', 'kind', 'db', 'query', 'values', 'rid', 'data', 'url', 'id', 'shortcut', 'shortcuts', 'sourceId',
  'lines', 'downloadId', 'captureFps', 'captureVideo', 'level', 'queries', 'writes',
];
const OPTION_FIELDS = [
  'label', 'url', 'title', 'width', 'height', 'minWidth', 'center', 'visible', 'multiple', 'directory', 'filters',
  'defaultPath', 'body', 'kind', 'recursive', 'append',
];

// Runs in the page: calls every command with every small case at once, then the 10 MB case; each
// call settles as ok, error or still pending after `waitMs`.
function pageRunner({ commands, bigFields, fields, optionFields, waitMs, mayWait, mayWaitCases }) {
  const MAY_WAIT = new RegExp(mayWait);
  const MAY_WAIT_CASES = new RegExp(mayWaitCases);
  const waitMsFor = (command, name) => (MAY_WAIT.test(command) && MAY_WAIT_CASES.test(name) ? 3000 : waitMs);
  const settle = (command, args, wait = waitMs) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ state: 'pending' }), wait);
      let promise;
      try {
        promise = window.__KAVRO__.invoke(command, args);
      } catch (err) {
        promise = Promise.reject(err);
      }
      promise.then(
        () => (clearTimeout(timer), resolve({ state: 'ok' })),
        (e) => (clearTimeout(timer), resolve({ state: 'error', text: String(e).slice(0, 160) })),
      );
    });
  const numbers = Object.fromEntries(fields.map((f) => [f, 5]));
  const flags = Object.fromEntries(fields.map((f) => [f, true]));
  flags.options = Object.fromEntries(optionFields.map((f) => [f, '5']));
  const small = { null: null, number: 42, array: [1, 'a', null], 'wrong-typed numbers': numbers, 'wrong-typed flags': flags };
  return (async () => {
    const results = [];
    await Promise.all(
      commands.flatMap((command) =>
        Object.entries(small).map(async ([name, args]) =>
          results.push({ command, case: name, ...(await settle(command, args, waitMsFor(command, name))) }),
        ),
      ),
    );
    // Names the program does not implement answer "not found" before reading anything: the small
    // cases cover them. Of the rest, the first command of each plugin takes a 10 MB text and the
    // others 64 kB (each is tens of megabytes on its way through the channel: in a sanitizer
    // build a 10 MB call costs seconds, and the long-text paths are the same for every command).
    const unknown = new Set(
      results.filter((r) => r.case === 'null' && /^Command .* (not found|not allowed by ACL)$/.test(r.text ?? '')).map((r) => r.command),
    );
    const seenPlugins = new Set();
    const texts = { 10: 'x'.repeat(10 * 1024 * 1024), 0.0625: 'x'.repeat(64 * 1024) };
    const bigCalls = commands
      .filter((c) => !unknown.has(c))
      .map((command) => {
        const plugin = command.startsWith('plugin:') ? command.slice(7, command.indexOf('|')) : 'own';
        const mb = seenPlugins.has(plugin) ? 0.0625 : 10;
        seenPlugins.add(plugin);
        return { command, plugin, mb };
      });
    // One at a time: the UI thread takes them in turn, and each waits for its own answer only.
    for (const { command, plugin, mb } of bigCalls) {
      let first = true;
      const text = () => (first ? ((first = false), texts[mb]) : texts[0.0625]);
      const fill = (v) =>
        v === '$BIG' ? text() : Array.isArray(v) ? v.map(fill) : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)])) : v;
      const name = `${mb} MB string`;
      results.push({ command, case: name, ...(await settle(command, fill(bigFields[plugin] ?? bigFields.own), waitMsFor(command, name))) });
    }
    return results;
  })();
}

let program;
let page;
let server;
let serverUrl;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>loopback</title>' + FRAME_PROBE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  serverUrl = `http://127.0.0.1:${server.address().port}/`;
  // With a tray host: the calls include plugin:window|close of the main window, which hides it
  // there (without a tray the program would end, as it should).
  program = await DesktopProgram.start({ tray: true });
  page = await program.page();
  await waitFor(async () => (await program.state()).trayAvailable, { what: 'the tray host' });
});

after(async () => {
  page?.close();
  await program?.stop();
  server?.close();
});

// Evaluates in the page; fails at once when the program ends meanwhile.
async function evaluateLong(expression, timeout = 600000) {
  const ended = program.exit.then(({ code, signal }) => {
    throw new Error(`the program ended (code ${code}, signal ${signal}):\n${program.stderr.slice(-3000)}`);
  });
  const result = await Promise.race([
    page.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, timeout),
    ended,
  ]);
  if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
  return result.result.value;
}

const alive = () => program.child.exitCode === null && program.child.signalCode === null;

// Ten-odd 10 MB calls cost a few seconds each in the sanitizer build, more on two cores.
test('every granted command answers null, numbers, arrays, wrong-typed fields and 64 kB to 10 MB texts', { timeout: 600_000 }, async () => {
  const commands = grantedCommands().filter((c) => !EXCLUDED.has(c));
  assert.ok(commands.length > 150, `only ${commands.length} granted commands found`);
  const bigFields = BIG_FIELDS;
  const results = await evaluateLong(
    `(${pageRunner})(${JSON.stringify({ commands, bigFields, fields: FIELDS, optionFields: OPTION_FIELDS, waitMs: 60000, mayWait: MAY_WAIT.source, mayWaitCases: MAY_WAIT_CASES.source })})`,
  );
  // Only open and save without arguments opened a file dialog, and with both still open a refusal
  // still answers: none is held behind them.
  assert.equal((await program.state()).fileDialogs.length, 2, 'file dialogs open');
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:dialog|save", [1])'), {
    ok: false,
    value: 'invalid args for command `plugin:dialog|save`: invalid type: sequence, expected a map',
  });
  program.hook('dismiss-dialogs');
  assert.ok(alive(), `the program ended:\n${program.stderr.slice(-3000)}`);
  const unanswered = results.filter((r) => r.state === 'pending' && !(MAY_WAIT.test(r.command) && MAY_WAIT_CASES.test(r.case)));
  assert.deepEqual(unanswered, [], 'calls that never answered');
  const big = results.filter((r) => r.case.endsWith('MB string'));
  assert.equal(results.length - big.length, commands.length * 5);
  assert.ok(big.filter((r) => r.case === '10 MB string').length >= 10, 'a 10 MB text for each plugin');
  assert.ok(big.length > 60, `only ${big.length} commands took a long text`);
  console.log(
    `# ${results.length} calls, ${big.length} with a long text; waiting on a person: ` +
      results.filter((r) => r.state === 'pending').map((r) => `${r.command} (${r.case})`).join(', '),
  );
  // Arguments that are not an object reach no command, also none that reads no argument.
  const ran = results.filter(
    (r) => (r.case === 'number' || r.case === 'array') && !(r.state === 'error' && /, expected a map$/.test(r.text)),
  );
  assert.deepEqual(ran, [], 'commands that took a number or an array as their arguments');
  // Argument errors name the key and the command, like the router's.
  const hide = results.find((r) => r.command === 'plugin:window|hide' && r.case === 'number');
  assert.equal(hide.text, 'invalid args for command `plugin:window|hide`: invalid type: integer `42`, expected a map');
  const emit = results.find((r) => r.command === 'plugin:event|emit' && r.case === 'wrong-typed numbers');
  assert.equal(emit.text, 'invalid args `event` for command `plugin:event|emit`: invalid type: integer `5`, expected a string');
  // The bridge still works afterwards.
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:app|version")'), { ok: true, value: '0.10.0' });
  await page.settle('window.__KAVRO__.invoke("plugin:window|show")');
});

test('well-formed calls that used to end the program answer', async () => {
  const calls = [
    ['plugin:path|resolve', {}],
    ['plugin:window|cursor_position', null],
    ['plugin:window|set_size', { size: 5 }],
    ['plugin:webview|create_webview_window', { options: { label: 'w', width: '800' } }],
    ['plugin:event|emit', { event: 5 }],
    ['plugin:notification|notify', { options: 'text' }],
  ];
  const results = await page.evaluate(
    `Promise.all(${JSON.stringify(calls)}.map(([c, a]) => window.__KAVRO__.invoke(c, a).then(v => ({ok: true, v}), e => ({ok: false, e}))))`,
  );
  assert.ok(alive());
  assert.equal(results[0].ok, true);
  assert.equal(results[1].e, 'Command plugin:window|cursor_position not found');
  assert.equal(results[2].e, 'Command plugin:window|set_size not allowed by ACL');
  assert.equal(results[3].e, 'invalid args `width` for command `plugin:webview|create_webview_window`: invalid type: string "800", expected an integer');
  assert.match(results[4].e, /^invalid args `event` for command `plugin:event\|emit`/);
  assert.match(results[5].e, /^invalid args `options` for command `plugin:notification\|notify`/);
});

// Sends raw web-channel messages next to the bridge's own client, as any script of the page could.
function rawChannel() {
  const t = qt.webChannelTransport;
  const original = t.onmessage;
  const waiting = new Map();
  t.onmessage = (message) => {
    const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
    const key = data.type === 10 ? `r${data.id}` : data.type === 1 && Array.isArray(data.args) ? `a${data.args[0]}` : '';
    if (waiting.has(key)) {
      waiting.get(key)(data);
      waiting.delete(key);
      return;
    }
    original.call(t, message);
  };
  const expect = (key, ms) =>
    new Promise((resolve) => {
      waiting.set(key, resolve);
      setTimeout(() => waiting.delete(key) && resolve(null), ms);
    });
  return {
    async invokeIndex() {
      const answer = expect('rprobe-init', 10000);
      t.send(JSON.stringify({ type: 3, id: 'probe-init' }));
      const meta = await answer;
      return meta.data.kavro.methods.find(([name]) => name === 'invoke')[1];
    },
    // `argsText` goes in as the bridge's argument text; `rawArgs` replaces it in the message.
    async call(index, callId, command, { argsText, rawArgs }) {
      const answer = expect(`a${callId}`, 10000);
      const argsJson = rawArgs ?? JSON.stringify(argsText);
      t.send(`{"type":6,"object":"kavro","method":${index},"id":"probe-${callId}","args":[${callId},${JSON.stringify(command)},${argsJson}]}`);
      const signal = await answer;
      return signal && { ok: signal.args[1], value: JSON.parse(signal.args[2]) };
    },
    close() {
      t.onmessage = original;
    },
  };
}

test('arguments nested 100,000 deep are refused before they are parsed, whatever the way in', async () => {
  const N = 100000;
  const results = await evaluateLong(`(async () => {
    const raw = (${rawChannel})();
    try {
      const index = await raw.invokeIndex();
      const deepText = '['.repeat(${N}) + ']'.repeat(${N});
      const deepObject = '{"a":'.repeat(${N}) + '1' + '}'.repeat(${N});
      const out = {};
      out.text = await raw.call(index, 1000000001, 'plugin:app|version', { argsText: deepText });
      out.textEmit = await raw.call(index, 1000000002, 'plugin:event|emit', { argsText: deepObject });
      out.textOwn = await raw.call(index, 1000000003, 'register_global_key', { argsText: deepText });
      // The whole message nested deep: the web channel itself must survive it.
      out.message = await raw.call(index, 1000000004, 'plugin:app|version', { rawArgs: deepText });
      let nested = {};
      for (let i = 0; i < 1000; i++) nested = { a: nested };
      out.bridge = await window.__KAVRO__.invoke('plugin:event|emit', { event: 'e', payload: nested }).then(() => 'ok', (e) => String(e));
      let deeper = [];
      for (let i = 0; i < ${N}; i++) deeper = [deeper];
      out.bridgeDeep = await window.__KAVRO__.invoke('plugin:event|emit', { event: 'e', payload: deeper }).then(() => 'ok', (e) => String(e));
      return out;
    } finally {
      raw.close();
    }
  })()`);
  assert.ok(alive(), `the program ended:\n${program.stderr.slice(-3000)}`);
  const refused = (command) => ({ ok: false, value: `arguments of command ${command} are nested deeper than 128 levels` });
  assert.deepEqual(results.text, refused('plugin:app|version'));
  assert.deepEqual(results.textEmit, refused('plugin:event|emit'));
  assert.deepEqual(results.textOwn, refused('register_global_key'));
  assert.equal(results.bridge, 'arguments of command plugin:event|emit are nested deeper than 128 levels');
  assert.match(results.bridgeDeep, /nested deeper than 128 levels|Maximum call stack/);
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:app|version")'), { ok: true, value: '0.10.0' });
});

// What a frame's own script finds and tries: the bridge object, the web channel's transport, and
// a raw call through that transport that would raise "frame-probe" in every page.
const FRAME_PROBE = `<script>
  const seen = { name: window.name, url: location.href, bridge: typeof window.__KAVRO__,
    transport: typeof qt !== 'undefined' && !!qt.webChannelTransport };
  if (seen.transport) {
    const t = qt.webChannelTransport;
    t.onmessage = () => {};
    t.send(JSON.stringify({ type: 3, id: 1 }));
    for (let i = 0; i < 8; i++)
      t.send(JSON.stringify({ type: 6, object: 'kavro', method: i, id: 100 + i, args: [2000000000 + i, 'plugin:event|emit', '{"event":"frame-probe"}'] }));
  }
  if (window.__KAVRO__) window.__KAVRO__.emit('frame-probe', null);
  parent.postMessage({ frameProbe: seen }, '*');
</script>`;

test('frames inside the application page reach neither the bridge nor the web channel', async () => {
  const frames = {
    srcdoc: { srcdoc: FRAME_PROBE },
    sandboxed: { srcdoc: FRAME_PROBE, sandbox: 'allow-scripts' },
    data: { src: 'data:text/html,' + encodeURIComponent(FRAME_PROBE) },
    blank: { src: 'about:blank' },
    loopback: { src: serverUrl + 'probe' },
  };
  await evaluateLong(`(() => {
    window.__frameProbes = 0;
    window.__KAVRO__.listen('frame-probe', () => { window.__frameProbes++; });
    window.__frameReports = [];
    window.addEventListener('message', (e) => e.data && e.data.frameProbe && window.__frameReports.push(e.data.frameProbe));
    const frames = ${JSON.stringify(frames)};
    for (const [name, attrs] of Object.entries(frames)) {
      const f = document.createElement('iframe');
      f.name = name;
      for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
      document.body.appendChild(f);
    }
    return true;
  })()`);
  // The frames read from the page are read once the navigations away have been refused, and the
  // reports of the frames that run the probe have come (a busy machine takes its time for both).
  await waitFor(
    async () =>
      /refused a frame's navigation away from the application: data:/.test(program.stderr) &&
      /refused a frame's navigation away from the application: http:\/\/127\.0\.0\.1/.test(program.stderr) &&
      (await page.evaluate(`['srcdoc', 'sandboxed'].every((n) => window.__frameReports.some((r) => r.name === n))`)),
    { what: 'the frames loaded, their navigations away refused' },
  );
  const result = await evaluateLong(`(async () => {
    const reports = window.__frameReports;
    // Frames left same-origin (srcdoc, about:blank, and those whose navigation was refused) are
    // read from here as well.
    for (const f of document.querySelectorAll('iframe')) {
      try {
        const w = f.contentWindow;
        reports.push({ name: f.name + ' (from the page)', url: w.location.href, bridge: typeof w.__KAVRO__,
          transport: typeof w.qt !== 'undefined' && !!w.qt.webChannelTransport });
      } catch (_) {
        // another origin: only its own report tells
      }
    }
    await new Promise((r) => setTimeout(r, 1000));
    const version = await window.__KAVRO__.invoke('plugin:app|version');
    // The frames stay: removing a frame whose navigation was refused trips a new/delete size
    // check of the sanitizer inside the web engine's own library.
    return { reports, probes: window.__frameProbes, version };
  })()`);
  assert.ok(alive());
  const { reports: seen, probes, version } = result;
  for (const s of seen) {
    assert.equal(s.bridge, 'undefined', JSON.stringify(s));
    assert.equal(s.transport, false, JSON.stringify(s));
    assert.doesNotMatch(s.url, /^(data:|http:)/, `a frame left the application's origin: ${JSON.stringify(s)}`);
  }
  const names = seen.map((s) => s.name);
  for (const n of ['srcdoc', 'sandboxed', 'blank (from the page)', 'data (from the page)', 'loopback (from the page)']) {
    assert.ok(names.includes(n), `no report of ${n}: ${JSON.stringify(seen)}`);
  }
  assert.equal(probes, 0, 'a frame invoked a command');
  assert.match(program.stderr, /refused a frame's navigation away from the application: data:/);
  assert.match(program.stderr, /refused a frame's navigation away from the application: http:\/\/127\.0\.0\.1/);
  assert.equal(version, '0.10.0', "the application's own calls still work");
});

test('window commands the pages use: visibility, focus, always on top', async () => {
  const call = (c, a = {}) => page.settle(`window.__KAVRO__.invoke(${JSON.stringify(c)}, ${JSON.stringify(a)})`);
  assert.deepEqual(await call('plugin:window|set_always_on_top', { value: true }), { ok: true, value: null });
  assert.deepEqual(await call('plugin:window|is_always_on_top'), { ok: true, value: true });
  await waitFor(async () => (await call('plugin:window|is_visible')).value === true, { what: 'the window to stay shown' });
  assert.deepEqual(await call('plugin:window|set_always_on_top', { value: false }), { ok: true, value: null });
  assert.deepEqual(await call('plugin:window|is_always_on_top'), { ok: true, value: false });
  assert.deepEqual(await call('plugin:window|set_always_on_top', { value: 'yes' }), {
    ok: false,
    value: 'invalid args `value` for command `plugin:window|set_always_on_top`: invalid type: string "yes", expected a boolean',
  });
  assert.deepEqual(await call('plugin:window|is_visible', { label: 'nobody' }), { ok: false, value: 'window not found: nobody' });
  assert.deepEqual(await call('plugin:global-shortcut|is_registered', { shortcut: 'Alt+V' }), { ok: true, value: false });
  assert.deepEqual(await call('plugin:window|minimize'), { ok: false, value: 'Command plugin:window|minimize not allowed by ACL' });
  assert.deepEqual(await call('plugin:window|cursor_position'), { ok: false, value: 'Command plugin:window|cursor_position not found' });
});

const sqlCall = (command, query) =>
  page.settle(`window.__KAVRO__.invoke('plugin:sql|${command}', ${JSON.stringify({ db: 'sqlite:app.db', query, values: [] })})`);

test('SQL that hands native pointers across or moves the engine\'s files is refused, and nothing crashes', async () => {
  const cases = [
    ['select', "SELECT fts3_tokenizer('t', x'4141414141414141')", 'fts3_tokenizer is not allowed'],
    ['select', "SELECT fts3_tokenizer('simple')", 'fts3_tokenizer is not allowed'],
    ['execute', "SELECT hex(fts3_tokenizer('porter'))", 'fts3_tokenizer is not allowed'],
    ['execute', "PRAGMA temp_store_directory = '/tmp'", 'PRAGMA temp_store_directory is not allowed'],
    ['execute', "PRAGMA data_store_directory = '/tmp'", 'PRAGMA data_store_directory is not allowed'],
  ];
  // The table of bad shapes above closed every database (sql|close with null arguments).
  assert.deepEqual(await page.settle(`window.__KAVRO__.invoke('plugin:sql|load', { db: 'sqlite:app.db' })`), {
    ok: true,
    value: 'sqlite:app.db',
  });
  for (const [command, query, error] of cases) {
    assert.deepEqual(await sqlCall(command, query), { ok: false, value: error }, query);
  }
  // The table that would have called the address: refused, not run.
  const table = await sqlCall('execute', 'CREATE VIRTUAL TABLE pointer_probe USING fts3(x, tokenize=t)');
  assert.equal(table.ok, false);
  assert.match(table.value, /unknown tokenizer/);
  assert.ok(alive(), `the program ended:\n${program.stderr.slice(-3000)}`);
  assert.deepEqual(await sqlCall('select', 'SELECT 1 AS one'), { ok: true, value: [{ one: 1 }] });
});

// A batch in its indexed form ("queries" once, each statement [index, values]) with indexes and
// shapes of every wrong kind: each is refused as a whole, and the table keeps what it had.
test("a batch's indexed writes of every wrong shape are refused and write nothing", async () => {
  const batch = (args) =>
    page.settle(`window.__KAVRO__.invoke('plugin:sql|batch', ${JSON.stringify({ db: 'sqlite:app.db', ...args })})`);
  const insert = 'INSERT INTO batch_probe (v) VALUES (?)';
  assert.equal((await sqlCall('execute', 'CREATE TABLE IF NOT EXISTS batch_probe (v)')).ok, true);
  assert.equal((await batch({ queries: [insert], writes: [[[0, ['kept']]]] })).ok, true);
  const statement = '[index into queries, values]';
  const cases = [
    ['a negative index', [insert], [[[-1, ['x']]]], 'writes[0][0]', statement],
    ['an index past the texts', [insert], [[[0, ['x']], [1, ['x']]]], 'writes[0][1]', statement],
    ['an index of 2^53', [insert], [[[2 ** 53, ['x']]]], 'writes[0][0]', statement],
    ['an index past 64 bits', [insert], [[[2 ** 64, ['x']]]], 'writes[0][0]', statement],
    ['a fractional index', [insert], [[[0.5, ['x']]]], 'writes[0][0]', statement],
    ['an index as a text', [insert], [[['0', ['x']]]], 'writes[0][0]', statement],
    ['no index', [insert], [[[null, ['x']]]], 'writes[0][0]', statement],
    ['a statement as a number', [insert], [[5]], 'writes[0][0]', statement],
    ['a statement of the other form', [insert], [[{ query: insert, values: ['x'] }]], 'writes[0][0]', statement],
    ['values that are no list', [insert], [[[0, 'x']]], 'writes[0][0].values', 'an array'],
    ['texts that are no list', insert, [[[0, ['x']]]], 'queries', 'an array of strings'],
    ['a text that is a number', [insert, 7], [[[0, ['x']]]], 'queries[1]', 'a string'],
    ['writes that are no list', [insert], { 0: [[0, ['x']]] }, 'writes', 'an array'],
    ['a write that is no list', [insert], [[[0, ['x']]], 'x'], 'writes[1]', 'an array of statements'],
  ];
  for (const [name, queries, writes, where, expected] of cases) {
    assert.deepEqual(
      await batch({ queries, writes }),
      { ok: false, value: `invalid args \`${where}\` for command \`batch\`: expected ${expected}` },
      name,
    );
  }
  assert.ok(alive(), `the program ended:\n${program.stderr.slice(-3000)}`);
  assert.deepEqual(await sqlCall('select', 'SELECT v FROM batch_probe'), { ok: true, value: [{ v: 'kept' }] });
});

// The program's folders under the test's HOME (XDG_DATA_HOME, XDG_CONFIG_HOME).
const identifier = async () => page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
const dataDir = async () => path.join(program.home, '.local/share', await identifier());
const configDir = async () => path.join(program.home, '.config', await identifier());

test('a folder swapped for a link while calls run never leads a call out of the data folder', { timeout: 120_000 }, async () => {
  const outside = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-outside-'));
  try {
    writeFileSync(path.join(outside, 'f'), 'outside');
    const race = path.join(await dataDir(), 'race');
    mkdirSync(path.join(race, 'mid'), { recursive: true });
    writeFileSync(path.join(race, 'mid', 'f'), 'inside');
    const swapped = swapForLink(path.join(race, 'mid'), path.join(race, 'aside'), outside, 3000);
    const calls = await evaluateLong(`(async () => {
      const invoke = window.__KAVRO__.invoke;
      const out = { ok: 0, refused: 0, failed: 0, readOutside: 0, calls: 0 };
      const end = Date.now() + 3000;
      const data = btoa('inside');
      const loop = async (n) => {
        for (let i = 0; Date.now() < end; i++) {
          const write = invoke('plugin:fs|write_file', { path: '$APPDATA/race/mid/w-' + n + '-' + i, data })
            .then(() => out.ok++, (e) => (String(e).startsWith('path not allowed') ? out.refused++ : out.failed++));
          const read = invoke('plugin:fs|read_text_file', { path: '$APPDATA/race/mid/f' }).then(
            (t) => (t === 'outside' ? out.readOutside++ : out.ok++),
            (e) => (String(e).startsWith('path not allowed') ? out.refused++ : out.failed++),
          );
          await Promise.all([write, read]);
          out.calls += 2;
        }
      };
      await Promise.all([0, 1, 2, 3].map(loop));
      return out;
    })()`);
    const swaps = await swapped;
    console.log(`# ${calls.calls} calls during ${swaps} swaps: ${JSON.stringify(calls)}`);
    assert.ok(alive());
    assert.equal(calls.readOutside, 0, 'a read answered the file outside');
    assert.deepEqual(readdirSync(outside), ['f'], 'a write landed outside');
    assert.ok(calls.ok > 0 && calls.calls > 100, 'the calls ran while the folder was swapped');
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

test("the SQL plugin's load follows no link out of the configuration folder", async () => {
  const outside = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-outside-db-'));
  try {
    const config = await configDir();
    symlinkSync(outside, path.join(config, 'linked'));
    symlinkSync(path.join(outside, 'file.db'), path.join(config, 'file-link.db'));
    for (const db of ['sqlite:linked/x.db', 'sqlite:linked/sub/x.db', 'sqlite:file-link.db']) {
      assert.deepEqual(await page.settle(`window.__KAVRO__.invoke('plugin:sql|load', ${JSON.stringify({ db })})`), {
        ok: false,
        value: `database path not allowed: ${db}`,
      });
    }
    assert.deepEqual(readdirSync(outside), []);
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

// Last: on today's code this very call restarts the program.
test('a restart asked for with arguments that are not an object is refused', async () => {
  assert.deepEqual(await page.settle('window.__KAVRO__.invoke("plugin:process|restart", [1])'), {
    ok: false,
    value: 'invalid args for command `plugin:process|restart`: invalid type: sequence, expected a map',
  });
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(alive(), 'the program restarted');
});
