// The media room server of this checkout on a free loopback port, for tests whose calls really
// carry sound: the development service is started with its address (--livekit-url). `extraArgs`
// are the server's own flags (--subscriber-primary, say).
import { spawnListening } from './desktop.mjs';

export async function startMediaRoom(extraArgs = []) {
  const room = await spawnListening('media-room', 'media-room', ['--port', '0', '--quiet', ...extraArgs], 'the media room');
  return { ...room, wsUrl: room.url.replace(/^http/, 'ws') };
}
