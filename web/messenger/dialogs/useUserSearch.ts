// The debounced server-side user search every new-conversation dialog runs on its own copy.
import { getCurrentScope, onScopeDispose, ref, shallowRef, watch } from 'vue'
import { searchUsers, type UserSearchResult } from '@/core/contacts/contactsApi'
import { ensurePeerAvatars } from '@/core/media/peerAvatars'
import { useUserStore } from '@/core/users/userStore'

export const SEARCH_MIN_CHARS = 2
export const SEARCH_DEBOUNCE_MS = 300
export const SEARCH_LIMIT = 20

export interface UserSearchOptions {
  /** Empty the matches as soon as the text gets too short (else when the wait ends). */
  clearShortAtOnce: boolean
  /** Drops matches the dialog does not offer (the members already chosen). */
  keep?: (match: UserSearchResult) => boolean
  onError?: (error: unknown) => void
}

export function useUserSearch(options: UserSearchOptions) {
  const query = ref('')
  const matches = shallowRef<UserSearchResult[]>([])
  const searching = ref(false)
  // The last search of the text now in the field failed: its empty list is no answer.
  const failed = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  // Bumped by every change of the text: only the answer to the text now in the field is shown,
  // whatever order the answers come back in.
  let current = 0

  function cancelPending(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    current++
    searching.value = false
    failed.value = false
  }

  async function run(text: string, token: number): Promise<void> {
    searching.value = true
    failed.value = false
    try {
      const found = await searchUsers(text, SEARCH_LIMIT)
      if (token !== current) return
      const kept = options.keep ? found.filter(options.keep) : found
      matches.value = kept
      const users = useUserStore()
      for (const m of kept) {
        users.ingestUserFields(m.id, {
          firstName: m.first_name,
          lastName: m.last_name,
          nickname: m.nickname,
          phone: m.phone,
          avatarMediaId: m.avatar_media_id,
        })
      }
      void ensurePeerAvatars(kept.map((m) => m.id)).catch(() => undefined)
    } catch (e) {
      if (token !== current) return
      console.warn('[dialogs] user search failed:', e)
      matches.value = []
      failed.value = true
      options.onError?.(e)
    } finally {
      if (token === current) searching.value = false
    }
  }

  watch(query, (value) => {
    cancelPending()
    const text = value.trim()
    if (text.length < SEARCH_MIN_CHARS) {
      if (options.clearShortAtOnce) {
        matches.value = []
        return
      }
    }
    const token = current
    timer = setTimeout(() => {
      timer = null
      if (text.length < SEARCH_MIN_CHARS) matches.value = []
      else void run(text, token)
    }, SEARCH_DEBOUNCE_MS)
  })

  /** Asks again for the text in the field (after a failure). */
  function retry(): void {
    const text = query.value.trim()
    if (text.length < SEARCH_MIN_CHARS) return
    cancelPending()
    void run(text, current)
  }

  /** Back to an empty field with no matches; an answer still on its way is dropped. */
  function reset(): void {
    query.value = ''
    cancelPending()
    matches.value = []
  }

  /** Replaces one match in place (a changed relationship). */
  function updateMatch(userId: string, change: Partial<UserSearchResult>): void {
    matches.value = matches.value.map((m) => (m.id === userId ? { ...m, ...change } : m))
  }

  if (getCurrentScope()) onScopeDispose(cancelPending)

  return { query, matches, searching, failed, retry, reset, updateMatch }
}
