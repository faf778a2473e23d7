// Picture addresses of sticker media, module-wide: each media id is looked up once while the page
// lives; a failed lookup is remembered as none and the sticker shows its emoji.
import { shallowReactive } from 'vue'
import { getCachedMediaUrl } from '@/core/media/mediaCache'
import { registerSessionReset } from '@/core/session/sessionReset'

const urls = shallowReactive(new Map<string, string | null>())
const pending = new Set<string>()
// Bumped by a sign-out: a lookup started before it does not fill the next user's cache.
let generation = 0

registerSessionReset('sticker pictures', () => {
  generation++
  urls.clear()
  pending.clear()
})

async function lookUp(mediaId: string, gen: number): Promise<void> {
  let url: string | null
  try {
    url = await getCachedMediaUrl(mediaId)
  } catch {
    url = null
  }
  if (gen !== generation) return
  pending.delete(mediaId)
  urls.set(mediaId, url)
}

/** Looks up, together, the pictures of the ids that have no entry yet and are not being looked up. */
export async function ensureStickerPictures(mediaIds: Iterable<string | null | undefined>): Promise<void> {
  const gen = generation
  const wanted: string[] = []
  for (const id of mediaIds) {
    if (!id || urls.has(id) || pending.has(id)) continue
    pending.add(id)
    wanted.push(id)
  }
  await Promise.all(wanted.map((id) => lookUp(id, gen)))
}

/** The picture address of one media id; none for an empty id, a failed one or one never looked up. */
export function stickerPictureUrl(mediaId: string | null | undefined): string | null {
  return mediaId ? (urls.get(mediaId) ?? null) : null
}
