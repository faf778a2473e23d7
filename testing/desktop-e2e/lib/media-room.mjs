// The media room server of this checkout on a free loopback port, for tests whose calls really
// carry sound: the development service is started with its address (--livekit-url).
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot, stopGroup, waitFor } from './desktop.mjs';

export async function startMediaRoom() {
  const child = spawn('npm', ['start', '--silent', '--', '--port', '0', '--quiet'], {
    cwd: path.join(repoRoot, 'testing/media-room'),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const url = await waitFor(
    () => /media-room listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output)?.[1] || child.exitCode !== null,
    { timeout: 60000, what: 'the media room' },
  );
  if (child.exitCode !== null) throw new Error(`the media room did not start:\n${output}`);
  return {
    url,
    wsUrl: url.replace(/^http/, 'ws'),
    // Ended before the next test starts one of its own on the same port (SIGKILL if it lingers).
    stop: () => stopGroup(child),
  };
}
