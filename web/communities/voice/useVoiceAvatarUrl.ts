// The avatar address a voice view shows for a user. Other users' come from the peer avatars; the
// signed-in user's own picture is not among them, so it is read from the media cache once and kept
// for the page's life (a changed own avatar shows after a reload).
import { computed, ref, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { ensurePeerAvatars, getPeerAvatarUrl } from '@/core/media/peerAvatars'
import { getCachedMediaUrl } from '@/core/media/mediaCache'
import { registerSessionReset } from '@/core/session/sessionReset'
import { useCommunityStore } from '../store/communityStore'

const ownUrls = new Map<string, string>()
let ownLoad: Promise<void> | null = null
registerSessionReset('voice own avatar', () => {
  ownUrls.clear()
  ownLoad = null
})

/** One load at a time; a request that finds one running waits for it and reads the cache. */
export async function loadOwnAvatarUrl(userId: string, mediaId: string): Promise<string | null> {
  const cached = ownUrls.get(userId)
  if (cached) return cached
  if (ownLoad) {
    await ownLoad.catch(() => undefined)
    return ownUrls.get(userId) ?? null
  }
  const load = (async () => {
    try {
      ownUrls.set(userId, await getCachedMediaUrl(mediaId))
    } catch (e) {
      console.warn('[community] own avatar failed:', e)
    }
  })()
  ownLoad = load
  try {
    await load
  } finally {
    if (ownLoad === load) ownLoad = null
  }
  return ownUrls.get(userId) ?? null
}

export function useVoiceAvatarUrl(userId: MaybeRefOrGetter<string | null | undefined>) {
  const store = useCommunityStore()
  const ownUrl = ref<string | null>(null)
  const isOwn = () => {
    const id = toValue(userId)
    return !!id && store.currentUser?.id === id
  }

  // Each source compared on its own: a getter of one array would be a new array, and so a change,
  // whenever anything it reads is touched (the row's participant entry at every speaker change).
  watch(
    [() => toValue(userId), () => store.currentUser?.id, () => store.currentUser?.avatar_media_id],
    async ([id, , mediaId]) => {
      ownUrl.value = null
      if (!id) return
      if (!isOwn()) {
        void ensurePeerAvatars([id]).catch((e) => console.warn('[community] avatars failed:', e))
        return
      }
      if (!mediaId) return
      const url = await loadOwnAvatarUrl(id, mediaId)
      // the id may have changed while the cache answered
      if (toValue(userId) === id) ownUrl.value = url
    },
    { immediate: true },
  )

  const url = computed(() => {
    const id = toValue(userId)
    if (!id) return null
    return isOwn() ? ownUrl.value : getPeerAvatarUrl(id)
  })
  return { url }
}
