// Second and later document loads in the real program: the web view once hung on the first
// reload (its cached stylesheet held cascade layers). Twenty loads in a row, reloads and document
// navigations to another application path alternating, each ending with a page that answers input.
// The updater meanwhile asks a development service, whose manifest offers nothing: no error toast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopProgram, waitFor } from '../lib/desktop.mjs';
import { spawnDevService, startDevService } from '../lib/dev-service.mjs';

const LOADS = 20;
let service;
let updates;
let program;
let page;

before(async () => {
  service = await startDevService();
  // A second service on a free port, for the update manifest only.
  updates = await spawnDevService(0);
  program = await DesktopProgram.start({
    env: { KAVRO_TEST_UPDATER_ENDPOINT: `${updates.url}/api/v1/pc/update.json` },
  });
  page = await program.page();
});

after(async () => {
  page?.close();
  await program?.stop();
  await service?.stop();
  await updates?.stop();
});

const fill = (selector, value) => `(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(el, ${JSON.stringify(value)});
  el.dispatchEvent(new Event('input', { bubbles: true }));
})()`;

// The page answers input: filling the form changes what Vue renders.
const interactive = {
  '/login': `(async () => {
    if (!document.querySelector('#login-login')) return false;
    ${fill('#login-login', 'alice')}; ${fill('#login-password', 'alice123')};
    await new Promise((r) => setTimeout(r, 50));
    return !document.querySelector('form button[type=submit]').disabled;
  })()`,
  '/register': `(async () => {
    if (!document.querySelector('#register-password')) return false;
    ${fill('#register-password', 'secret1')}; ${fill('#register-confirm-password', 'secret2')};
    await new Promise((r) => setTimeout(r, 50));
    return document.body.textContent.includes('Пароли не совпадают');
  })()`,
};

test('twenty document loads in a row each end with an interactive page', async () => {
  await waitFor(() => page.evaluate('location.pathname === "/login"'), { what: 'the sign-in page' });
  await waitFor(() => page.evaluate(interactive['/login']), { what: 'the first load to answer input' });
  let at = '/login';
  for (let i = 1; i <= LOADS; i++) {
    const reload = i % 2 === 1;
    const target = reload ? at : at === '/login' ? '/register' : '/login';
    await page.evaluate('window.__kavroOldDocument = true');
    // Started from a timer so that the evaluation answers before the document goes.
    const go = reload ? 'location.reload()' : `location.assign(${JSON.stringify(target)})`;
    await page.evaluate(`setTimeout(() => ${go}, 0), true`);
    const what = `load ${i} (${reload ? 'reload' : 'navigation'} to ${target})`;
    await waitFor(
      () => page.evaluate(`!window.__kavroOldDocument && document.readyState === 'complete' && location.pathname === ${JSON.stringify(target)}`),
      { timeout: 20000, what },
    );
    await waitFor(() => page.evaluate(interactive[target]), { timeout: 20000, what: `${what} to answer input` });
    at = target;
  }
});

test('the updater read the development manifest as "up to date"', async () => {
  const res = await fetch(`${updates.url}/__control/requests?method=GET&path=/api/v1/pc/update.json`);
  assert.ok((await res.json()).count >= 1, 'the updater asked the development service');
  assert.equal(await page.evaluate('document.body.textContent.includes("Не удалось проверить наличие обновлений")'), false);
});
