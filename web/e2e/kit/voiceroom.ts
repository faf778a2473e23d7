// The voice room adapter over livekit-client on its own, for the browser check against the media
// room: `window.voiceRoomKit` joins, switches the microphone, shares, subscribes a share on demand
// and records the room events as the community store receives them.
import { captureDisplayMedia, wrapDisplayTracks } from '@/core/calls'
import { createLivekitVoiceRoom } from '@/communities/store/voice/livekitVoiceRoom'
import {
  voiceRoomOptions,
  type VoicePublication,
  type VoiceRoom,
} from '@/communities/store/voice/voiceRoomPort'

const events: string[] = []
const publications = new Map<string, VoicePublication>()
let room: VoiceRoom | null = null

Object.assign(window, {
  voiceRoomKit: {
    events,
    async join(url: string, token: string) {
      room = createLivekitVoiceRoom(voiceRoomOptions())
      room.listen({
        connected: () => events.push('connected'),
        disconnected: () => events.push('disconnected'),
        participantConnected: (id) => events.push(`joined ${id}`),
        participantDisconnected: (id) => events.push(`left ${id}`),
        activeSpeakersChanged: () => undefined,
        trackPublished(pub, id) {
          publications.set(`${id} ${pub.source}`, pub)
          // as the store does: a share is sent back as soon as it is seen
          if (pub.source.startsWith('screen_share')) pub.setSubscribed(false)
          events.push(`published ${id} ${pub.kind} ${pub.source}`)
        },
        trackUnpublished: (pub, id) => events.push(`unpublished ${id} ${pub.kind} ${pub.source}`),
        trackSubscribed: (e) => events.push(`subscribed ${e.identity} ${e.kind} ${e.source}`),
        trackUnsubscribed: (e) => events.push(`unsubscribed ${e.identity} ${e.kind} ${e.source}`),
      })
      await room.connect(url, token)
      return room.remoteParticipants().map((p) => p.identity)
    },
    async setMicrophone(on: boolean) {
      return !!(await room!.setMicrophoneEnabled(on))
    },
    participants: () =>
      room!.remoteParticipants().map((p) => ({ identity: p.identity, mic: p.microphoneEnabled })),
    local: () => room!.localParticipant(),
    async share() {
      const { videoTrack } = await captureDisplayMedia('screen', 30)
      const { video } = await wrapDisplayTracks(videoTrack)
      const pub = await room!.publishTrack(video!, {
        source: 'screen_share',
        videoCodec: 'h264',
        simulcast: true,
        degradationPreference: 'maintain-framerate',
        screenShareEncoding: { maxBitrate: 1_500_000, maxFramerate: 30 },
      })
      return pub.trackSid
    },
    subscribe(key: string, on: boolean) {
      publications.get(key)?.setSubscribed(on)
    },
    /** Width of the picture a subscribed video publication shows (0 while no frame came). */
    pictureWidth(key: string) {
      const track = publications.get(key)?.track
      if (!track) return 0
      const video = (document.querySelector('video') ??
        document.body.appendChild(track.attach())) as HTMLVideoElement
      video.muted = true
      return video.videoWidth
    },
    rtt: () => room!.signalRtt(),
    canPlay: () => room!.canPlaybackAudio(),
    leave: () => room!.disconnect(),
  },
})
