// The end of a guest session, by its time or by the guest's "Выйти": the voice channel and the
// community go, the socket closes, the session's tokens go, and the page moves on (to the invite
// page with the expiry note, or to the sign-in page). Local data stays: a guest writes none.
import type { Router } from 'vue-router'
import { messengerRealtime } from '@/core/realtime/connectionManager'
import { clearGuestState, guestSession } from '@/core/session/guestSession'
import { toast } from '@/core/toast'
import type { CommunityStore } from '../store/communityStore'
import { leaveCommunityVoice } from './leaveVoiceRoom'

export type GuestEndReason = 'expired' | 'manual'

export const GUEST_SESSION_ENDED_TEXT = 'Гостевая сессия завершена — время доступа истекло'

let ending = false

/** Single flight: a call while one runs, or without a guest session, does nothing. */
export async function endGuestSession(
  store: CommunityStore,
  router: Router,
  reason: GuestEndReason,
): Promise<void> {
  const session = guestSession.value
  if (ending || !session) return
  ending = true
  try {
    await leaveCommunityVoice(store)
    try {
      messengerRealtime.disconnect()
    } catch (e) {
      console.warn('[guest-invite] disconnect failed:', e)
    }
    const code = session.invite_code
    clearGuestState()
    try {
      if (reason === 'expired') {
        toast.info(GUEST_SESSION_ENDED_TEXT)
        if (code) {
          await router.replace({ name: 'guest-invite', params: { code }, query: { expired: '1' } })
          return
        }
      }
      await router.replace({ name: 'login' })
    } catch (e) {
      console.warn('[guest-invite] navigation after the end failed:', e)
    }
  } finally {
    ending = false
  }
}
