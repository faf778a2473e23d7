// Sticker packs as the client keeps them: the service's JSON normalised field by field, so that a
// missing or mistyped field never reaches the views.

export interface Sticker {
  id: number
  pack_id: number
  media_id: string
  emoji: string
  position: number
  width: number | null
  height: number | null
}

export interface StickerPack {
  id: number
  name: string
  author_id: string
  is_builtin: boolean
  thumb_media_id: string | null
  stickers: Sticker[]
  sticker_count: number
  installed: boolean
  created_at: string | null
}

/** A sticker as it is added to a pack: the uploaded picture and its size. */
export interface NewSticker {
  media_id: string
  emoji: string
  width: number | null | undefined
  height: number | null | undefined
}

export interface CataloguePage {
  packs: StickerPack[]
  next_cursor: string | null
}

/** A pack holds at most this many stickers. */
export const PACK_STICKER_LIMIT = 120

type Json = Record<string, unknown>

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null)
const numberOrNull = (v: unknown): number | null => (isNumber(v) ? v : null)

/** An entry that can stand for a pack: an object with a numeric id. */
export const isPackRecord = (v: unknown): v is Json & { id: number } => isObject(v) && isNumber(v.id)

export function normalizeSticker(raw: unknown, packId: number): Sticker {
  const o = isObject(raw) ? raw : {}
  return {
    id: isNumber(o.id) ? o.id : 0,
    pack_id: isNumber(o.pack_id) ? o.pack_id : packId,
    media_id: text(o.media_id),
    emoji: text(o.emoji),
    position: isNumber(o.position) ? o.position : 0,
    width: numberOrNull(o.width),
    height: numberOrNull(o.height),
  }
}

export function normalizePack(raw: Json & { id: number }): StickerPack {
  const stickers = Array.isArray(raw.stickers) ? raw.stickers.map((s) => normalizeSticker(s, raw.id)) : []
  return {
    id: raw.id,
    name: text(raw.name),
    author_id: text(raw.author_id),
    is_builtin: raw.is_builtin === true,
    thumb_media_id: textOrNull(raw.thumb_media_id),
    stickers,
    sticker_count: isNumber(raw.sticker_count) ? raw.sticker_count : stickers.length,
    installed: raw.installed === true,
    created_at: textOrNull(raw.created_at),
  }
}

/**
 * One pack answered by the service. An answer that is no pack fails without a message of its own,
 * so that the caller shows its fixed text.
 */
export function packOf(answer: unknown): StickerPack {
  if (!isPackRecord(answer)) throw new Error('')
  return normalizePack(answer)
}

/** The installed packs: a bare list, or an object whose `packs` is the list. */
export function installedPacksOf(answer: unknown): StickerPack[] {
  if (Array.isArray(answer)) return answer.filter(isPackRecord).map(normalizePack)
  if (isObject(answer) && Array.isArray(answer.packs))
    return answer.packs.filter(isPackRecord).map(normalizePack)
  return []
}

/** A catalogue page; an answer that is not an object has no packs and no cursor (the catalogue ends). */
export function cataloguePageOf(answer: unknown): CataloguePage {
  if (!isObject(answer)) return { packs: [], next_cursor: null }
  const packs = Array.isArray(answer.packs) ? answer.packs.filter(isPackRecord).map(normalizePack) : []
  const cursor = typeof answer.next_cursor === 'string' && answer.next_cursor ? answer.next_cursor : null
  return { packs, next_cursor: cursor }
}
