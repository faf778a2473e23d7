// A conversation in the real program: alice signs in, opens her chat with bob from the embedded
// assets, writes to him, gets a desktop notification of messages in another chat (a recording
// notification service on a private session bus) whose click opens that chat, and saves the file
// bob sends through the message menu, the native save dialog and the native download, with the
// page's toast following it to the end; 10,000 messages arriving together raise a handful of
// notifications.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { control, SERVICE_UPDATER_ENV, SERVICE_URL, startDevService } from '../lib/dev-service.mjs';
import { startNotificationService } from '../lib/notifications.mjs';

const artifacts = path.join(repoRoot, 'testing/desktop-e2e/artifacts');
const FILE_NAME = 'Отчёт за квартал.pdf';
// A patterned body, so that a file cut short or shifted does not compare equal.
const BODY = Buffer.alloc(2 * 1024 * 1024 + 333);
for (let i = 0; i < BODY.length; i++) BODY[i] = (i * 131 + (i >> 12)) & 0xff;

let service;
let notifications;
let program;
let page;
let folder;

before(async () => {
  folder = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-chat-'));
  service = await startDevService();
  notifications = await startNotificationService();
  program = await DesktopProgram.start({
    env: { ...SERVICE_UPDATER_ENV, DBUS_SESSION_BUS_ADDRESS: notifications.address },
  });
  page = await program.page();
  await waitFor(() => page.evaluate('!!document.querySelector("#login-login")'), { what: 'the sign-in page' });
});

after(async () => {
  page?.close();
  await program?.stop();
  await notifications?.stop();
  await service?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const js = (v) => JSON.stringify(v);

// Types into a field the way the page sees it (the value setter, then an input event).
const fill = (selector, value) =>
  page.evaluate(`(() => {
    const el = document.querySelector(${js(selector)});
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${js(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);

const click = (selector) =>
  page.evaluate(`(() => { const el = document.querySelector(${js(selector)}); el.click(); return true; })()`);

// The thread's message whose text is exactly `text`, as a selector-free expression.
const messageWith = (text) =>
  `[...document.querySelectorAll('[id^="msg-"]')].find((m) => m.querySelector('[data-testid=message-text]')?.textContent.trim() === ${js(text)})`;

async function screenshot(name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(path.join(artifacts, name), await page.screenshot());
}

async function theme(value) {
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value }] });
  await waitFor(() => page.evaluate(`document.documentElement.classList.contains("dark") === ${value === 'dark'}`), {
    what: `the ${value} theme`,
  });
  await new Promise((r) => setTimeout(r, 400)); // colour transitions end
}

// Bob uploads a file as the program would and sends it to conversation 1 with a caption.
async function bobSendsFile(caption) {
  const { access_token: token } = await control('login', { login: 'bob' });
  const form = new FormData();
  form.append('file', new Blob([BODY], { type: 'application/pdf' }), FILE_NAME);
  const res = await fetch(`${SERVICE_URL}/api/v1/media/upload`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}` },
    body: form,
  });
  assert.equal(res.status, 200, await res.clone().text());
  const { media_id } = await res.json();
  await control('messages', {
    conversation_id: 1,
    login: 'bob',
    body: caption,
    attachments: [{ media_id, type: 'file', file_name: FILE_NAME, mime_type: 'application/pdf' }],
  });
}

test('alice opens her chat with bob and writes to him', async () => {
  await fill('#login-login', 'alice');
  await fill('#login-password', 'alice123');
  await page.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Войти').click(), true`);
  await waitFor(
    () =>
      page.evaluate(`[...document.querySelectorAll('[data-testid=conversation-row]')].some((r) => r.textContent.includes('Борис Петров'))`),
    { what: 'the conversation list' },
  );
  assert.ok((await page.evaluate('[...document.scripts].map((s) => s.src)')).some((s) => s.startsWith('app://localhost/assets/')));

  await page.evaluate(
    `[...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes('Борис Петров')).click(), true`,
  );
  await waitFor(() => page.evaluate(`location.pathname === '/chat/1' && !!${messageWith('Привет! Как дела?')}`), {
    what: 'the thread of conversation 1',
  });
  assert.equal(await page.evaluate('document.querySelector("[data-testid=chat-header-name] div").textContent.trim()'), 'Борис Петров');
  // The newest page of the history, the newest message at the bottom: its 50 messages, drawn as
  // they come (so waited for), and not one more.
  const drawn = 'document.querySelectorAll(\'[id^="msg-"]\').length';
  await waitFor(() => page.evaluate(`${drawn} >= 50`), { what: 'the newest page of the history' });
  assert.equal(await page.evaluate(drawn), 50);

  await fill('[data-testid=composer-input]', 'Привет из настольной программы');
  await click('[data-testid=composer-send]');
  await waitFor(
    () => page.evaluate(`${messageWith('Привет из настольной программы')}?.querySelector('[data-testid=status]')?.dataset.status === 'sent'`),
    { what: 'the sent message acknowledged' },
  );
  assert.equal(await page.evaluate('document.querySelector("[data-testid=composer-input]").value'), '');
  await screenshot('chat-light.png');
  await theme('dark');
  await screenshot('chat-dark.png');
  await theme('light');
});

