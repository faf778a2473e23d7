// A second party for the desktop tests: the web build (dist/, which talks to the development
// service at 127.0.0.1:8790 like the program does) served on a free loopback port, and Debian's
// Chromium, headless with fake camera and microphone, driven over its DevTools port.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { CdpSession, listTargets } from './cdp.mjs';
import { freePort, repoRoot, waitFor } from './desktop.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
  '.webp': 'image/webp',
  '.wasm': 'application/wasm',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.woff2': 'font/woff2',
};

// Serves `dir` as the application's host would: files as they are, any other path the entry page.
export async function serveWebBuild(dir = path.join(repoRoot, 'dist')) {
  if (!existsSync(path.join(dir, 'index.html'))) throw new Error(`${dir} has no web build (scripts/build-web.sh)`);
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.normalize(path.join(dir, pathname));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.setHeader('content-type', TYPES[path.extname(file)] || 'application/octet-stream');
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export class Browser {
  // `url`: the first page. The fake devices answer in place of a camera and a sound card, and the
  // permission prompt is answered yes. `extraArgs` go on the command line too.
  static async start(url, extraArgs = []) {
    const port = await freePort();
    const profile = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-chromium-'));
    const child = spawn(
      '/usr/bin/chromium',
      [
        '--headless=new',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        '--autoplay-policy=no-user-gesture-required',
        '--window-size=1200,750',
        `--user-data-dir=${profile}`,
        `--remote-debugging-port=${port}`,
        ...extraArgs,
        url,
      ],
      // A group of its own: the browser's helper processes end with it.
      { stdio: ['ignore', 'ignore', 'pipe'], detached: true },
    );
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const target = await waitFor(
      async () => (await listTargets(port)).find((t) => t.type === 'page' && t.url.startsWith(url)),
      { timeout: 30000, what: `chromium at ${url}` },
    ).catch((err) => {
      err.message += `\n${stderr.slice(-2000)}`;
      throw err;
    });
    const page = await CdpSession.connect(target.webSocketDebuggerUrl);
    return Object.assign(new Browser(), { child, profile, page });
  }

  async stop() {
    this.page?.close();
    if (this.child.exitCode === null) {
      const exited = new Promise((r) => this.child.once('exit', r));
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await exited;
    }
    rmSync(this.profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}
