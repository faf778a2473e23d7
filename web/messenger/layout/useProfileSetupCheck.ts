// A user without a nickname is asked to set up the profile. The layout's own load of the record is
// tried again until the service answers (a new user must not slip past the setup because the first
// answer failed), and every later record of the own profile, whoever loaded it, is checked too.
import { onBeforeUnmount, onMounted } from 'vue'
import { useProfileSetup } from '@/core/app/settingsPanels'
import { fetchCurrentUser, onCurrentUserUpdated, type CurrentUser } from '@/core/auth/authApi'
import { getUserId } from '@/core/session/tokens'

/** Waits before the next try of a failed load: quick at first, then every half minute. */
export const PROFILE_RETRY_DELAYS_MS = [2000, 5000, 10_000, 30_000]

export function useProfileSetupCheck(): void {
  const { openProfileSetup } = useProfileSetup()
  let timer: ReturnType<typeof setTimeout> | null = null
  let tries = 0
  let answered = false
  let alive = true

  function check(user: CurrentUser): void {
    const me = getUserId()
    if (me && user.id && user.id !== me) return
    answered = true
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (!user.nickname?.trim()) openProfileSetup()
  }

  async function load(): Promise<void> {
    timer = null
    try {
      check(await fetchCurrentUser())
    } catch (e) {
      if (!alive || answered) return
      console.warn('[layout] the own profile did not load, trying again:', e)
      const wait = PROFILE_RETRY_DELAYS_MS[Math.min(tries++, PROFILE_RETRY_DELAYS_MS.length - 1)]
      timer = setTimeout(() => void load(), wait)
    }
  }

  const stopFollowing = onCurrentUserUpdated(check)
  onMounted(() => void load())
  onBeforeUnmount(() => {
    alive = false
    stopFollowing()
    if (timer !== null) clearTimeout(timer)
  })
}
