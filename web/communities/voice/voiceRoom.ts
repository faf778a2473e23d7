// What the voice views read of the community store's voice room, and the rules they share: whose
// share runs, whether a member streams, whether it is sound only. The room itself (joining,
// microphone, shares) is the store's; the views only read it and call its operations.
import type { LocalTrackPublication, RemoteTrackPublication, Track } from 'livekit-client'
import type { NativeShareMode, NativeShareQuality } from '@/core/calls'
import { getUserId } from '@/core/session/tokens'
import { useCommunityStore, type CommunityStore } from '../store/communityStore'

/** The name's tooltip for a user whose privacy settings hide the profile. */
export const HIDDEN_USER_TIP = 'Пользователь скрыт настройками приватности'

export type VoiceShareMode = 'screen' | 'window' | 'tab' | 'audio'

/** The browser share modes offered outside the desktop shell, in this order. */
export const VOICE_SHARE_MODES: ReadonlyArray<{ label: string; mode: VoiceShareMode }> = [
  { label: 'Весь экран', mode: 'screen' },
  { label: 'Окно', mode: 'window' },
  { label: 'Вкладка браузера', mode: 'tab' },
  { label: 'Только звук', mode: 'audio' },
]

/** The voice room's members of the community store, as its views read them. */
export interface VoiceRoomMembers {
  activeVoiceChannelId: string | null
  activeVoiceChannelName: string | null
  activeVoiceCommunityId: string | null
  voiceMuted: boolean
  voiceDeafened: boolean
  voiceConnecting: boolean
  voiceError: string | null
  voicePing: number
  voiceScreenShareEnabled: boolean
  voiceScreenShareType: VoiceShareMode | null
  voiceLocalScreenShareTrack: LocalTrackPublication | null
  voiceNativeScreenShareEnabled: boolean
  voiceNativeScreenShareMode: NativeShareMode | null
  voiceRemoteScreenShareAvailable: boolean
  voiceRemoteScreenShareUserId: string | null
  voiceRemoteScreenShareVideoPub: RemoteTrackPublication | null
  voiceRemoteScreenShareAudioPub: RemoteTrackPublication | null
  voiceRemoteScreenShareSubscribed: boolean
  voiceRemoteScreenShareVideo: Track | null
  voiceRemoteScreenShareAudio: Track | null
  /** Participant identity → received microphone track. */
  voiceRemoteAudioTracks: ReadonlyMap<string, Track>
  connectVoice(channelId: string): Promise<void>
  disconnectVoice(): Promise<void>
  toggleVoiceMute(): void
  toggleVoiceDeafen(): void
  setVoiceMuted(muted: boolean): void
  startVoiceScreenShare(mode: VoiceShareMode, fps?: number): Promise<void>
  stopVoiceScreenShare(): Promise<void>
  startNativeVoiceScreenShare(
    sourceId: string,
    sourceName: string,
    mode: NativeShareMode,
    quality?: NativeShareQuality,
    fps?: number,
    captureAudio?: boolean,
  ): Promise<void>
  stopNativeVoiceScreenShare(): Promise<void>
  subscribeVoiceScreenShare(): void | Promise<void>
  unsubscribeVoiceScreenShare(): void | Promise<void>
}

export type VoiceRoomStore = CommunityStore & VoiceRoomMembers

/** The community store with its voice room members. */
export function useVoiceRoom(): VoiceRoomStore {
  return useCommunityStore() as VoiceRoomStore
}

/** The signed-in user (a guest included), as the room knows it. */
export function ownVoiceUserId(store: VoiceRoomStore): string | null {
  return getUserId() ?? store.currentUser?.id ?? null
}

/** The user's own browser or native share runs. */
export const ownShareRunning = (store: VoiceRoomStore) =>
  store.voiceScreenShareEnabled || store.voiceNativeScreenShareEnabled

/** The remote share carries sound and no picture. */
export const remoteShareAudioOnly = (store: VoiceRoomStore) =>
  !store.voiceRemoteScreenShareVideoPub && !!store.voiceRemoteScreenShareAudioPub

/** What a member in a voice channel shows as streaming: nothing, a picture, or sound only. */
export function memberStream(store: VoiceRoomStore, userId: string): 'none' | 'screen' | 'audio' {
  if (userId === ownVoiceUserId(store)) {
    if (!ownShareRunning(store)) return 'none'
    const soundOnly =
      (store.voiceScreenShareEnabled && store.voiceScreenShareType === 'audio') ||
      (store.voiceNativeScreenShareEnabled && store.voiceNativeScreenShareMode === 'audio')
    return soundOnly ? 'audio' : 'screen'
  }
  if (!store.voiceRemoteScreenShareAvailable || store.voiceRemoteScreenShareUserId !== userId) return 'none'
  return remoteShareAudioOnly(store) ? 'audio' : 'screen'
}

/**
 * Joins a voice channel and says why when it did not work: the store keeps a failed join's reason
 * in `voiceError` and raises nothing itself.
 */
export async function joinVoiceChannel(
  store: VoiceRoomStore,
  channelId: string,
  tell: (text: string) => void,
): Promise<void> {
  try {
    await store.connectVoice(channelId)
  } catch (e) {
    console.error('[community] connectVoice failed:', e)
  }
  if (store.activeVoiceChannelId !== channelId && store.voiceError) tell(store.voiceError)
}
