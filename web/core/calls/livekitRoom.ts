// The call room over livekit-client. Only the room code imports this file, and only dynamically,
// so the library loads with the first call instead of with the application.
import { Room, RoomEvent, Track, type LocalAudioTrack, type LocalVideoTrack } from 'livekit-client'
import { roomTrackEvent, type CallRoom, type CallRoomOptions, type RoomHandlers } from './roomPort'

export function createLivekitCallRoom(options: CallRoomOptions): CallRoom {
  const room = new Room(options)
  const local = () => room.localParticipant
  const microphone = () => local().getTrackPublication(Track.Source.Microphone)
  return {
    listen(h: RoomHandlers) {
      room
        .on(RoomEvent.Connected, () => h.connected())
        .on(RoomEvent.Disconnected, () => h.disconnected())
        .on(RoomEvent.Reconnecting, () => h.reconnecting())
        .on(RoomEvent.Reconnected, () => h.reconnected())
        .on(RoomEvent.TrackSubscribed, (t, p, who) => h.trackSubscribed(roomTrackEvent(t, p, who)))
        .on(RoomEvent.TrackUnsubscribed, (t, p, who) => h.trackUnsubscribed(roomTrackEvent(t, p, who)))
        .on(RoomEvent.ParticipantConnected, (who) => h.participantConnected(who.identity))
        .on(RoomEvent.ParticipantDisconnected, (who) => h.participantDisconnected(who.identity))
    },
    removeAllListeners() {
      room.removeAllListeners()
    },
    async connect(url, token) {
      await room.connect(url, token)
    },
    startAudio: () => room.startAudio(),
    async disconnect() {
      await room.disconnect().catch(() => undefined)
    },
    remoteIdentities: () => Array.from(room.remoteParticipants.values(), (p) => p.identity),
    isMicrophoneLive() {
      const pub = microphone()
      return !!pub?.track && !pub.isMuted && pub.track.mediaStreamTrack?.readyState === 'live'
    },
    microphoneTrack: () => microphone()?.track as LocalAudioTrack | undefined,
    async setMicrophoneEnabled(enabled) {
      const pub = await local().setMicrophoneEnabled(enabled)
      return pub?.track as LocalAudioTrack | undefined
    },
    async setCameraEnabled(enabled) {
      const pub = await local().setCameraEnabled(enabled)
      return pub?.track as LocalVideoTrack | undefined
    },
    setScreenShareEnabled: (enabled, capture, publish) =>
      local().setScreenShareEnabled(enabled, capture, publish),
    async unpublishTrack(track) {
      await local().unpublishTrack(track as Parameters<ReturnType<typeof local>['unpublishTrack']>[0])
    },
  }
}
