// Work the first page does not show (the call store on the sign-in page, the update check, the
// hotkeys' native registration, the toaster, the connectivity checks, the views over every page)
// starts once that page is on screen: before, it takes the page's thread and the shell's from the
// first render, and its requests to the shell compete with the shell drawing that first frame.
import { ref } from 'vue'

/** True once the first route's view is on screen. */
export const firstPagePainted = ref(false)

let painted: Promise<void> | null = null

// A hidden window draws no frames: the timer stands in for the frame there.
const HIDDEN_WINDOW_MS = 500
const CONTENTFUL = 'first-contentful-paint'

/** Calls `shown` once the engine reports the page's first contentful paint; false where it cannot. */
function onFirstContentfulPaint(shown: () => void): boolean {
  if (
    typeof PerformanceObserver === 'undefined' ||
    !PerformanceObserver.supportedEntryTypes?.includes('paint')
  )
    return false
  const observer = new PerformanceObserver((list) => {
    if (!list.getEntriesByName(CONTENTFUL).length) return
    observer.disconnect()
    shown()
  })
  observer.observe({ type: 'paint', buffered: true })
  return true
}

/**
 * Resolves once the first route's view (in place when `ready` resolves) is on screen: at the
 * page's first contentful paint, which the engine reports once the frame is presented, not only
 * drawn. Where the page had painted content before (or paint timing is missing), in the task
 * after the frame that follows `ready`. Later calls get the first call's promise.
 */
export function afterFirstPage(ready: Promise<unknown>): Promise<void> {
  painted ??= ready
    .catch(() => undefined)
    .then(
      () =>
        new Promise<void>((resolve) => {
          let settled = false
          const done = () => {
            if (settled) return
            settled = true
            clearTimeout(fallback)
            firstPagePainted.value = true
            resolve()
          }
          const fallback = setTimeout(done, HIDDEN_WINDOW_MS)
          const paintedBefore = performance.getEntriesByName?.(CONTENTFUL).length > 0
          if (paintedBefore || !onFirstContentfulPaint(done)) requestAnimationFrame(() => setTimeout(done, 0))
        }),
    )
  return painted
}
