// Page actions the desktop tests and benchmarks drive a page with, through CDP's evaluate (the
// program's page and a Chromium peer's alike).
import { waitFor } from './desktop.mjs';

const js = (v) => JSON.stringify(v);

export const exists = (page, selector) => page.evaluate(`!!document.querySelector(${js(selector)})`);

export const click = (page, selector) =>
  page.evaluate(`(() => { const el = document.querySelector(${js(selector)}); if (!el) return false; el.click(); return true; })()`);

export const fill = (page, selector, value) =>
  page.evaluate(`(() => {
    const el = document.querySelector(${js(selector)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${js(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);

export async function signIn(page, login, password) {
  await waitFor(() => exists(page, '#login-login'), { what: `the sign-in page for ${login}` });
  await fill(page, '#login-login', login);
  await fill(page, '#login-password', password);
  await page.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Войти').click(), true`);
  await waitFor(() => exists(page, '[data-testid=conversation-row]'), { what: `${login}'s conversation list` });
}
