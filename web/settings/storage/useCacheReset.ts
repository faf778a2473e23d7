// Resetting the local cache: messages, conversations, contacts, cached profiles and media files go,
// the session and every preference stay, and the page starts again to fetch everything anew.
import { ref } from 'vue'
import { clearLocalCache } from '@/core/auth/clearAuthState'
import { toast } from '@/core/toast'

export const CACHE_RESET_FAILED = 'Не удалось сбросить кеш'

export function useCacheReset(reload: () => void = () => window.location.reload()) {
  const running = ref(false)

  async function reset(): Promise<void> {
    if (running.value) return
    running.value = true
    try {
      await clearLocalCache()
    } catch (e) {
      console.warn('[settings] cache reset failed:', e)
      toast.error(CACHE_RESET_FAILED)
      running.value = false
      return
    }
    reload()
  }

  return { running, reset }
}
