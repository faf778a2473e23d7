// The program as a user meets it around its window: no browser menu on a right click (edit actions
// in text fields), one copy per profile, and a start without any session bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DesktopProgram, programPath, waitFor } from '../lib/desktop.mjs';

// The engine's browser items, in English and as Qt's Russian translation names them.
const browserItems = ['Back', 'Forward', 'Reload', 'Save page', 'View page source', 'Назад', 'Вперёд', 'Перезагрузить', 'Сохранить страницу'];

async function rightClick(page, selector) {
  const { x, y } = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + Math.min(20, r.width / 2), y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'right', buttons: 2, clickCount: 1 });
  }
}

test('a right click shows no browser menu; a text field offers its edit actions', async () => {
  const program = await DesktopProgram.start();
  try {
    const page = await program.page();
    await waitFor(() => page.evaluate('!!document.querySelector("input")'), { what: 'a text field' });
    const menus = async () => (await program.state()).menus;

    await rightClick(page, 'body');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await menus(), [], 'no menu over the page itself');

    await rightClick(page, 'input');
    const [menu] = await waitFor(async () => {
      const m = await menus();
      return m.length > 0 && m;
    }, { what: 'the edit menu' });
    // Qt's own texts speak the interface's language.
    for (const item of ['Вырезать', 'Копировать', 'Вставить']) assert.ok(menu.some((text) => text.includes(item)), `${item} in ${menu}`);
    for (const item of browserItems) assert.ok(!menu.some((text) => text.includes(item)), `${item} not in ${menu}`);
    program.hook('dismiss-menus');
    await waitFor(async () => (await menus()).length === 0, { what: 'the menu to close' });
    page.close();
  } finally {
    await program.stop();
  }
});

test('a second start on the same profile shows the running copy and ends', async () => {
  const program = await DesktopProgram.start();
  try {
    program.hook('minimize main');
    await waitFor(async () => (await program.state()).windows[0].minimized === true, { what: 'the window to minimise' });

    const second = spawn(programPath(), ['--disable-gpu'], { env: program.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    second.stderr.on('data', (d) => (stderr += d));
    const code = await new Promise((resolve) => second.once('exit', resolve));
    assert.equal(code, 0, stderr);
    assert.match(stderr, /already running on this profile; showed its window/);
    await waitFor(async () => (await program.state()).windows[0].minimized === false, { what: 'the running copy to show' });
    assert.equal(program.child.exitCode, null, 'the running copy goes on');
  } finally {
    await program.stop();
  }
});

test('another profile runs its own copy beside the first', async () => {
  const first = await DesktopProgram.start();
  try {
    const second = await DesktopProgram.start();
    try {
      assert.equal((await second.state()).windows.length, 1);
      assert.equal(first.child.exitCode, null);
    } finally {
      await second.stop();
    }
  } finally {
    await first.stop();
  }
});

test('starts whatever the session bus: none set, one that refuses, one that never answers, a real one', async () => {
  const silent = net.createServer(() => {}); // accepts and never speaks
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavro-bus-'));
  const silentPath = path.join(dir, 'silent');
  await new Promise((r) => silent.listen(silentPath, r));
  const busPath = path.join(dir, 'bus');
  const bus = spawn('dbus-daemon', ['--session', `--address=unix:path=${busPath}`, '--nofork'], { stdio: 'ignore' });
  bus.on('error', () => {}); // no daemon on this machine: that case is left out
  await waitFor(() => existsSync(busPath) || bus.exitCode !== null || bus.killed, { timeout: 5000, what: 'the bus' }).catch(() => {});
  const addresses = [undefined, `unix:path=${path.join(dir, 'missing')}`, `unix:path=${silentPath}`];
  if (existsSync(busPath)) addresses.push(`unix:path=${busPath}`);
  try {
    for (const address of addresses) {
      const program = await DesktopProgram.start({ env: { DBUS_SESSION_BUS_ADDRESS: address } });
      try {
        const page = await program.page();
        assert.equal(await page.evaluate('window.__KAVRO__.windowLabel'), 'main', `bus ${address}`);
        page.close();
      } finally {
        await program.stop();
      }
    }
  } finally {
    bus.kill();
    silent.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
