// Work the first page does not show (the call store on the sign-in page, the update check, the
// hotkeys' native registration, the views over every page) starts once that page is painted:
// before, it takes the page's thread and the shell's from the first render.
import { ref } from 'vue'

/** True from the frame that painted the first route's view on. */
export const firstPagePainted = ref(false)

let painted: Promise<void> | null = null

// A hidden window draws no frames: the timer stands in for the frame there.
const HIDDEN_WINDOW_MS = 500

/**
 * Resolves after the frame that follows `ready` (the first route's view in place): the animation
 * frame callback runs before that frame is drawn, the task it posts once the frame is out. Later
 * calls get the first call's promise.
 */
export function afterFirstPage(ready: Promise<unknown>): Promise<void> {
  painted ??= ready
    .catch(() => undefined)
    .then(
      () =>
        new Promise<void>((resolve) => {
          const done = () => {
            firstPagePainted.value = true
            resolve()
          }
          const fallback = setTimeout(done, HIDDEN_WINDOW_MS)
          requestAnimationFrame(() =>
            setTimeout(() => {
              clearTimeout(fallback)
              done()
            }, 0),
          )
        }),
    )
  return painted
}
