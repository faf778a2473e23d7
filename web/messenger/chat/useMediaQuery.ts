// Whether a media query matches, kept current by the query's "change" event.
import { getCurrentInstance, onBeforeUnmount, ref, type Ref } from 'vue'

export function useMediaQuery(query: string): Ref<boolean> {
  const matches = ref(false)
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return matches
  const list = window.matchMedia(query)
  matches.value = list.matches
  const onChange = (e: MediaQueryListEvent) => {
    matches.value = e.matches
  }
  list.addEventListener('change', onChange)
  if (getCurrentInstance()) onBeforeUnmount(() => list.removeEventListener('change', onChange))
  return matches
}
