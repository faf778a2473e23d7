// Realtime dispatch into the stores in the real program, with its real cache: the development
// service pushes N distinct "chat.message.created" frames (as its socket sends a new message), back
// to back over the one socket, spread over 20 group chats of the signed-in user, one of them open.
// Each round times, from the push: every message committed in the cache (its rows counted through
// the page's bridge, as the page reads them), and the last message of the open chat shown in its
// thread (messages join their threads in arrival order, so the last one shown means all are in the
// stores). Prints events/s (medians over the rounds) and the program's processor time an event.
//   node bench/desktop/dispatch.mjs [rounds] [events]   (default 5 rounds of 10,000)
//   KAVRO_DESKTOP_BIN: the program (default: the release build)
//   KAVRO_OTHER_BIN: another build (before a change, say), signed in as another member of the same
//   chats and measured alongside as "other", the two taking turns
//   KAVRO_DISPATCH_LIST_ONLY=1: no chat open (the chat list shown): the cache figure alone, without
//     the cost of drawing the open thread
//   KAVRO_DISPATCH_IN_PAGE=1: the same frames handed to the page's socket listener inside the page,
//     instead of over the socket: dispatch into the stores and the cache without the engine's cost of
//     carrying a socket frame (see the floor). A page whose socket is its own gets them a task a
//     frame, as the socket delivers them; one whose socket a worker holds gets them as the worker
//     hands them over, in batches of the most it hands over at once, a task a batch
//   KAVRO_DISPATCH_FLOOR=1: also the floors, each N frames at once, in both forms: the heartbeat's
//     answer, and the same with a new message's size and text (a heartbeat's answer carrying the
//     message's data: what frames of that size cost the engine and the parse):
//     - the engine's floor, the figure's floor: N frames that a socket of the page's own, opened by
//       the bench for a user of no chat, reads and drops: the engine's own cost of a socket frame to
//       the page, whatever the program does with its own socket;
//     - the realtime floor: N frames the page's realtime socket drops, followed by one new message
//       (until it is committed in the cache): the program's own cost of a frame it drops. Where a
//       worker holds the socket, that is the worker's receipt of each frame, the hand-over in batches
//       and the page's read; where the page holds it, the same frames as the engine's floor carries
//   KAVRO_PROFILE=<file>: a processor profile of the page over the last round of "kavro"
//     (.cpuprofile, for the DevTools performance panel)
//   KAVRO_TRACE=<file>: a trace of the page's processes over that round instead (trace events JSON,
//     for the DevTools performance panel): what the engine does besides the page's scripts
// Run it in a network namespace of its own: the service listens on 127.0.0.1:8790.
import { writeFileSync } from 'node:fs';
import { DesktopProgram, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, SERVICE_URL, control, startDevService } from '../../testing/desktop-e2e/lib/dev-service.mjs';
import { signIn } from '../../testing/desktop-e2e/lib/page-actions.mjs';
import { processTree } from './lib/procs.mjs';

