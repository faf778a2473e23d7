// A long list drawn a page at a time: the first rows at once, the next ones when the end of what
// is drawn scrolls into view. A list of thousands then costs what a screenful costs.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'

export const LIST_PAGE_ROWS = 30

export function useGrowingList<T>(items: () => readonly T[], page = LIST_PAGE_ROWS) {
  const count = ref(page)
  const visible = computed(() => {
    const all = items()
    return all.length <= count.value ? all : all.slice(0, count.value)
  })
  const hasMore = computed(() => items().length > count.value)
  /** The element after the last drawn row; reaching it draws the next page. */
  const sentinel: Ref<HTMLElement | null> = ref(null)

  let observer: IntersectionObserver | null = null
  const grow = () => {
    if (hasMore.value) count.value += page
  }
  watch(sentinel, (element) => {
    observer?.disconnect()
    observer = null
    if (!element || typeof IntersectionObserver === 'undefined') return
    observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) grow()
    })
    observer.observe(element)
  })
  onBeforeUnmount(() => observer?.disconnect())

  return { visible, hasMore, sentinel, grow }
}
