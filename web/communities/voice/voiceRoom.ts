// What the voice views read of the community store's voice room, and the rules they share: whose
// share runs, whether a member streams, whether it is sound only. The room itself (joining,
// microphone, shares) is the store's; the views only read it and call its operations.
import { getUserId } from '@/core/session/tokens'
import type { CommunityStore } from '../store/communityStore'
import type { VoiceShareMode } from '../store/voice/localShare'

/** The name's tooltip for a user whose privacy settings hide the profile. */
export const HIDDEN_USER_TIP = 'Пользователь скрыт настройками приватности'

export type { VoiceShareMode }

/** The browser share modes offered outside the desktop shell, in this order. */
export const VOICE_SHARE_MODES: ReadonlyArray<{ label: string; mode: VoiceShareMode }> = [
  { label: 'Весь экран', mode: 'screen' },
  { label: 'Окно', mode: 'window' },
  { label: 'Вкладка браузера', mode: 'tab' },
  { label: 'Только звук', mode: 'audio' },
]

/** The signed-in user (a guest included), as the room knows it. */
export function ownVoiceUserId(store: CommunityStore): string | null {
  return getUserId() ?? store.currentUser?.id ?? null
}

/** The user's own browser or native share runs. */
export const ownShareRunning = (store: CommunityStore) =>
  store.voiceScreenShareEnabled || store.voiceNativeScreenShareEnabled

/** The remote share carries sound and no picture. */
export const remoteShareAudioOnly = (store: CommunityStore) =>
  !store.voiceRemoteScreenShareVideoPub && !!store.voiceRemoteScreenShareAudioPub

/** What a member in a voice channel shows as streaming: nothing, a picture, or sound only. */
export function memberStream(store: CommunityStore, userId: string): 'none' | 'screen' | 'audio' {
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
  store: CommunityStore,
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