test('messages in another chat become one desktop notification of their lines; its click opens that chat', async () => {
  await control('messages', { conversation_id: 2, login: 'bob', body: 'всем привет' });
  await control('messages', { conversation_id: 2, login: 'carol', body: 'и вам' });
  const [shown] = await waitFor(() => notifications.shown().length > 0 && notifications.shown(), {
    what: 'the desktop notification',
  });
  assert.deepEqual(
    { app: shown.app, title: shown.title, body: shown.body, actions: shown.actions },
    { app: 'KAVRO', title: 'Проект KAVRO', body: 'всем привет\nи вам', actions: ['default', 'Открыть'] },
  );
  await new Promise((r) => setTimeout(r, 900)); // a second batch would be out by now
  assert.equal(notifications.shown().length, 1, 'one notification for the burst');
  assert.equal(await page.evaluate('location.pathname'), '/chat/1');

  notifications.click(shown.id);
  await waitFor(() => page.evaluate(`location.pathname === '/chat/2'`), { what: 'the chat of the notification' });
  assert.equal((await program.state()).windows[0].visible, true);
  // back to bob's chat for the tests after this one
  await page.evaluate(
    `[...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes('Борис Петров')).click(), true`,
  );
  await waitFor(() => page.evaluate(`location.pathname === '/chat/1'`), { what: "bob's chat again" });
});