const rounds = Number(process.argv[2] || 5);
const events = Number(process.argv[3] || 10000);
const CHATS = 20;
const FIRST_ID = 50_000_000; // far above the service's own message ids
// A user of no chat, whose socket the bench opens in the page for the engine's floor: what is pushed
// to it reaches no socket of the program's own.
const FLOOR_LOGIN = 'newbie';
// The most frames the socket worker hands over at once (web/core/realtime/socketRelay.ts).
const WORKER_BATCH = 500;
const listOnly = process.env.KAVRO_DISPATCH_LIST_ONLY === '1';
const inPage = process.env.KAVRO_DISPATCH_IN_PAGE === '1';
const js = (v) => JSON.stringify(v);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the program asked of the service, by route, so far (the bench's own control calls are not
// counted).
const serviceRequests = async () => (await (await fetch(`${SERVICE_URL}/__control/state`)).json()).requests;

// Processor time (user + system, clock ticks of 10 ms) of the program and everything it started,
// and of its main process alone (the bridge's native end and the SQL plugin run there).
const cpuTicks = (pid) => {
  const tree = processTree(pid);
  return { all: tree.reduce((sum, p) => sum + p.ticks, 0), main: tree[0].ticks };
};

async function api(method, path, token, body) {
  const res = await fetch(SERVICE_URL + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : js(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

// 20 groups of alice, carol (the second program's user) and bob (who writes), and the frame of a
// message of bob's as the service builds it, its id, chat and text left to the push.
async function setUpChats() {
  const alice = (await control('login', { login: 'alice' })).access_token;
  const chats = [];
  for (let i = 1; i <= CHATS; i++) {
    const c = await api('POST', '/api/v1/chat/conversations', alice, {
      type: 'group',
      name: `Поток ${i}`,
      participant_ids: ['user-bob', 'user-carol'],
    });
    chats.push(c.id);
  }
  const sent = await control('messages', { login: 'bob', conversation_id: chats[0], body: 'Начало', type: 'text' });
  const data = { ...sent.data, id: '@N@', conversation_id: '@PICK@', body: 'Сообщение @N@', is_read: false };
  const template = js({ event: 'chat.message.created', data })
    .replace('"@N@"', '{n}')
    .replace('"@PICK@"', '{pick}')
    .replace('@N@', '{n}');
  return { chats, template };
}

// The page's cache name, as db.ts opens it.
const openCache = `window.__KAVRO__.invoke('plugin:sql|load', { db: 'sqlite:app.db' })`;
const cachedCount = (db, first, last) =>
  `window.__KAVRO__.invoke('plugin:sql|select', { db: ${js(db)}, query: 'SELECT COUNT(*) AS n FROM messages WHERE id BETWEEN ? AND ?', values: [${first}, ${last}] }).then((r) => r[0].n)`;
const shown = (text) =>
  `(() => { const rows = document.querySelectorAll('[data-testid=message-text]'); for (let i = rows.length - 1; i >= Math.max(0, rows.length - 5); i--) if (rows[i].textContent.includes(${js(text)})) return true; return false })()`;

async function startSubject(name, bin, login, password, openChatName) {
  const program = await DesktopProgram.start({ ...(bin ? { bin } : {}), env: SERVICE_UPDATER_ENV });
  const page = await program.page();
  await signIn(page, login, password);
  const db = await page.evaluate(openCache);
  const subject = { name, program, page, db: typeof db === 'string' && db ? db : 'sqlite:app.db', userId: `user-${login}`, results: [] };
  if (listOnly) return subject;
  // the chat that shows its thread: the one the last message of a round goes to
  await waitFor(
    () =>
      page.evaluate(`(() => {
        const row = [...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes(${js(openChatName)}));
        if (!row) return false;
        row.click();
        return true;
      })()`),
    { what: `${openChatName} in ${name}` },
  );
  await waitFor(() => page.evaluate(`!!document.querySelector('[data-testid=message-composer]')`), { what: `the open chat of ${name}` });
  return subject;
}

async function startTrace(page) {
  const events = [];
  const listener = (msg) => {
    if (msg.method === 'Tracing.dataCollected') events.push(...msg.params.value);
  };
  page.listeners.add(listener);
  await page.send('Tracing.start', {
    categories: 'devtools.timeline,toplevel,v8.execute,blink,disabled-by-default-devtools.timeline',
    transferMode: 'ReportEvents',
  });
  return async (file) => {
    const complete = new Promise((resolve) => {
      const done = (msg) => msg.method === 'Tracing.tracingComplete' && (page.listeners.delete(done), resolve());
      page.listeners.add(done);
    });
    await page.send('Tracing.end');
    await complete;
    page.listeners.delete(listener);
    writeFileSync(file, js({ traceEvents: events }));
  };
}

async function round(s, first, chats, template, profile) {
  const last = first + events - 1;
  const lastText = `Сообщение ${last}`;
  const trace = profile && process.env.KAVRO_TRACE;
  const endTrace = trace ? await startTrace(s.page) : null;
  if (profile && !trace) {
    await s.page.send('Profiler.enable');
    await s.page.send('Profiler.setSamplingInterval', { interval: 200 });
    await s.page.send('Profiler.start');
  }
  if (inPage) await prepareInPage(s, template, first, chats);
  const requests0 = await serviceRequests();
  const ticks0 = cpuTicks(s.program.child.pid);
  const t0 = performance.now();
  if (inPage) await pushInPage(s);
  else await control('ws/push', { user_id: s.userId, template, count: events, first, pick: chats });
  const pushed = performance.now() - t0;
  let committedAt = 0;
  let shownAt = listOnly ? NaN : 0;
  const end = Date.now() + 300_000;
  while ((!committedAt || shownAt === 0) && Date.now() < end) {
    if (!committedAt && (await s.page.evaluate(cachedCount(s.db, first, last))) === events) committedAt = performance.now() - t0;
    if (shownAt === 0 && (await s.page.evaluate(shown(lastText)))) shownAt = performance.now() - t0;
    await sleep(10);
  }
  if (!committedAt || shownAt === 0) throw new Error(`${s.name}: the round did not finish in 300 s`);
  const ticks = cpuTicks(s.program.child.pid);
  const cpu = ((ticks.all - ticks0.all) * 10_000) / events; // ticks are 10 ms
  const cpuMain = ((ticks.main - ticks0.main) * 10_000) / events;
  const requests = await serviceRequests();
  for (const [k, n] of Object.entries(requests)) requests[k] = n - (requests0[k] ?? 0);
  if (endTrace) await endTrace(trace);
  else if (profile) {
    const { profile: p } = await s.page.send('Profiler.stop', {}, 60_000);
    writeFileSync(profile, js(p));
  }
  return { pushed, committed: (events * 1000) / committedAt, shown: (events * 1000) / shownAt, cpu, cpuMain, requests };
}

const service = await startDevService();
const subjects = [];
try {
  const { chats, template } = await setUpChats();
  // every round's last message goes to the chat of the last pick
  const openChat = `Поток ${((events - 1) % CHATS) + 1}`;
  subjects.push(await startSubject('kavro', process.env.KAVRO_DESKTOP_BIN, 'alice', 'alice123', openChat));
  if (process.env.KAVRO_OTHER_BIN) {
    subjects.push(await startSubject('other', process.env.KAVRO_OTHER_BIN, 'carol', 'carol123', openChat));
  }
  await sleep(2000); // the first list and thread loads settle
  for (const s of subjects) s.template = template;
  let first = FIRST_ID;
  // one warm-up round each, not counted
  for (const s of subjects) {
    await round(s, first, chats, template);
    first += events;
  }
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < subjects.length; k++) {
      const s = subjects[(i + k) % subjects.length];
      const wanted = process.env.KAVRO_PROFILE || process.env.KAVRO_TRACE;
      const profile = i === rounds - 1 && s.name === 'kavro' ? wanted : undefined;
      s.results.push(await round(s, first, chats, template, profile));
      first += events;
      await sleep(500);
    }
  }
  if (process.env.KAVRO_DISPATCH_FLOOR === '1') {
    const pong = '{"event":"pong","data":{"n":{n}}}';
    const sized = template.replace('"chat.message.created"', '"pong"');
    for (let i = 0; i < rounds; i++) {
      for (const s of subjects) {
        for (const [list, frame] of [
          ['engine', pong],
          ['engineSized', sized],
        ]) {
          ((s.floors ??= {})[list] ??= []).push(await engineFloorRound(s, chats, frame));
          await sleep(500);
        }
        for (const [list, frame] of [
          ['realtime', pong],
          ['realtimeSized', sized],
        ]) {
          ((s.floors ??= {})[list] ??= []).push(await floorRound(s, first, chats, frame));
          first += 1;
          await sleep(500);
        }
      }
    }
  }
} finally {
  for (const s of subjects) {
    s.page?.close();
    await s.program?.stop();
  }
  await service.stop();
}

// The page's open socket, found among the page's live objects (the page keeps no handle for us): its
// own WebSocket, or else the worker that holds it.
async function pageSockets(s) {
  const found = async (expression) => {
    const { result: proto } = await s.page.send('Runtime.evaluate', { expression });
    const { objects } = await s.page.send('Runtime.queryObjects', { prototypeObjectId: proto.objectId });
    const { result } = await s.page.send('Runtime.callFunctionOn', {
      objectId: objects.objectId,
      functionDeclaration: 'function () { return this.filter((o) => o.onmessage).length }',
      returnByValue: true,
    });
    return result.value > 0 ? objects.objectId : null;
  };
  const sockets = await found('WebSocket.prototype');
  if (sockets) return { objectId: sockets, worker: false };
  const workers = await found('Worker.prototype');
  if (!workers) throw new Error(`${s.name}: no socket and no socket worker in the page`);
  // The number the page gave its socket, from the next batch the worker hands over.
  await s.page.send('Runtime.callFunctionOn', {
    objectId: workers,
    functionDeclaration: `function () {
      const worker = this.find((w) => w.onmessage);
      const listener = worker.onmessage;
      worker.onmessage = (e) => {
        if (e.data && e.data.kind === 'frames') (worker.onmessage = listener), (this.socketId = e.data.id);
        listener.call(worker, e);
      };
    }`,
  });
  await control('ws/push', { user_id: s.userId, event: 'pong', data: {} });
  await waitFor(async () => {
    const { result } = await s.page.send('Runtime.callFunctionOn', { objectId: workers, functionDeclaration: 'function () { return this.socketId ?? 0 }', returnByValue: true });
    return result.value > 0;
  }, { what: `the socket of ${s.name}` });
  return { objectId: workers, worker: true };
}

// The round's frames, built in the page before it is timed, as the service's push builds them.
async function prepareInPage(s, template, first, chats) {
  s.sockets ??= await pageSockets(s);
  const { result } = await s.page.send('Runtime.callFunctionOn', {
    objectId: s.sockets.objectId,
    functionDeclaration: `function (template, count, first, pick, worker) {
      const target = this.find((w) => (worker || w.readyState === WebSocket.OPEN) && w.onmessage);
      if (!target) return 'no open socket with a listener';
      const frames = new Array(count);
      for (let i = 0; i < count; i++) frames[i] = template.replaceAll('{n}', String(first + i)).replace('{pick}', String(pick[i % pick.length]));
      this.round = { target, frames };
      return '';
    }`,
    arguments: [{ value: template }, { value: events }, { value: first }, { value: chats }, { value: s.sockets.worker }],
    returnByValue: true,
  });
  if (result.value) throw new Error(`${s.name}: ${result.value}`);
}

// Each frame (or, from a worker, each batch) reaches the listener in a task of its own, a message
// port's, as the socket's frames or the worker's batches do.
async function pushInPage(s) {
  await s.page.send('Runtime.callFunctionOn', {
    objectId: s.sockets.objectId,
    functionDeclaration: `function (worker, batch) {
      const { target, frames } = this.round;
      const channel = new MessageChannel();
      channel.port1.onmessage = (e) => target.onmessage(new MessageEvent('message', { data: e.data }));
      if (!worker) for (const f of frames) channel.port2.postMessage(f);
      else
        for (let i = 0; i < frames.length; i += batch)
          channel.port2.postMessage({ kind: 'frames', id: this.socketId, frames: frames.slice(i, i + batch) });
      this.round = null;
    }`,
    arguments: [{ value: s.sockets.worker }, { value: WORKER_BATCH }],
  });
}

// N frames that the page's realtime socket reads and drops, then one message: from the push until
// that one is committed in the cache.
async function floorRound(s, first, chats, dropped) {
  const ticks0 = cpuTicks(s.program.child.pid);
  const t0 = performance.now();
  await control('ws/push', { user_id: s.userId, template: dropped, count: events, first: 1, pick: chats });
  await control('ws/push', { user_id: s.userId, template: s.template, count: 1, first, pick: chats });
  await waitFor(async () => (await s.page.evaluate(cachedCount(s.db, first, first))) === 1, { interval: 10, timeout: 300_000, what: 'the floor round' });
  const wall = performance.now() - t0;
  const ticks = cpuTicks(s.program.child.pid);
  return { rate: (events * 1000) / wall, cpu: ((ticks.all - ticks0.all) * 10_000) / events, cpuMain: ((ticks.main - ticks0.main) * 10_000) / events };
}

// N frames that a socket of the page's own, opened for FLOOR_LOGIN, reads (as the page reads a
// frame) and drops: from the push until the last is read.
async function engineFloorRound(s, chats, dropped) {
  const token = (await control('login', { login: FLOOR_LOGIN })).access_token;
  const { ticket } = await api('POST', '/api/v1/chat/ws-ticket', token);
  const url = `${SERVICE_URL.replace(/^http/, 'ws')}/api/v1/chat/ws?user_id=user-${FLOOR_LOGIN}&ws_ticket=${encodeURIComponent(ticket)}`;
  const opened = await s.page.evaluate(`new Promise((resolve) => {
    const floor = (window.__benchFloor = { socket: new WebSocket(${js(url)}), read: 0 });
    floor.socket.onmessage = (e) => {
      const frame = JSON.parse(e.data);
      if (frame.event === 'pong') floor.read++;
    };
    floor.socket.onopen = () => resolve(true);
    floor.socket.onerror = () => resolve(false);
  })`);
  if (!opened) throw new Error(`${s.name}: the floor's socket did not open`);
  try {
    const ticks0 = cpuTicks(s.program.child.pid);
    const t0 = performance.now();
    await control('ws/push', { user_id: `user-${FLOOR_LOGIN}`, template: dropped, count: events, first: 1, pick: chats });
    await waitFor(async () => (await s.page.evaluate('window.__benchFloor.read')) === events, { interval: 10, timeout: 300_000, what: 'the engine floor round' });
    const wall = performance.now() - t0;
    const ticks = cpuTicks(s.program.child.pid);
    return { rate: (events * 1000) / wall, cpu: ((ticks.all - ticks0.all) * 10_000) / events, cpuMain: ((ticks.main - ticks0.main) * 10_000) / events };
  } finally {
    await s.page.evaluate('(window.__benchFloor.socket.close(), delete window.__benchFloor, true)');
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values, digits = 0) => `min ${Math.min(...values).toFixed(digits)}, max ${Math.max(...values).toFixed(digits)}`;
for (const s of subjects) {
  const pick = (k) => s.results.map((r) => r[k]);
  console.log(
    `${s.name.padEnd(6)} ${events} message.created over ${CHATS} chats${inPage ? ' handed over in the page' : ''}, ${rounds} rounds: ` +
      `committed in the cache ${median(pick('committed')).toFixed(0)} events/s (${spread(pick('committed'))}); ` +
      (listOnly
        ? 'in the stores: not seen (no chat open); '
        : `in the stores (shown in the open chat) ${median(pick('shown')).toFixed(0)} events/s (${spread(pick('shown'))}); `) +
      `processor time of its processes ${median(pick('cpu')).toFixed(1)} µs an event (${spread(pick('cpu'), 1)}), ` +
      `of the main process ${median(pick('cpuMain')).toFixed(1)} µs; ` +
      `the service's push took ${median(pick('pushed')).toFixed(0)} ms`,
  );
  const last = s.results.at(-1).requests;
  const asked = Object.entries(last).filter(([, n]) => n > 0);
  console.log(`${s.name.padEnd(6)} requests to the service in the last round: ${asked.map(([k, n]) => `${k} ×${n}`).join(', ') || 'none'}`);
}
const FLOORS = [
  ['engine', "the engine's floor (a socket of the page's own)"],
  ['engineSized', "the engine's floor of frames of a message's size"],
  ['realtime', "the realtime floor (the program's socket)"],
  ['realtimeSized', "the realtime floor of frames of a message's size"],
];
for (const s of subjects.filter((x) => x.floors)) {
  for (const [key, what] of FLOORS) {
    const pick = (k) => s.floors[key].map((r) => r[k]);
    console.log(
      `${s.name.padEnd(6)} ${what}: ${events} frames at once: ${median(pick('rate')).toFixed(0)} frames/s ` +
        `(${spread(pick('rate'))}); processor time ${median(pick('cpu')).toFixed(1)} µs a frame, of the main process ${median(pick('cpuMain')).toFixed(1)} µs`,
    );
  }
  const shown = median(s.results.map((r) => (listOnly ? r.committed : r.shown)));
  const against = (key) => (shown / median(s.floors[key].map((r) => r.rate))).toFixed(2);
  console.log(
    `${s.name.padEnd(6)} ${listOnly ? 'committed' : 'shown'} events/s against the engine's floor ${against('engine')} ` +
      `(of frames of a message's size ${against('engineSized')}), against the realtime floor ${against('realtime')} ` +
      `(of frames of a message's size ${against('realtimeSized')})`,
  );
}
if (subjects.length === 2) {
  const ratio = (k) => {
    const [a, b] = subjects.map((s) => median(s.results.map((r) => r[k])));
    return (a / b).toFixed(2);
  };
  console.log(`kavro/other committed events/s ${ratio('committed')}${listOnly ? '' : `, shown ${ratio('shown')}`}, processor time an event ${ratio('cpu')}`);
}
