// A view's avatar of one user: the resolved URL, and when the image fails, the initials at once and
// then one freshly signed URL of the same medium.
import { computed, ref, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { registerSessionReset } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { getPeerAvatarUrl, resolveAvatarFallback } from './peerAvatars'

// User → the avatar media id whose fresh URL was already tried. When that one fails as well the
// view stays on the initials until the user's avatar changes, instead of signing URLs for ever.
const fallbackTried = new Map<string, string | null | undefined>()
registerSessionReset('avatar fallbacks', () => fallbackTried.clear())

export function usePeerAvatar(userId: MaybeRefOrGetter<string | null | undefined>) {
  const error = ref(false)
  const id = computed(() => toValue(userId) || null)
  const mediaId = computed(() => (id.value ? useUserStore().avatarMediaId(id.value) : undefined))

  watch([id, mediaId], () => {
    error.value = false
  })

  const url = computed(() => (error.value ? null : getPeerAvatarUrl(id.value)))

  async function onAvatarError(): Promise<void> {
    if (error.value) return
    error.value = true
    const uid = id.value
    if (!uid) return
    const current = mediaId.value
    if (fallbackTried.has(uid) && fallbackTried.get(uid) === current) return
    fallbackTried.set(uid, current)
    await resolveAvatarFallback(uid)
    if (id.value === uid) error.value = false
  }

  return { url, error, onAvatarError }
}
