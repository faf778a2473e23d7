// The media room server of this checkout on a free loopback port, for tests whose calls really
// carry sound: the development service is started with its address (--livekit-url). `extraArgs`
// are the server's own flags (--subscriber-primary, say).
import { createHmac } from 'node:crypto';
import { spawnListening } from './desktop.mjs';
import { SERVICE_URL } from './dev-service.mjs';

// The room tells the tests' service (which listens at SERVICE_URL) who leaves it.
export async function startMediaRoom(extraArgs = []) {
  const args = ['--port', '0', '--quiet', '--webhook-url', `${SERVICE_URL}/__control/media-room/webhook`, ...extraArgs];
  const room = await spawnListening('media-room', 'media-room', args, 'the media room');
  return { ...room, wsUrl: room.url.replace(/^http/, 'ws') };
}

// A token of the media room's development pair for one identity in one room, valid `ttlS` seconds.
export function roomToken(identity, roomName, ttlS = 600) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const head = part({ alg: 'HS256', typ: 'JWT' });
  const body = part({
    iss: 'kavro-dev',
    sub: identity,
    nbf: now - 5,
    exp: now + ttlS,
    video: { room: roomName, roomJoin: true, canPublish: true, canSubscribe: true },
  });
  const sig = createHmac('sha256', 'kavro-dev-media-room-secret').update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}
