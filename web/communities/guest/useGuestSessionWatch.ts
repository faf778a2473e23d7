// Watches the guest's time while the guest frame is shown: one warning when a minute or less is
// left (again after the time grew past a minute), and the end of the session when it is up, also
// at once when the frame opens on a session that already ran out (a restart after the expiry).
import { onMounted, onUnmounted, watch } from 'vue'
import { useRouter } from 'vue-router'
import {
  guestRemainingMs,
  guestSession,
  isGuestSessionExpired,
  refreshGuestSession,
  startGuestClock,
} from '@/core/session/guestSession'
import { toast } from '@/core/toast'
import { useCommunityStore } from '../store/communityStore'
import { endGuestSession } from './endGuestSession'

export const GUEST_WARNING_MS = 60_000
export const GUEST_WARNING_TEXT = 'Гостевой доступ закончится меньше чем через минуту'

export function useGuestSessionWatch(): void {
  const store = useCommunityStore()
  const router = useRouter()
  let stopClock: (() => void) | null = null
  let warned = false
  const end = () => void endGuestSession(store, router, 'expired')

  onMounted(() => {
    refreshGuestSession()
    if (!guestSession.value) return
    stopClock = startGuestClock()
    if (isGuestSessionExpired.value) end()
  })
  onUnmounted(() => stopClock?.())

  watch(isGuestSessionExpired, (expired) => {
    if (expired) end()
  })
  watch(guestRemainingMs, (ms) => {
    if (!guestSession.value) return
    if (ms > GUEST_WARNING_MS) {
      warned = false
      return
    }
    if (ms > 0 && !warned) {
      warned = true
      toast.warning(GUEST_WARNING_TEXT)
    }
  })
}
