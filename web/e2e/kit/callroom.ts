// The call room adapter over livekit-client on its own, for the browser check against the media
// room: `window.callRoomKit` joins, switches the microphone and records the room events as the call
// store receives them.
import { createLivekitCallRoom } from '@/core/calls/livekitRoom'
import { callRoomOptions } from '@/core/calls/room'
import type { CallRoom, RoomTrackEvent } from '@/core/calls/roomPort'

const events: string[] = []
let room: CallRoom | null = null
const track = (name: string) => (e: RoomTrackEvent) =>
  events.push(`${name} ${e.identity} ${e.kind} ${e.source}`)

Object.assign(window, {
  callRoomKit: {
    events,
    async join(url: string, token: string) {
      room = createLivekitCallRoom(callRoomOptions())
      room.listen({
        connected: () => events.push('connected'),
        disconnected: () => events.push('disconnected'),
        reconnecting: () => events.push('reconnecting'),
        reconnected: () => events.push('reconnected'),
        trackSubscribed: track('subscribed'),
        trackUnsubscribed: track('unsubscribed'),
        participantConnected: (id: string) => events.push(`joined ${id}`),
        participantDisconnected: (id: string) => events.push(`left ${id}`),
      })
      await room.connect(url, token)
      return room.remoteIdentities()
    },
    async setMicrophone(on: boolean) {
      const t = await room!.setMicrophoneEnabled(on)
      return {
        track: !!t,
        sameAsPublication: t === room!.microphoneTrack?.(),
        live: room!.isMicrophoneLive(),
      }
    },
    async camera(on: boolean) {
      return !!(await room!.setCameraEnabled(on))
    },
    leave: () => room!.disconnect(),
  },
})
