// How much of a message's text a bubble draws before "Показать полностью". Far above what a
// person writes in one message, far below what stalls the window when laid out (megabytes).
import { startOf } from '@/core/messaging/display'

export const SHOWN_TEXT_CHARS = 4000

export interface ShownText {
  text: string
  /** Part of the text is left out (behind "Показать полностью"). */
  cut: boolean
}

/** The start of `text` to draw, ending with "…" when cut; all of it once `expanded`. */
export function shownText(text: string, expanded: boolean): ShownText {
  if (expanded || text.length <= SHOWN_TEXT_CHARS) return { text, cut: false }
  return { text: `${startOf(text, SHOWN_TEXT_CHARS)}…`, cut: true }
}
