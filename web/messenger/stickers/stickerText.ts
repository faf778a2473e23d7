// Texts and sizes the sticker views share.
import { getUserId } from '@/core/session/tokens'
import { pluralRu } from '@/core/session/plural'
import { uploadMedia } from '@/core/services/mediaApi'
import type { NewSticker, StickerPack } from './stickerModels'

export const BRAND_AUTHOR = 'Kavronet'
export const IMAGE_ACCEPT = 'image/png,image/webp,image/jpeg'

export const packCountText = (n: number) => `${n} ${pluralRu(n, 'пак', 'пака', 'паков')}`
export const stickerCountText = (n: number) => `${n} ${pluralRu(n, 'стикер', 'стикера', 'стикеров')}`

type DisplayName = (id: string, fallback?: string) => string

/** The picker's author line: the author's name, else the brand for a built-in pack; none without an author. */
export function pickerAuthorLine(pack: StickerPack, displayName: DisplayName): string | null {
  if (!pack.author_id) return null
  const name = displayName(pack.author_id, '').trim()
  if (name) return name
  return pack.is_builtin ? BRAND_AUTHOR : null
}

/** The author in the manager and the preview: the brand for a built-in pack, else the name, else "Автор". */
export function packAuthorText(pack: StickerPack, displayName: DisplayName): string {
  if (pack.is_builtin) return BRAND_AUTHOR
  return (pack.author_id && displayName(pack.author_id, '').trim()) || 'Автор'
}

export const packLine = (pack: StickerPack, displayName: DisplayName) =>
  `${stickerCountText(pack.sticker_count)} · ${packAuthorText(pack, displayName)}`

export function isOwnPack(pack: StickerPack): boolean {
  const me = getUserId()
  return !!me && pack.author_id === me
}

export const packThumb = (pack: StickerPack): string | null =>
  pack.thumb_media_id || pack.stickers[0]?.media_id || null

/** A sticker's own side when it is known and at most `max`, else `fallback`. */
export function fitSide(value: number | null | undefined, max: number, fallback: number): number {
  return typeof value === 'number' && value > 0 && value <= max ? value : fallback
}

/** Uploads the pictures in parallel; the new stickers keep the files' order. */
export async function uploadNewStickers(files: File[]): Promise<NewSticker[]> {
  const uploads = await Promise.all(files.map((f) => uploadMedia(f)))
  return uploads.map((u) => ({ media_id: u.media_id, emoji: '', width: u.width, height: u.height }))
}

export const failureText = (e: unknown, fallback: string) =>
  e instanceof Error && e.message ? e.message : fallback
