// The call's media room as the store sees it: the few operations and events it relies on. The
// real room (livekit-client) is `livekitRoom.ts`; tests install a recording double with
// `setCallRoomFactory`.
import type { LocalTrackPublication, LocalVideoTrack, LocalAudioTrack, Track } from 'livekit-client'
import type { MicrophoneCaptureDefaults } from '../devices/microphonePrefs'

export type TrackKind = 'audio' | 'video'
export type TrackSourceName = 'microphone' | 'camera' | 'screen_share' | 'screen_share_audio' | 'unknown'

const KNOWN_SOURCES: readonly string[] = ['microphone', 'camera', 'screen_share', 'screen_share_audio']

/** The library's track source (its values are these very names), "unknown" for anything else. */
export function trackSourceName(source: string | undefined): TrackSourceName {
  return source && KNOWN_SOURCES.includes(source) ? (source as TrackSourceName) : 'unknown'
}

/** A track as the room reports it: the library object stays raw (never made reactive). */
export interface RoomTrackEvent {
  /** The publishing participant's identity ("" when unknown). */
  identity: string
  kind: TrackKind
  source: TrackSourceName
  track: Track
}

/** The library's subscription event as the stores read it; the publication names the source first. */
export function roomTrackEvent(
  track: Track,
  publication: { source?: string } | undefined,
  participant: { identity?: string } | undefined,
): RoomTrackEvent {
  return {
    identity: participant?.identity ?? '',
    kind: track.kind === 'video' ? 'video' : 'audio',
    source: trackSourceName(publication?.source ?? track.source),
    track,
  }
}

export interface RoomHandlers {
  connected(): void
  disconnected(): void
  reconnecting(): void
  reconnected(): void
  trackSubscribed(e: RoomTrackEvent): void
  trackUnsubscribed(e: RoomTrackEvent): void
  participantConnected(identity: string): void
  participantDisconnected(identity: string): void
}

export interface ScreenShareCapture {
  audio: { echoCancellation: boolean; noiseSuppression: boolean; autoGainControl: boolean }
  resolution: { width: number; height: number; frameRate: number }
  contentHint: 'motion' | 'detail'
}

export interface ScreenSharePublish {
  videoCodec: 'h264'
  simulcast: boolean
  degradationPreference: 'maintain-framerate'
  screenShareEncoding: { maxBitrate: number; maxFramerate: number }
}

export interface CallRoomOptions {
  adaptiveStream: boolean
  dynacast: boolean
  audioCaptureDefaults: MicrophoneCaptureDefaults
  videoCaptureDefaults: { resolution: { width: number; height: number } }
  publishDefaults: {
    simulcast: boolean
    videoCodec: 'h264'
    videoEncoding: { maxBitrate: number; maxFramerate: number }
    screenShareEncoding: { maxBitrate: number; maxFramerate: number }
  }
}

export interface CallRoom {
  /** Registers the one set of handlers; `removeAllListeners` drops them. */
  listen(handlers: RoomHandlers): void
  removeAllListeners(): void
  connect(url: string, token: string): Promise<void>
  startAudio(): Promise<void>
  /** Leaves the room; never rejects. */
  disconnect(): Promise<void>
  /** Identities of the remote participants now in the room. */
  remoteIdentities(): string[]
  /** The microphone publication has a track, is not muted and its media track is "live". */
  isMicrophoneLive(): boolean
  /** The microphone publication's track, when it has one. */
  microphoneTrack?(): LocalAudioTrack | undefined
  /** Enables or disables the microphone; an enabled one answers with its publication's track. */
  setMicrophoneEnabled(enabled: boolean): Promise<LocalAudioTrack | undefined>
  setCameraEnabled(enabled: boolean): Promise<LocalVideoTrack | undefined>
  setScreenShareEnabled(
    enabled: boolean,
    capture?: ScreenShareCapture,
    publish?: ScreenSharePublish,
  ): Promise<LocalTrackPublication | undefined>
  unpublishTrack(track: Track): Promise<void>
}

export type CallRoomFactory = (options: CallRoomOptions) => CallRoom

let factory: CallRoomFactory | null = null

/** Tests: the room double. The call room installs the real one at first use when none is set. */
export function setCallRoomFactory(next: CallRoomFactory | null): void {
  factory = next
}

export function callRoomFactory(): CallRoomFactory | null {
  return factory
}
