// What a guest session (or any session the page is leaving) leaves behind in the community area:
// the joined voice channel and the voice channels followed on the realtime connection. Ending a
// guest session and opening an invite link both start from nothing, so nothing of the previous
// visit (its room, its member lists) reaches the next one.
import { messengerRealtime } from '@/core/realtime/connectionManager'
import type { CommunityStore } from '../store/communityStore'

export async function leaveCommunityVoice(store: CommunityStore): Promise<void> {
  try {
    // Also gives up a join still under way.
    await store.disconnectVoice()
  } catch (e) {
    console.warn('[guest-invite] leaving the voice channel failed:', e)
  }
  store.clearActiveCommunity()
  messengerRealtime.forgetVoiceChannels()
}
