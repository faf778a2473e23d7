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
//     each in a task of its own as the socket delivers them, instead of over the socket: dispatch into
//     the stores and the cache without the engine's cost of carrying a socket frame (see the floor)
//   KAVRO_DISPATCH_FLOOR=1: also rounds of N frames the page drops at once (the heartbeat's answer)
//     followed by one new message: the engine's own cost of a socket frame, the floor of the figure;
//     and the same with frames of a new message's size and text (a heartbeat's answer carrying the
//     message's data, read and dropped): what frames of that size cost the engine and the parse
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
    for (let i = 0; i < rounds; i++) {
      for (const s of subjects) {
        (s.floor ??= []).push(await floorRound(s, first, chats, '{"event":"pong","data":{"n":{n}}}'));
        first += 1;
        await sleep(500);
        const sized = s.template.replace('"chat.message.created"', '"pong"');
        (s.sizedFloor ??= []).push(await floorRound(s, first, chats, sized));
        first += 1;
        await sleep(500);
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

// The page's open socket, found among the page's live objects (the page keeps no handle for us).
async function pageSockets(s) {
  const { result: proto } = await s.page.send('Runtime.evaluate', { expression: 'WebSocket.prototype' });
  const { objects } = await s.page.send('Runtime.queryObjects', { prototypeObjectId: proto.objectId });
  return objects.objectId;
}

// The round's frames, built in the page before it is timed, as the service's push builds them.
async function prepareInPage(s, template, first, chats) {
  s.sockets ??= await pageSockets(s);
  const { result } = await s.page.send('Runtime.callFunctionOn', {
    objectId: s.sockets,
    functionDeclaration: `function (template, count, first, pick) {
      const socket = this.find((w) => w.readyState === WebSocket.OPEN && w.onmessage);
      if (!socket) return 'no open socket with a listener';
      const frames = new Array(count);
      for (let i = 0; i < count; i++) frames[i] = template.replaceAll('{n}', String(first + i)).replace('{pick}', String(pick[i % pick.length]));
      this.round = { socket, frames };
      return '';
    }`,
    arguments: [{ value: template }, { value: events }, { value: first }, { value: chats }],
    returnByValue: true,
  });
  if (result.value) throw new Error(`${s.name}: ${result.value}`);
}

// Each frame reaches the listener in a task of its own (a message port's), as socket frames do.
async function pushInPage(s) {
  await s.page.send('Runtime.callFunctionOn', {
    objectId: s.sockets,
    functionDeclaration: `function () {
      const { socket, frames } = this.round;
      const channel = new MessageChannel();
      channel.port1.onmessage = (e) => socket.onmessage(new MessageEvent('message', { data: e.data }));
      for (const f of frames) channel.port2.postMessage(f);
      this.round = null;
    }`,
  });
}

// N frames that the page reads and drops, then one message: from the push until that one is
// committed in the cache.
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
for (const s of subjects.filter((x) => x.floor)) {
  for (const [what, list] of [
    ['floor', s.floor],
    ['floor of frames of a message\'s size', s.sizedFloor],
  ]) {
    const pick = (k) => list.map((r) => r[k]);
    console.log(
      `${s.name.padEnd(6)} ${what}: ${events} frames dropped at once and one message: ${median(pick('rate')).toFixed(0)} frames/s ` +
        `(${spread(pick('rate'))}); processor time ${median(pick('cpu')).toFixed(1)} µs a frame, of the main process ${median(pick('cpuMain')).toFixed(1)} µs`,
    );
  }
  const shown = median(s.results.map((r) => (listOnly ? r.committed : r.shown)));
  console.log(
    `${s.name.padEnd(6)} ${listOnly ? 'committed' : 'shown'} events/s against the floor ${(shown / median(s.floor.map((r) => r.rate))).toFixed(2)}, ` +
      `against the floor of frames of a message's size ${(shown / median(s.sizedFloor.map((r) => r.rate))).toFixed(2)}`,
  );
}
if (subjects.length === 2) {
  const ratio = (k) => {
    const [a, b] = subjects.map((s) => median(s.results.map((r) => r[k])));
    return (a / b).toFixed(2);
  };
  console.log(`kavro/other committed events/s ${ratio('committed')}${listOnly ? '' : `, shown ${ratio('shown')}`}, processor time an event ${ratio('cpu')}`);
}
