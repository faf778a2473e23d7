// The voice half of the community store. Here: the member lists of the loaded voice channels, which
// follow the loaded channel list on the realtime connection, as the service announces them
// ("voice.participants.update"). The voice room itself (joining and leaving a channel, the
// microphone, deafen, screen shares, the ping) builds on these lists and joins this part; the
// store spreads what it returns, so the views read one store.
import { shallowRef } from 'vue'
import { isScreenShareIdentity } from '@/core/calls'
import { messengerRealtime, type RealtimeEvent } from '@/core/realtime/connectionManager'
import type { Channel } from './models'

export interface VoiceParticipant {
  /** A user id; never a screen identity ("<user>-screen"). */
  userId: string
  /** The microphone is not enabled. */
  isMuted?: boolean
  /** The room counts the participant as an active speaker. */
  isSpeaking?: boolean
}

const voiceIdsOf = (channels: readonly Channel[]) =>
  channels.filter((c) => c.type === 'voice').map((c) => c.id)

// The lists ask for the profiles of the members they draw (useMemberPage): a channel the service
// says thousands are in costs what a page of them costs.
export function useVoiceMembers() {
  /** Channel id → its members, for every voice channel the service reports. */
  const voiceParticipants = shallowRef(new Map<string, VoiceParticipant[]>())

  function applyVoiceParticipantsUpdate(channelId: string, users: readonly string[]): void {
    if (!channelId) return
    const ids = users.filter((u) => u && !isScreenShareIdentity(u))
    const known = new Map((voiceParticipants.value.get(channelId) ?? []).map((p) => [p.userId, p]))
    const next = new Map(voiceParticipants.value)
    next.set(
      channelId,
      ids.map((id) => known.get(id) ?? { userId: id }),
    )
    voiceParticipants.value = next
  }

  /** The subscriptions follow the channel list: the old voice channels go before the new ones come. */
  function unfollowVoiceChannels(channels: readonly Channel[]): void {
    for (const id of voiceIdsOf(channels)) messengerRealtime.unsubscribeVoiceChannel(id)
  }

  function followVoiceChannels(channels: readonly Channel[]): void {
    for (const id of voiceIdsOf(channels)) messengerRealtime.subscribeVoiceChannel(id)
  }

  function onEvent(event: RealtimeEvent): void {
    if (event.type !== 'voice.participants.update') return
    const p = event.payload as { channelId?: unknown; users?: unknown }
    const users = Array.isArray(p.users) ? p.users.map(String) : []
    applyVoiceParticipantsUpdate(typeof p.channelId === 'string' ? p.channelId : '', users)
  }
  // The store lives as long as the page, and so does this listener.
  messengerRealtime.subscribe(onEvent)

  function resetVoiceMembers(): void {
    voiceParticipants.value = new Map()
  }

  return {
    voiceParticipants,
    applyVoiceParticipantsUpdate,
    followVoiceChannels,
    unfollowVoiceChannels,
    resetVoiceMembers,
  }
}
