// What the tests of the program in a media room share: the room, the development service, the web
// build a Chromium peer loads and the program with fake devices. Their pages are driven with the
// helpers of page-actions.mjs.
import { DesktopProgram } from './desktop.mjs';
import { SERVICE_UPDATER_ENV, startDevService } from './dev-service.mjs';
import { startMediaRoom } from './media-room.mjs';
import { serveWebBuild } from './browser.mjs';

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
