// A message for the person that has to outlive a reload of the page (the storage reset reloads
// whatever happened): kept in the tab's session storage and shown once the next page is painted.
import { toast } from '../toast'

const NOTICE_KEY = 'kavro_notice_after_reload'
/** Long enough to read a sentence that names what went wrong. */
export const RELOAD_NOTICE_MS = 10_000

export function showAfterReload(text: string): void {
  try {
    sessionStorage.setItem(NOTICE_KEY, text)
  } catch {
    /* no storage: the log keeps the reason */
  }
}

/** Shows the message the page before the reload left, once. */
export function showNoticeFromBeforeReload(): void {
  let text: string | null
  try {
    text = sessionStorage.getItem(NOTICE_KEY)
    sessionStorage.removeItem(NOTICE_KEY)
  } catch {
    return
  }
  if (text) toast.error(text, { duration: RELOAD_NOTICE_MS })
}