test('a dialog of the kit opens centred in the window, with its switches and icons transformed', async () => {
  await click('[data-testid=add-friends]');
  await waitFor(() => page.evaluate('!!document.querySelector("[data-slot=dialog-content]")'), { what: 'the add-friends dialog' });
  // past the zoom-in
  await new Promise((r) => setTimeout(r, 400));
  const geometry = await page.evaluate(`(() => {
    const r = document.querySelector('[data-slot=dialog-content]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: innerWidth, h: innerHeight };
  })()`);
  assert.ok(Math.abs(geometry.x - geometry.w / 2) <= 2, `centre x ${geometry.x} of ${geometry.w}`);
  assert.ok(Math.abs(geometry.y - geometry.h / 2) <= 2, `centre y ${geometry.y} of ${geometry.h}`);
  await screenshot('dialog-light.png');
  for (const type of ['keyDown', 'keyUp']) {
    await page.send('Input.dispatchKeyEvent', { type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  }
  await waitFor(() => page.evaluate('!document.querySelector("[data-slot=dialog-content]")'), { what: 'the dialog closed' });
});

test('a file bob sends is saved through the message menu to the picked path, with its toast', async () => {
  await page.evaluate(`(() => {
    // Every toast text the page shows on the way: the progress one may be brief on loopback.
    window.__toasts = new Set();
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('[data-sonner-toast]')) window.__toasts.add(t.textContent.trim());
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  })()`);
  await bobSendsFile('Вот отчёт');
  await waitFor(() => page.evaluate(`!!${messageWith('Вот отчёт')}?.querySelector('[data-testid=attachment-name]')`), {
    what: "bob's file in the thread",
  });

  // Right click on the message's text: the message menu, with its save item.
  await page.evaluate(`(() => {
    const text = ${messageWith('Вот отчёт')}.querySelector('[data-testid=message-text]');
    const box = text.getBoundingClientRect();
    text.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 5 }));
    return true;
  })()`);
  await waitFor(() => page.evaluate('!!document.querySelector("[data-testid=message-context-menu]")'), { what: 'the message menu' });
  const items = await page.evaluate(
    '[...document.querySelectorAll("[data-testid=message-context-menu] [role=menuitem]")].map((b) => b.textContent.trim())',
  );
  // Bob's message: nothing to edit or delete.
  assert.deepEqual(items, ['Копировать сообщение', 'Сохранить', 'Ответить', 'Переслать']);
  assert.equal(await page.evaluate('document.querySelectorAll("[data-testid=menu-reactions] button").length'), 12);
  await screenshot('message-menu-light.png');
  await theme('dark');
  await screenshot('message-menu-dark.png');
  await theme('light');

  const picked = path.join(folder, 'сохранённый отчёт.pdf');
  await click('[data-testid=message-context-menu] [data-item=save]');
  await waitFor(async () => (await program.state()).fileDialogs?.includes('Сохранить файл'), { what: 'the save dialog' });
  assert.equal(await page.evaluate('!!document.querySelector("[data-testid=message-context-menu]")'), false);
  program.hook(`file-dialog ${picked}`);

  await waitFor(() => page.evaluate(`[...window.__toasts].some((t) => t.includes(${js(`Сохранено: ${FILE_NAME}`)}))`), {
    what: 'the success toast',
  });
  const toasts = await page.evaluate('[...window.__toasts]');
  assert.ok(toasts.some((t) => t.startsWith(`Скачивание ${FILE_NAME}…`)), toasts.join('\n'));
  assert.ok(!toasts.some((t) => t.startsWith('Не удалось сохранить')), toasts.join('\n'));
  const success = await page.evaluate(
    `[...document.querySelectorAll('[data-sonner-toast] button')].map((b) => b.textContent.trim())`,
  );
  assert.deepEqual(success.filter((t) => t === 'Открыть' || t === 'Открыть папку').sort(), ['Открыть', 'Открыть папку']);
  await new Promise((r) => setTimeout(r, 500)); // the toast has slid in
  await screenshot('save-toast-light.png');

  assert.ok(existsSync(picked));
  assert.ok(readFileSync(picked).equals(BODY), 'the saved file is the one bob sent');
  assert.deepEqual(readdirSync(folder), ['сохранённый отчёт.pdf'], 'nothing else was written');
});

test('alice opens a community, writes in a channel and sees bob answer live', async () => {
  await page.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Сообщества').click(), true`);
  const communityRow = `document.querySelector('[data-testid=community-row][aria-label="KAVRO Community"]')`;
  await waitFor(() => page.evaluate(`!!${communityRow}`), { what: 'the community list' });
  await page.evaluate(`${communityRow}.click(), true`);
  const channelRow = (name) =>
    `[...document.querySelectorAll('[data-testid=channel-row]')].find((r) => r.textContent.trim() === ${js(name)})`;
  await waitFor(() => page.evaluate(`!!${channelRow('общий')}`), { what: 'the channel list' });
  await page.evaluate(`${channelRow('общий')}.click(), true`);
  await waitFor(() => page.evaluate(`!!${messageWith('Добро пожаловать в сообщество!')}`), { what: 'the channel thread' });
  assert.match(await page.evaluate('location.pathname'), /^\/c\/1\/channel\/1$/);

  await waitFor(() => page.evaluate('!document.querySelector("[data-testid=composer-input]").disabled'), { what: 'the composer' });
  await fill('[data-testid=composer-input]', 'Пишу в канал из программы');
  await click('[data-testid=composer-send]');
  await waitFor(
    () => page.evaluate(`${messageWith('Пишу в канал из программы')}?.querySelector('[data-testid=status]')?.dataset.status === 'sent'`),
    { what: 'the channel message acknowledged' },
  );
  // Conversation 4 is the channel's chat.
  await control('messages', { conversation_id: 4, login: 'bob', body: 'Боб отвечает в канале' });
  await waitFor(() => page.evaluate(`!!${messageWith('Боб отвечает в канале')}`), { what: "bob's message, live" });
  await screenshot('community-channel-light.png');
});

test('10,000 messages arriving together raise a handful of desktop notifications, the rest counted', async () => {
  // Bob writes in the group and in alice's chat with carol, neither of them open.
  const sent = await control('messages', { conversation_id: 2, login: 'bob', body: 'Начало' });
  const before = await waitFor(
    () => notifications.shown().find((n) => n.body.split('\n').includes('Начало')) && notifications.shown().length,
    { what: 'the first message notified' },
  );
  await new Promise((r) => setTimeout(r, 1000)); // a pause: what follows is a burst of its own
  const first = 1_000_000;
  const count = 10_000;
  const data = { ...sent.data, id: '@N@', conversation_id: '@PICK@', body: 'Сообщение @N@', is_read: false };
  const template = js({ event: 'chat.message.created', data }).replace('"@N@"', '{n}').replace('"@PICK@"', '{pick}').replace('@N@', '{n}');
  const startedAt = Date.now();
  await control('ws/push', { login: 'alice', template, count, first, pick: [2, 3] });
  const cached = `window.__KAVRO__.invoke('plugin:sql|select', { db: 'sqlite:app.db', query: 'SELECT COUNT(*) AS n FROM messages WHERE id BETWEEN ? AND ?', values: [${first}, ${first + count - 1}] }).then((r) => r[0].n)`;
  await waitFor(async () => (await page.evaluate(cached)) === count, { timeout: 180000, interval: 500, what: 'every message taken in' });
  // Every message is a line of a notification or counted in a last line, once.
  const burst = () => notifications.shown().slice(before);
  const accounted = () =>
    burst().reduce((sum, n) => sum + n.body.split('\n').reduce((s, line) => s + (Number(/^и ещё (\d+) /.exec(line)?.[1]) || 1), 0), 0);
  await waitFor(() => accounted() >= count, { timeout: 60000, what: 'every message notified or counted' });
  const elapsed = Date.now() - startedAt;
  // Nothing more follows (a summary comes at most every five seconds).
  await new Promise((r) => setTimeout(r, 6000));
  assert.equal(accounted(), count);
  const shown = burst();
  console.log(`10,000 messages in ${elapsed} ms: ${shown.length} notifications`);
  // Three batches as ever, then at most one notification a chat for each summary (one when the
  // burst pauses, and one every five seconds while it lasts).
  assert.ok(shown.length <= 3 + 2 * (Math.ceil(elapsed / 5000) + 1), `${shown.length} notifications in ${elapsed} ms`);
  for (const n of shown) assert.ok(n.body.split('\n').length <= 5, n.body);
});
