// What the sticker picker lays out: the recent stickers found among the installed packs, then one
// section per installed pack.
import type { Sticker, StickerPack } from './stickerModels'

export const PICKER_COLUMNS = 5
export const PICKER_CELL_PX = 64
export const PICKER_GAP_PX = 4
export const RECENT_LIMIT = 10

export type PickerSection =
  | { key: 'recent'; kind: 'recent'; stickers: Sticker[] }
  | { key: string; kind: 'pack'; pack: StickerPack; stickers: Sticker[] }

/** Recent media ids looked up among the installed packs' stickers; ids not found are skipped. */
export function recentStickers(recentIds: readonly string[], packs: readonly StickerPack[]): Sticker[] {
  const byMedia = new Map<string, Sticker>()
  for (const p of packs)
    for (const s of p.stickers) if (s.media_id && !byMedia.has(s.media_id)) byMedia.set(s.media_id, s)
  const out: Sticker[] = []
  for (const id of recentIds) {
    const s = byMedia.get(id)
    if (s) out.push(s)
    if (out.length >= RECENT_LIMIT) break
  }
  return out
}

export function pickerSections(recentIds: readonly string[], packs: readonly StickerPack[]): PickerSection[] {
  const recent = recentStickers(recentIds, packs)
  const out: PickerSection[] = recent.length ? [{ key: 'recent', kind: 'recent', stickers: recent }] : []
  for (const p of packs) out.push({ key: `pack-${p.id}`, kind: 'pack', pack: p, stickers: p.stickers })
  return out
}

/** The height of a section's grid, known before it is drawn. */
export function gridHeight(count: number): number {
  const rows = Math.ceil(count / PICKER_COLUMNS)
  return rows === 0 ? 0 : rows * PICKER_CELL_PX + (rows - 1) * PICKER_GAP_PX
}

/** The selected tab: the last section whose top is at most 8 px below the scroll position. */
export function selectedSection(tops: readonly number[], scrollTop: number): number {
  let selected = 0
  tops.forEach((top, i) => {
    if (top <= scrollTop + 8) selected = i
  })
  return selected
}
