// The voice room over livekit-client. Only `voiceRoomPort.ts` imports this file, and only
// dynamically, so the library loads with the first join instead of with the application.
import {
  Room,
  RoomEvent,
  Track,
  type LocalAudioTrack,
  type Participant,
  type RemoteParticipant,
  type RemoteTrack,
  type RemoteTrackPublication,
} from 'livekit-client'
import { roomTrackEvent } from '@/core/calls'
import type { VoiceRoom, VoiceRoomHandlers, VoiceRoomOptions, VoiceTrackEvent } from './voiceRoomTypes'

const SOURCE = {
  screen_share: Track.Source.ScreenShare,
  screen_share_audio: Track.Source.ScreenShareAudio,
} as const

function trackEvent(
  track: RemoteTrack,
  publication: RemoteTrackPublication,
  participant: RemoteParticipant,
): VoiceTrackEvent {
  return { ...roomTrackEvent(track, publication, participant), publication }
}

const microphoneOn = (p: Participant) => p.isMicrophoneEnabled

export function createLivekitVoiceRoom(options: VoiceRoomOptions): VoiceRoom {
  const room = new Room(options)
  const local = () => room.localParticipant
  return {
    listen(h: VoiceRoomHandlers) {
      room
        .on(RoomEvent.Connected, () => h.connected())
        .on(RoomEvent.Disconnected, () => h.disconnected())
        .on(RoomEvent.ParticipantConnected, (who) => h.participantConnected(who.identity))
        .on(RoomEvent.ParticipantDisconnected, (who) => h.participantDisconnected(who.identity))
        .on(RoomEvent.ActiveSpeakersChanged, () => h.activeSpeakersChanged())
        .on(RoomEvent.TrackPublished, (pub, who) => h.trackPublished(pub, who.identity))
        .on(RoomEvent.TrackUnpublished, (pub, who) => h.trackUnpublished(pub, who.identity))
        .on(RoomEvent.TrackSubscribed, (t, p, who) => h.trackSubscribed(trackEvent(t, p, who)))
        .on(RoomEvent.TrackUnsubscribed, (t, p, who) => h.trackUnsubscribed(trackEvent(t, p, who)))
    },
    removeAllListeners() {
      room.removeAllListeners()
    },
    async connect(url, token) {
      await room.connect(url, token)
    },
    startAudio: () => room.startAudio(),
    canPlaybackAudio: () => room.canPlaybackAudio,
    async disconnect() {
      await room.disconnect().catch(() => undefined)
    },
    async setMicrophoneEnabled(enabled) {
      const pub = await local().setMicrophoneEnabled(enabled)
      return pub?.track as LocalAudioTrack | undefined
    },
    publishTrack: (track, { source, ...rest }) =>
      local().publishTrack(track, { ...rest, source: SOURCE[source] }),
    async unpublishTrack(track) {
      await local().unpublishTrack(track)
    },
    remoteParticipants: () =>
      Array.from(room.remoteParticipants.values(), (p) => ({
        identity: p.identity,
        name: p.name ?? '',
        microphoneEnabled: microphoneOn(p),
        isSpeaking: p.isSpeaking,
        publications: Array.from(p.trackPublications.values()),
      })),
    localParticipant: () => ({
      identity: local().identity,
      microphoneEnabled: microphoneOn(local()),
      isSpeaking: local().isSpeaking,
    }),
    signalRtt: () => room.engine?.client?.rtt ?? 0,
  }
}
