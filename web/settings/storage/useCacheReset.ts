// Resetting the local cache: messages, conversations, contacts, cached profiles and media files go,
// the session and every preference stay, and the page starts again to fetch everything anew. The
// page starts again also when a step failed (the stores are empty and the socket closed by then):
// the next page says what is left on disk.
import { ref } from 'vue'
import { clearLocalCache, LocalCacheResetError } from '@/core/auth/clearAuthState'
import { showAfterReload } from '@/core/app/reloadNotice'

const TRY_AGAIN = 'Попробуйте сбросить кеш ещё раз позже.'

/** What the person reads after a reset that left something behind; null when nothing is left. */
export function cacheResetFailureText(error: unknown): string | null {
  if (!(error instanceof LocalCacheResetError)) return `Кеш сброшен не полностью. ${TRY_AGAIN}`
  const left: string[] = []
  if (error.tables.length) left.push('сообщения и беседы из локальной базы')
  if (error.media) left.push('файлы медиа')
  // The stores live in memory: the new page load has them empty.
  if (!left.length) return null
  return `Кеш сброшен не полностью: не удалось удалить ${left.join(' и ')}. ${TRY_AGAIN}`
}

export function useCacheReset(reload: () => void = () => window.location.reload()) {
  const running = ref(false)

  async function reset(): Promise<void> {
    if (running.value) return
    running.value = true
    try {
      await clearLocalCache()
    } catch (e) {
      console.warn('[settings] cache reset failed:', e)
      const text = cacheResetFailureText(e)
      if (text) showAfterReload(text)
    }
    reload()
  }

  return { running, reset }
}
