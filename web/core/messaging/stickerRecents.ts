// The stickers the user sent last, newest first, for the sticker picker.
import { ref } from 'vue'
import { registerSessionReset } from '../session/sessionReset'

export const STICKER_RECENTS_KEY = 'kavronet-sticker-recents-v1'
export const STICKER_RECENTS_MAX = 10

function readRecents(): string[] {
  let value: unknown
  try {
    value = JSON.parse(localStorage.getItem(STICKER_RECENTS_KEY) ?? 'null')
  } catch {
    return []
  }
  if (!Array.isArray(value)) return []
  return value.filter((v): v is string => typeof v === 'string').slice(0, STICKER_RECENTS_MAX)
}

export const stickerRecents = ref<string[]>(readRecents())

// Sign-out removes the stored list; the next user starts with an empty one.
registerSessionReset('sticker recents', () => {
  stickerRecents.value = []
})

export function recordStickerUse(mediaId: string): void {
  if (!mediaId) return
  const next = [mediaId, ...stickerRecents.value.filter((id) => id !== mediaId)].slice(0, STICKER_RECENTS_MAX)
  stickerRecents.value = next
  try {
    localStorage.setItem(STICKER_RECENTS_KEY, JSON.stringify(next))
  } catch {
    /* storage full or unavailable: the list lasts as long as the page */
  }
}
