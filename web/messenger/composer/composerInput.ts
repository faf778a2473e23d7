// Small pieces of the composer's field and file picker.

export const FILE_ACCEPT = 'image/*,video/*,audio/*,.pdf,.doc,.docx,.xls,.xlsx,.ppt,.pptx,.txt,.zip,.rar'
export const FIELD_MIN_PX = 36
export const FIELD_MAX_PX = 144

/** What the sticker handler receives (the sticker store brings the full record). */
export interface ComposerSticker {
  media_id: string
  width?: number
  height?: number
}

/**
 * Grows the field with its content between the two limits. Done by hand because the desktop web
 * view predates CSS `field-sizing`.
 */
export function fitFieldHeight(el: HTMLTextAreaElement | null): void {
  if (!el) return
  el.style.height = 'auto'
  const border = el.offsetHeight - el.clientHeight
  const wanted = el.scrollHeight + Math.max(border, 0)
  el.style.height = `${Math.min(Math.max(wanted, FIELD_MIN_PX), FIELD_MAX_PX)}px`
}
