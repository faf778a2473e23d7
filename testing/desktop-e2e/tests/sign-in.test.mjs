// Sign-in in the real program: the page comes from the embedded assets, a password sign-in against
// the development service succeeds, and the local database exists with its migrations applied.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { DesktopProgram, repoRoot, waitFor } from '../lib/desktop.mjs';
import { control, startDevService } from '../lib/dev-service.mjs';

const artifacts = path.join(repoRoot, 'testing/desktop-e2e/artifacts');
let service;
let program;
let page;

before(async () => {
  service = await startDevService();
  program = await DesktopProgram.start();
  page = await program.page();
  await waitFor(() => page.evaluate('location.pathname === "/login" && !!document.querySelector("#login-login")'), {
    what: 'the sign-in page',
  });
});

after(async () => {
  page?.close();
  await program?.stop();
  await service?.stop();
});

// Types into an input the way the page sees it (value setter plus an input event).
const fill = (selector, value) =>
  page.evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);

const clickButton = (text) =>
  page.evaluate(`(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === ${JSON.stringify(text)});
    b.click();
    return !!b;
  })()`);

async function screenshot(name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(path.join(artifacts, name), await page.screenshot());
}

test('the sign-in page renders from the embedded assets, in light and dark theme', async () => {
  assert.equal(await page.evaluate('document.querySelector("h1, h2")?.textContent.includes("Добро пожаловать")'), true);
  const scripts = await page.evaluate('[...document.scripts].map((s) => s.src)');
  assert.ok(scripts.some((s) => s.startsWith('app://localhost/assets/')));
  await screenshot('sign-in-light.png');

  // The preference follows the system by default: a dark system switches the page live.
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] });
  await waitFor(() => page.evaluate('document.documentElement.classList.contains("dark")'), { what: 'the dark theme' });
  await screenshot('sign-in-dark.png');
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'light' }] });
  await waitFor(() => page.evaluate('!document.documentElement.classList.contains("dark")'), { what: 'the light theme' });
});

test('a wrong password is refused and the right one signs in', async () => {
  await fill('#login-login', 'alice');
  await fill('#login-password', 'wrong-password');
  await clickButton('Войти');
  await waitFor(() => page.evaluate('document.body.innerText.includes("Неверный телефон или пароль")'), {
    what: 'the refusal',
  });

  await fill('#login-password', 'alice123');
  await clickButton('Войти');
  await waitFor(() => page.evaluate('location.pathname === "/" && !!localStorage.getItem("auth_token")'), {
    what: 'the signed-in layout',
  });
});

test('the signed-in layout shows the conversation list and the own profile', async () => {
  await waitFor(
    () =>
      page.evaluate(`(() => {
        const rows = [...document.querySelectorAll('[data-testid=conversation-row]')].map((r) => r.textContent);
        const me = document.querySelector('[data-testid=own-name]')?.textContent;
        return rows.some((t) => t.includes('Проект KAVRO')) && rows.some((t) => t.includes('Борис Петров')) && me === 'Алиса Иванова';
      })()`),
    { what: 'the conversation list and the profile card' },
  );
  await screenshot('layout-light.png');

  // The row menu, drawn over the layout, in both themes.
  await page.evaluate(`(() => {
    const row = [...document.querySelectorAll('[data-testid=conversation-row]')].find((r) => r.textContent.includes('Борис Петров'));
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 120, clientY: box.top + 30 }));
    return true;
  })()`);
  await waitFor(() => page.evaluate('!!document.querySelector("#context-menu-teleport [data-testid=conversation-menu]")'), {
    what: 'the row menu',
  });
  await screenshot('layout-menu-light.png');
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] });
  await waitFor(() => page.evaluate('document.documentElement.classList.contains("dark")'), { what: 'the dark theme' });
  await new Promise((r) => setTimeout(r, 400)); // colour transitions end
  await screenshot('layout-menu-dark.png');
  await page.evaluate('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })), true');
  await waitFor(() => page.evaluate('!document.querySelector("[data-testid=conversation-menu]")'), { what: 'the menu closed' });
  await screenshot('layout-dark.png');
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'light' }] });
});

test('the session so far is in KAVRO.log, every line with its target', async () => {
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  const file = path.join(program.home, '.local/share', identifier, 'logs', 'KAVRO.log');
  const lines = readFileSync(file, 'utf8').split('\n').filter(Boolean);
  assert.ok(lines.length > 0, `${file} has lines`);
  for (const line of lines) assert.match(line, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[\w:]+\]\[\w+\] /);
  assert.ok(lines.some((l) => /\[kavro_framework::app\]\[info\] KAVRO \S+ started/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => l.includes('[kavro_framework::window][info] window main loaded app://localhost/')), lines.join('\n'));
});

test('app.db is in the configuration folder with its six migrations', async () => {
  const identifier = await page.evaluate('window.__KAVRO__.invoke("plugin:app|identifier")');
  const file = path.join(program.home, '.config', identifier, 'app.db');
  assert.ok(existsSync(file), `${file} exists`);
  // The page applies the migrations when it first needs the cache (signing in caches the user).
  const rows = await waitFor(
    async () => {
      const r = await page.evaluate(
        'window.__KAVRO__.invoke("plugin:sql|select", {db: "sqlite:app.db", query: "SELECT version FROM _migrations ORDER BY version", values: []}).catch(() => [])',
      );
      return r.length === 6 && r;
    },
    { what: 'six applied migrations' },
  );
  assert.deepEqual(rows.map((r) => r.version), [1, 2, 3, 4, 5, 6]);
  const marker = await page.evaluate(
    'window.__KAVRO__.invoke("plugin:sql|select", {db: "sqlite:app.db", query: "SELECT * FROM _schema_meta", values: []})',
  );
  assert.ok(JSON.stringify(marker).includes('chat-cache-v1'));
});

test('a session the service ends returns to /login and the tokens are gone', async () => {
  await control('tokens/expire', { login: 'alice', refresh: true });
  await page.evaluate('location.reload(), true');
  await waitFor(() => page.evaluate('location.pathname === "/login" && !localStorage.getItem("auth_token")'), {
    what: 'the sign-in page after the session ended',
  });
  assert.equal(await page.evaluate('localStorage.getItem("auth_refresh_token")'), null);
});
