// The sticker operations of the chat service. Errors are the chat client's, with the service's message.
import { chatRequest } from '@/core/services/chatClient'
import {
  cataloguePageOf,
  installedPacksOf,
  packOf,
  type CataloguePage,
  type NewSticker,
  type StickerPack,
} from './stickerModels'

const PACKS = '/v1/chat/stickers/packs'
export const CATALOGUE_PAGE_SIZE = 30

const json = (body: unknown) => JSON.stringify(body)

export async function fetchInstalledPacks(): Promise<StickerPack[]> {
  return installedPacksOf(await chatRequest(PACKS))
}

export async function fetchCataloguePage(cursor: string | null): Promise<CataloguePage> {
  const q = new URLSearchParams({ limit: String(CATALOGUE_PAGE_SIZE) })
  if (cursor) q.set('cursor', cursor)
  return cataloguePageOf(await chatRequest(`${PACKS}/discover?${q}`))
}

export async function fetchPackBySticker(mediaId: string): Promise<StickerPack> {
  return packOf(await chatRequest(`${PACKS}/by-sticker/${encodeURIComponent(mediaId)}`))
}

export async function createPackApi(name: string, stickers: NewSticker[]): Promise<StickerPack> {
  return packOf(await chatRequest(PACKS, { method: 'POST', body: json({ name, stickers }) }))
}

export async function addStickersApi(packId: number, stickers: NewSticker[]): Promise<StickerPack> {
  return packOf(
    await chatRequest(`${PACKS}/${packId}/stickers`, { method: 'POST', body: json({ stickers }) }),
  )
}

export async function deleteStickerApi(packId: number, stickerId: number): Promise<void> {
  await chatRequest(`${PACKS}/${packId}/stickers/${stickerId}`, { method: 'DELETE' })
}

export async function deletePackApi(packId: number): Promise<void> {
  await chatRequest(`${PACKS}/${packId}`, { method: 'DELETE' })
}

export async function installPackApi(packId: number): Promise<void> {
  await chatRequest(`${PACKS}/${packId}/install`, { method: 'POST' })
}

export async function uninstallPackApi(packId: number): Promise<void> {
  await chatRequest(`${PACKS}/${packId}/install`, { method: 'DELETE' })
}
