// The floor of dispatch.mjs with KAVRO_DISPATCH_IN_PAGE=1: the same way of handing frames over (a
// message port, a task and a MessageEvent each) to a listener that does nothing, or only parses
// the frame, in the running program. No dispatch can go faster than this in that benchmark.
//   node bench/desktop/page-port-floor.mjs [rounds] [frames]   (default 3 rounds of 10,000)
//   KAVRO_DESKTOP_BIN: the program (default: the release build)
// Run it in a network namespace of its own: the service listens on 127.0.0.1:8790.
import { DesktopProgram } from '../../testing/desktop-e2e/lib/desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from '../../testing/desktop-e2e/lib/dev-service.mjs';

const rounds = Number(process.argv[2] || 3);
const count = Number(process.argv[3] || 10000);
// A frame of the size and shape of a new message's.
const frame = JSON.stringify({
  event: 'chat.message.created',
  data: {
    id: 50_000_000,
    conversation_id: 2,
    sender_id: 'user-bob',
    user_id: 'user-bob',
    user: { id: 'user-bob', name: 'Боб' },
    type: 'text',
    body: 'Сообщение 50000000',
    attachments: [],
    reactions: [],
    reply_to: null,
    is_edited: false,
    is_read: false,
    has_media: false,
    mime_type: '',
    created_at: '2026-01-01T10:00:00.000Z',
    updated_at: '2026-01-01T10:00:00.000Z',
  },
});

const run = (parse) => `new Promise((resolve) => {
  const frames = [];
  for (let i = 0; i < ${count}; i++) frames.push(${JSON.stringify(frame)}.replace('50000000', String(i)));
  const sink = { onmessage: ${parse ? '(e) => JSON.parse(e.data)' : '() => undefined'} };
  const channel = new MessageChannel();
  let n = 0;
  const t0 = performance.now();
  channel.port1.onmessage = (e) => {
    sink.onmessage(new MessageEvent('message', { data: e.data }));
    if (++n === ${count}) resolve((${count} * 1000) / (performance.now() - t0));
  };
  for (const f of frames) channel.port2.postMessage(f);
})`;

const service = await startDevService();
const program = await DesktopProgram.start({ ...(process.env.KAVRO_DESKTOP_BIN ? { bin: process.env.KAVRO_DESKTOP_BIN } : {}), env: SERVICE_UPDATER_ENV });
const rates = { empty: [], parse: [] };
try {
  const page = await program.page();
  for (let i = 0; i < rounds; i++) {
    rates.empty.push(await page.evaluate(run(false)));
    rates.parse.push(await page.evaluate(run(true)));
  }
} finally {
  await program.stop();
  await service.stop();
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
for (const [k, v] of Object.entries(rates)) {
  console.log(`${count} frames through a message port to a listener that ${k === 'empty' ? 'does nothing' : 'parses them'}: ${median(v).toFixed(0)} frames/s (min ${Math.min(...v).toFixed(0)}, max ${Math.max(...v).toFixed(0)})`);
}
