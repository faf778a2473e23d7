// Full-size addresses of the media tab's tiles, signed together whenever new ids appear. A failed
// one stays without an address (its tile keeps the icon) and is tried again at the next change.
import { ref, watch, type Ref } from 'vue'
import { getSignedMediaUrl } from '@/core/services/mediaApi'

export function useMediaUrls(mediaIds: () => string[]) {
  const urls: Ref<Map<string, string>> = ref(new Map())
  const signing = new Set<string>()
  let generation = 0

  function reset(): void {
    generation++
    urls.value = new Map()
    signing.clear()
  }

  async function signNew(ids: string[]): Promise<void> {
    const wanted = [...new Set(ids)].filter((id) => !urls.value.has(id) && !signing.has(id))
    if (wanted.length === 0) return
    const gen = generation
    for (const id of wanted) signing.add(id)
    const results = await Promise.allSettled(wanted.map((id) => getSignedMediaUrl(id)))
    if (gen !== generation) return
    for (const id of wanted) signing.delete(id)
    const next = new Map(urls.value)
    results.forEach((r, i) => {
      if (r.status === 'fulfilled') next.set(wanted[i], r.value.accessUrl)
    })
    urls.value = next
  }

  watch(mediaIds, (ids) => void signNew(ids), { immediate: true })
  return { urls, reset }
}
