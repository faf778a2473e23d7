// The development service for desktop tests. The embedded web build (and the web build the second
// party's browser loads) carries the service's address, 127.0.0.1:8790, so the service of a test
// listens exactly there: another port would need another web build. A service that already answers
// there belongs to somebody else (a developer's scripts/run.sh): the tests never reset or use it,
// they stop at once and say so.
import net from 'node:net';
import { spawnListening } from './desktop.mjs';

export const SERVICE_PORT = 8790;
export const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`;

// The program's environment that sends its update check to this service (which offers no update
// unless told to), so the page shows no "update check failed" toast.
export const SERVICE_UPDATER_ENV = { KAVRO_TEST_UPDATER_ENDPOINT: `${SERVICE_URL}/api/v1/pc/update.json` };

// Whether anything accepts connections on the port, whatever it speaks.
export function portTaken(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export async function control(action, body = {}) {
  const res = await fetch(`${SERVICE_URL}/__control/${action}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`control ${action}: ${res.status}`);
  return res.json().catch(() => null);
}

// A request to the service's API as the holder of `token`; the answer's JSON (null when empty).
export async function serviceApi(method, path, token, body) {
  const res = await fetch(SERVICE_URL + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json().catch(() => null);
}

// Spawns a development service of this checkout on `port` (0: a free one) in a process group of
// its own; resolves once it listens, with its address and a stop that ends the whole group.
// `livekitUrl` names the media room its voice tokens send calls to.
export async function spawnDevService(port, { livekitUrl } = {}) {
  const args = ['--port', String(port), '--quiet'];
  if (livekitUrl) args.push('--livekit-url', livekitUrl);
  return spawnListening('dev-service', 'dev-service', args, 'the development service');
}

// The tests' own service on 127.0.0.1:8790; fails at once when the port is taken.
export async function startDevService(options = {}) {
  if (await portTaken(SERVICE_PORT)) {
    throw new Error(
      `port ${SERVICE_PORT} is taken (a development service of scripts/run.sh?): the desktop tests start ` +
        `their own service there and leave another one alone; end it, or run the tests in a network ` +
        `namespace of their own (ip netns exec <name> ...)`,
    );
  }
  return spawnDevService(SERVICE_PORT, options);
}
