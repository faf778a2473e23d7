// The media room server of this checkout on a free loopback port, for tests whose calls really
// carry sound: the development service is started with its address (--livekit-url).
import { spawnListening } from './desktop.mjs';

export async function startMediaRoom() {
  const room = await spawnListening('media-room', 'media-room', ['--port', '0', '--quiet'], 'the media room');
  return { ...room, wsUrl: room.url.replace(/^http/, 'ws') };
}
