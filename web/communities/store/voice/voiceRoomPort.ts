// The voice room the store joins: the options every room is made with and the factory that makes
// it. The real room (livekit-client) is `livekitVoiceRoom.ts`, loaded only when a channel is joined;
// tests install a double with `setVoiceRoomFactory`. The room's shape is `voiceRoomTypes.ts`.
import { microphoneCaptureDefaults } from '@/core/devices/microphonePrefs'
import type { VoiceRoomFactory, VoiceRoomOptions } from './voiceRoomTypes'

export type {
  VoiceLocalParticipant,
  VoicePublication,
  VoicePublishOptions,
  VoiceRemoteParticipant,
  VoiceRoom,
  VoiceRoomFactory,
  VoiceRoomHandlers,
  VoiceRoomOptions,
  VoiceTrackEvent,
} from './voiceRoomTypes'

/** What every voice room has in common; the microphone defaults are added when a room is made. */
export const VOICE_ROOM_OPTIONS: Omit<VoiceRoomOptions, 'audioCaptureDefaults'> = {
  adaptiveStream: true,
  dynacast: true,
  publishDefaults: {
    simulcast: true,
    videoCodec: 'h264',
    screenShareEncoding: { maxBitrate: 6_000_000, maxFramerate: 60 },
  },
}

/** Built anew for every room, so changed microphone preferences apply from the next join on. */
export function voiceRoomOptions(): VoiceRoomOptions {
  return { ...VOICE_ROOM_OPTIONS, audioCaptureDefaults: microphoneCaptureDefaults() }
}

let factory: VoiceRoomFactory | null = null

/** Tests: the room double. The real room is loaded at the first join when none is set. */
export function setVoiceRoomFactory(next: VoiceRoomFactory | null): void {
  factory = next
}

export async function voiceRoomFactory(): Promise<VoiceRoomFactory> {
  if (factory) return factory
  const { createLivekitVoiceRoom } = await import('./livekitVoiceRoom')
  return createLivekitVoiceRoom
}
