// What the tests of the program in a media room share: the room, the development service, the web
// build a Chromium peer loads, the program with fake devices, and the page helpers they drive the
// program's and the peer's pages with (both speak CDP's evaluate).
import { DesktopProgram, waitFor } from './desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from './dev-service.mjs';
import { startMediaRoom } from './media-room.mjs';
import { serveWebBuild } from './browser.mjs';

const js = (v) => JSON.stringify(v);

/** Starts the room, the service, the web build and the program; `stop` ends what started. */
export async function startRoomSession() {
  const session = {};
  session.room = await startMediaRoom();
  session.service = await startDevService({ livekitUrl: session.room.wsUrl });
  session.web = await serveWebBuild();
  session.program = await DesktopProgram.start({
    env: {
      ...SERVICE_UPDATER_ENV,
      QTWEBENGINE_CHROMIUM_FLAGS:
        '--disable-gpu --no-first-run --disable-background-networking --use-fake-device-for-media-stream',
    },
  });
  session.main = await session.program.page();
  return session;
}

/** Ends a session from `startRoomSession`, with the peer that joined it, in reverse order. */
export async function stopRoomSession(session, peer) {
  session?.main?.close();
  await peer?.stop();
  await session?.program?.stop();
  await session?.web?.close();
  await session?.service?.stop();
  await session?.room?.stop();
}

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
