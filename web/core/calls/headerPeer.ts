// Who the call header shows, and the names and avatars of the other participants. Profiles and
// avatars load in the background; every awaited step re-checks that its call (or header user) is
// still the current one, so a late answer never writes into the next call.
import { useUserStore } from '../users/userStore'
import { ensurePeerAvatars, getPeerAvatarUrl, isPeerAvatarResolved } from '../media/peerAvatars'
import { getUserId } from '../session/tokens'
import {
  callPeerAvatarUrl,
  callPeerName,
  callPeerUserId,
  currentCall,
  participantProfiles,
  withEntry,
} from './callState'

export const UNKNOWN_PEER_NAME = 'Неизвестный'

async function ensureUser(userId: string): Promise<void> {
  await useUserStore().ensureProfiles([userId])
  await ensurePeerAvatars([userId])
}

/** Caches the participant's name and avatar once (without waiting: the caller does not await). */
export async function loadParticipantProfile(userId: string): Promise<void> {
  if (!userId || participantProfiles.value.has(userId)) return
  const callId = currentCall.value?.callId
  try {
    await ensureUser(userId)
  } catch (e) {
    console.warn('[call] participant profile failed:', e)
  }
  const call = currentCall.value
  if (!call || call.callId !== callId || !call.participants.includes(userId)) return
  const name = useUserStore().displayName(userId, userId)
  participantProfiles.value = withEntry(participantProfiles.value, userId, {
    name,
    avatarUrl: getPeerAvatarUrl(userId),
  })
}

/** The header shows `userId`, or the other side of the current call when none is given. */
export async function updateHeaderPeer(userId?: string | null): Promise<void> {
  let user = userId
  if (user === undefined) {
    const call = currentCall.value
    if (!call) return
    user = call.callerId === getUserId() ? call.calleeId : call.callerId
  }
  if (!user) {
    callPeerName.value = UNKNOWN_PEER_NAME
    callPeerAvatarUrl.value = null
    callPeerUserId.value = null
    return
  }
  callPeerUserId.value = user
  if (isPeerAvatarResolved(user)) callPeerAvatarUrl.value = getPeerAvatarUrl(user)
  try {
    await ensureUser(user)
  } catch (e) {
    console.warn('[call] header profile failed:', e)
  }
  // A reset or a newer header user took over meanwhile.
  if (callPeerUserId.value !== user) return
  const name = useUserStore().displayName(user, '')
  if (name) callPeerName.value = name
  const url = getPeerAvatarUrl(user)
  if (url) callPeerAvatarUrl.value = url
}

/** After a join or a leave: keep the header on someone still in a two-person call. */
export function syncHeaderPeerFromParticipants(): void {
  const call = currentCall.value
  if (!call) return
  const me = getUserId()
  const others = call.participants.filter((id) => id !== me)
  if (others.length === 0) {
    callPeerName.value = null
    callPeerAvatarUrl.value = null
    callPeerUserId.value = null
    return
  }
  if (call.participants.length > 2) return
  if (callPeerUserId.value && others.includes(callPeerUserId.value)) return
  void updateHeaderPeer(others[0])
}
