// A voice channel's media room as the store sees it: the operations and events it relies on. The
// port (`voiceRoomPort.ts`) hands the store a room of this shape; the real one over livekit-client
// (`livekitVoiceRoom.ts`) and the tests' double implement it.
import type {
  LocalAudioTrack,
  LocalTrack,
  LocalTrackPublication,
  RemoteTrackPublication,
} from 'livekit-client'
import type { RoomTrackEvent, TrackSourceName } from '@/core/calls'
import type { MicrophoneCaptureDefaults } from '@/core/devices/microphonePrefs'

/** A remote publication, kept raw: the store compares it by identity and by its track sid. */
export type VoicePublication = RemoteTrackPublication

export interface VoiceTrackEvent extends RoomTrackEvent {
  publication: VoicePublication
}

export interface VoiceRemoteParticipant {
  identity: string
  /** The name the room was joined with (a guest's nickname); may be empty. */
  name: string
  microphoneEnabled: boolean
  isSpeaking: boolean
  publications: VoicePublication[]
}

export interface VoiceLocalParticipant {
  identity: string
  microphoneEnabled: boolean
  isSpeaking: boolean
}

export interface VoiceRoomHandlers {
  connected(): void
  disconnected(): void
  participantConnected(identity: string): void
  participantDisconnected(identity: string): void
  activeSpeakersChanged(): void
  trackPublished(publication: VoicePublication, identity: string): void
  trackUnpublished(publication: VoicePublication, identity: string): void
  trackSubscribed(e: VoiceTrackEvent): void
  trackUnsubscribed(e: VoiceTrackEvent): void
}

export interface VoicePublishOptions {
  source: Extract<TrackSourceName, 'screen_share' | 'screen_share_audio'>
  videoCodec?: 'h264'
  simulcast?: boolean
  degradationPreference?: 'maintain-framerate'
  screenShareEncoding?: { maxBitrate: number; maxFramerate: number }
  audioPreset?: { maxBitrate: number }
}

export interface VoiceRoomOptions {
  adaptiveStream: boolean
  dynacast: boolean
  audioCaptureDefaults: MicrophoneCaptureDefaults
  publishDefaults: {
    simulcast: boolean
    videoCodec: 'h264'
    screenShareEncoding: { maxBitrate: number; maxFramerate: number }
  }
}

export interface VoiceRoom {
  /** Registers the one set of handlers; `removeAllListeners` drops them. */
  listen(handlers: VoiceRoomHandlers): void
  removeAllListeners(): void
  connect(url: string, token: string): Promise<void>
  /** Starts playback; rejects when the browser's autoplay rules refuse it. */
  startAudio(): Promise<void>
  canPlaybackAudio(): boolean
  /** Leaves the room and stops the local tracks; never rejects. */
  disconnect(): Promise<void>
  /** Enables or disables the microphone; an enabled one answers with its publication's track. */
  setMicrophoneEnabled(enabled: boolean): Promise<LocalAudioTrack | undefined>
  publishTrack(track: LocalTrack, options: VoicePublishOptions): Promise<LocalTrackPublication>
  /** Unpublishes and stops the track. */
  unpublishTrack(track: LocalTrack): Promise<void>
  remoteParticipants(): VoiceRemoteParticipant[]
  localParticipant(): VoiceLocalParticipant
  /** Round-trip time of the signalling connection in ms; 0 when not measured yet. */
  signalRtt(): number
}

export type VoiceRoomFactory = (options: VoiceRoomOptions) => VoiceRoom
