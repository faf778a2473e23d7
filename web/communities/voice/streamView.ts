// What the voice channel's stream area shows, read from the voice room: the main content (the first
// case that applies), the LIVE badge, the caption of the own share and the stop buttons.
import type { CommunityStore } from '../store/communityStore'
import { ownVoiceUserId, remoteShareAudioOnly } from './voiceRoom'

export type StreamMain =
  'own-preview' | 'own-audio' | 'remote-video' | 'remote-audio' | 'offer-audio' | 'offer-screen' | 'none'

/** Whether the channel page shows the stream area instead of the chat. */
export const streamShown = (store: CommunityStore) =>
  store.voiceRemoteScreenShareAvailable ||
  store.voiceRemoteScreenShareSubscribed ||
  store.voiceScreenShareEnabled

export function streamMain(store: CommunityStore): StreamMain {
  if (store.voiceLocalScreenShareTrack?.track) return 'own-preview'
  if (store.voiceScreenShareType === 'audio') return 'own-audio'
  if (store.voiceRemoteScreenShareVideo) return 'remote-video'
  if (store.voiceRemoteScreenShareAudio && store.voiceRemoteScreenShareSubscribed) return 'remote-audio'
  if (store.voiceRemoteScreenShareAvailable)
    return remoteShareAudioOnly(store) ? 'offer-audio' : 'offer-screen'
  return 'none'
}

/** The share's owner as the viewer reads it: "Вы" for the user's own (or an unknown) owner. */
export function streamOwnerName(store: CommunityStore, displayName: (id: string) => string): string {
  const owner = store.voiceRemoteScreenShareUserId
  if (!owner || owner === ownVoiceUserId(store)) return 'Вы'
  return displayName(owner)
}

/** The caption of the user's own running share, or null without one. */
export function ownShareCaption(store: CommunityStore): string | null {
  if (store.voiceScreenShareEnabled && store.voiceScreenShareType === 'audio') return 'Вы транслируете аудио'
  if (store.voiceNativeScreenShareEnabled) {
    if (store.voiceNativeScreenShareMode === 'audio') return 'Вы транслируете звук приложения'
    if (store.voiceNativeScreenShareMode === 'window') return 'Вы демонстрируете окно (нативно)'
    return 'Вы демонстрируете экран (нативно)'
  }
  if (store.voiceScreenShareEnabled) return 'Вы демонстрируете экран'
  return null
}

export interface StopButton {
  label: string
  action: 'native' | 'browser' | 'unsubscribe'
}

export function stopButtons(store: CommunityStore): StopButton[] {
  const out: StopButton[] = []
  if (store.voiceNativeScreenShareEnabled) {
    const audio = store.voiceNativeScreenShareMode === 'audio'
    out.push({
      label: audio ? 'Остановить трансляцию звука' : 'Остановить нативную демонстрацию',
      action: 'native',
    })
  }
  if (store.voiceScreenShareEnabled) out.push({ label: 'Остановить демонстрацию', action: 'browser' })
  if (store.voiceRemoteScreenShareSubscribed)
    out.push({ label: 'Отключить трансляцию', action: 'unsubscribe' })
  return out
}
