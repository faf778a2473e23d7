// A subscriber of the media room in Debian's Chromium: a bare page around the room client the web
// application uses (livekit-client, bundled from the media room's own packages), which joins a
// room and looks at a remote screen share: how many frames it shows, and the frame counter a
// painted window carries (counterwin: COUNTER_BITS blocks across the top, white for 1, and the
// same bits inverted in the row below as a check).
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { Browser } from './browser.mjs';
import { repoRoot, waitFor } from './desktop.mjs';

export const COUNTER_BITS = 16;

const PAGE = `
import { Room, Track } from 'livekit-client';
const BITS = ${COUNTER_BITS};
let room = null;
const screenOf = (identity) => {
  const p = room?.remoteParticipants.get(identity);
  for (const pub of p?.trackPublications.values() ?? []) {
    if (pub.source === Track.Source.ScreenShare && pub.track && pub.isSubscribed) return pub.track;
  }
  return null;
};
// The remote share in a video element of its own size (none of the room's size adaptation).
function shown(identity) {
  const track = screenOf(identity);
  if (!track) return null;
  const el = document.createElement('video');
  el.muted = true;
  el.autoplay = true;
  el.style.cssText = 'position:fixed;left:0;top:0;width:640px;height:360px';
  document.body.appendChild(el);
  track.attach(el);
  return { el, done: () => { track.detach(el); el.remove(); } };
}
window.subscriber = {
  async join(url, token) {
    room = new Room({ adaptiveStream: false, dynacast: false });
    await room.connect(url, token);
    return room.localParticipant.identity;
  },
  hasScreen: (identity) => screenOf(identity) !== null,
  // Frames of the share presented within ms, and the size they came in.
  async frames(identity, ms) {
    const v = shown(identity);
    if (!v) return { frames: -1, width: 0, height: 0 };
    let n = 0;
    const step = () => { n++; v.el.requestVideoFrameCallback(step); };
    v.el.requestVideoFrameCallback(step);
    await new Promise((r) => setTimeout(r, ms));
    const out = { frames: n, width: v.el.videoWidth, height: v.el.videoHeight };
    v.done();
    return out;
  },
  // The painted counter of frames presented within ms, with the wall-clock time (ms) each was
  // handed to the compositor (null where the check row does not match), and how many frames were
  // presented in all. A read-back converts the whole picture, which at 1080p slows the page's own
  // presentation, so frames are read at most every readEveryMs.
  async counters(identity, ms, readEveryMs) {
    const v = shown(identity);
    if (!v) return null;
    const canvas = document.createElement('canvas');
    canvas.width = BITS * 4;
    canvas.height = 8;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const seen = [];
    let presented = 0;
    let lastRead = -Infinity;
    const step = (_now, meta) => {
      presented++;
      const w = v.el.videoWidth, h = v.el.videoHeight;
      if (w > 0 && h > 0 && meta.presentationTime - lastRead >= readEveryMs) {
        lastRead = meta.presentationTime;
        // The two rows of blocks are the top 2/9 of the picture (240 of 1080 rows).
        g.drawImage(v.el, 0, 0, w, (h * 240) / 1080, 0, 0, canvas.width, canvas.height);
        const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
        const bit = (i, row) => px[((row * 4 + 2) * canvas.width + i * 4 + 2) * 4 + 1] > 127;
        let value = 0, ok = true;
        for (let i = 0; i < BITS; i++) {
          const b = bit(i, 0);
          if (b === bit(i, 1)) ok = false;
          value = value * 2 + (b ? 1 : 0);
        }
        seen.push({ value: ok ? value : null, at: performance.timeOrigin + meta.presentationTime });
      }
      v.el.requestVideoFrameCallback(step);
    };
    v.el.requestVideoFrameCallback(step);
    await new Promise((r) => setTimeout(r, ms));
    v.done();
    return { seen, presented };
  },
  // The receiver's own count of the share's frames so far: what arrived, was decoded, was dropped.
  async received(identity) {
    const report = await screenOf(identity)?.getRTCStatsReport();
    let out = null;
    report?.forEach((v) => {
      if (v.type === 'inbound-rtp') out = { received: v.framesReceived ?? 0, decoded: v.framesDecoded ?? 0, dropped: v.framesDropped ?? 0 };
    });
    return out;
  },
  leave: () => room?.disconnect(),
};
`;

async function bundle() {
  const require = createRequire(path.join(repoRoot, 'testing/media-room/package.json'));
  const { build } = require('esbuild');
  const out = await build({
    stdin: { contents: PAGE, resolveDir: path.join(repoRoot, 'testing/media-room'), loader: 'js' },
    bundle: true,
    write: false,
    format: 'esm',
    target: 'chrome102',
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

export class RoomSubscriber {
  static async start() {
    const js = await bundle();
    const server = http.createServer((req, res) => {
      if (req.url === '/main.js') {
        res.writeHead(200, { 'content-type': 'text/javascript' });
        res.end(js);
      } else {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end('<!doctype html><meta charset="utf-8"><title>subscriber</title><script type="module" src="/main.js"></script>');
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/`;
    // Loopback candidates too: in a network namespace of its own loopback is all there is.
    const browser = await Browser.start(url, ['--allow-loopback-in-peer-connection']);
    await waitFor(() => browser.page.evaluate('!!window.subscriber'), { what: 'the subscriber page' });
    return Object.assign(new RoomSubscriber(), { server, browser });
  }

  call(method, ...args) {
    const call = `window.subscriber.${method}(...${JSON.stringify(args)})`;
    return this.browser.page.settle(`Promise.resolve().then(() => ${call}).catch((e) => { throw String(e?.message ?? e); })`);
  }

  async join(url, token) {
    const r = await this.call('join', url, token);
    if (!r.ok) throw new Error(`the subscriber did not join: ${JSON.stringify(r.value)}`);
    return r.value;
  }

  async waitForScreen(identity, timeout = 20000) {
    await waitFor(async () => (await this.call('hasScreen', identity)).value === true, { timeout, what: `${identity}'s screen at the subscriber` });
  }

  async frames(identity, ms = 2000) {
    return (await this.call('frames', identity, ms)).value;
  }

  async counters(identity, ms, readEveryMs = 0) {
    return (await this.call('counters', identity, ms, readEveryMs)).value;
  }

  async received(identity) {
    return (await this.call('received', identity)).value;
  }

  async stop() {
    await this.call('leave').catch(() => undefined);
    await this.browser.stop();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
