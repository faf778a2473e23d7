// A community's picture. The service hands back icon_url as it was given: the client uploads a
// picture and sends its media id, so an id is resolved through signed media (and the disk cache in
// the desktop shell). An address is loaded only when it is an http(s) address of the media service
// itself; anything else (another host, javascript:, data:) is no picture, and the initial shows.
import { ref, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'
import { chatServiceBaseUrl } from '@/core/config'
import { getCachedMediaUrl } from '@/core/media/mediaCache'

const MEDIA_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$/
const mediaOrigin = new URL(chatServiceBaseUrl).origin

function isMediaServiceAddress(text: string): boolean {
  if (!/^https?:\/\//i.test(text)) return false
  try {
    return new URL(text).origin === mediaOrigin
  } catch {
    return false
  }
}

/** An address the page may load as the picture: the media service's, or an object URL of this page. */
function loadable(url: string): string | null {
  if (isMediaServiceAddress(url)) return url
  return url.startsWith(`blob:${window.location.origin}/`) ? url : null
}

// One look-up per media id for the page's life: many rows show the same community.
const resolved = new Map<string, Promise<string | null>>()

export function resolveCommunityIcon(iconUrl: unknown): Promise<string | null> {
  const text = typeof iconUrl === 'string' ? iconUrl.trim() : ''
  if (!text) return Promise.resolve(null)
  if (isMediaServiceAddress(text)) return Promise.resolve(text)
  if (!MEDIA_ID.test(text)) return Promise.resolve(null)
  let known = resolved.get(text)
  if (!known) {
    known = getCachedMediaUrl(text, 'full')
      .then(loadable)
      .catch((e: unknown) => {
        console.warn('[community] icon failed:', e)
        resolved.delete(text)
        return null
      })
    resolved.set(text, known)
  }
  return known
}

/** The picture's address for a view, or null (show the initial). */
export function useCommunityIcon(iconUrl: MaybeRefOrGetter<unknown>): Ref<string | null> {
  const url = ref<string | null>(null)
  let asked = 0
  watch(
    () => toValue(iconUrl),
    async (value) => {
      const mine = ++asked
      url.value = null
      const next = await resolveCommunityIcon(value)
      if (mine === asked) url.value = next
    },
    { immediate: true },
  )
  return url
}

/** The first character of the trimmed name, upper-cased; "?" for a blank name. */
export function communityInitial(name: unknown): string {
  const text = typeof name === 'string' ? name.trim() : ''
  return text ? [...text][0].toUpperCase() : '?'
}

/** Forgets resolved pictures (tests). */
export function __forgetCommunityIcons(): void {
  resolved.clear()
}
