// The development service for desktop tests. The embedded web build points at 127.0.0.1:8790, so
// the service runs there: started by the test, or reset if one already answers.
import { spawnListening } from './desktop.mjs';

export const SERVICE_URL = 'http://127.0.0.1:8790';

// The program's environment that sends its update check to this service (which offers no update
// unless told to), so the page shows no "update check failed" toast.
export const SERVICE_UPDATER_ENV = { KAVRO_TEST_UPDATER_ENDPOINT: `${SERVICE_URL}/api/v1/pc/update.json` };

async function answers() {
  try {
    const res = await fetch(`${SERVICE_URL}/health`);
    return res.status < 500;
  } catch {
    return false;
  }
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

// Spawns a development service of this checkout on `port` (0: a free one) in a process group of
// its own; resolves once it listens, with its address and a stop that ends the whole group.
// `livekitUrl` names the media room its voice tokens send calls to.
export async function spawnDevService(port, { livekitUrl } = {}) {
  const args = ['--port', String(port), '--quiet'];
  if (livekitUrl) args.push('--livekit-url', livekitUrl);
  return spawnListening('dev-service', 'dev-service', args, 'the development service');
}

// A service that already answers is reset and used as it is (its media room included).
export async function startDevService(options = {}) {
  if (await answers()) {
    await control('reset');
    return { url: SERVICE_URL, stop: async () => {}, reused: true };
  }
  return spawnDevService(8790, options);
}
