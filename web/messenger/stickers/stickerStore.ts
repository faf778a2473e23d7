// The user's sticker packs and the catalogue loaded so far.
import { defineStore, getActivePinia } from 'pinia'
import { ref, shallowRef } from 'vue'
import { registerSessionReset } from '@/core/session/sessionReset'
import { useUserStore } from '@/core/users/userStore'
import {
  addStickersApi,
  createPackApi,
  deletePackApi,
  deleteStickerApi,
  fetchCataloguePage,
  fetchInstalledPacks,
  fetchPackBySticker,
  installPackApi,
  uninstallPackApi,
} from './stickerApi'
import type { NewSticker, Sticker, StickerPack } from './stickerModels'
import { ensureStickerPictures } from './stickerPictures'

const errorText = (e: unknown) => (e instanceof Error && e.message ? e.message : String(e))

/** The list with `pack` in place of the entry of its id, or appended. */
function upsert(list: StickerPack[], pack: StickerPack): StickerPack[] {
  const i = list.findIndex((p) => p.id === pack.id)
  if (i < 0) return [...list, pack]
  const next = list.slice()
  next[i] = pack
  return next
}

/** `older` merged with `page` by id: an id keeps its first position and takes the newest value. */
function mergeById(older: StickerPack[], page: StickerPack[]): StickerPack[] {
  let out = older
  for (const p of page) out = upsert(out, p)
  return out
}

function picturesOf(packs: StickerPack[]): string[] {
  return packs.flatMap((p) => [p.thumb_media_id ?? '', ...p.stickers.map((s) => s.media_id)])
}

export const useStickerStore = defineStore('stickers', () => {
  const packs = shallowRef<StickerPack[]>([])
  const discover = shallowRef<StickerPack[]>([])
  const discoverCursor = ref<string | null>(null)
  const discoverEnded = ref(false)
  const loadingInstalled = ref(false)
  const loadingDiscover = ref(false)
  const error = ref<string | null>(null)

  // Bumped by a sign-out: answers of requests started before it belong to the previous user.
  let generation = 0
  let installedLoad: Promise<void> | null = null
  // The newest installed-pack load; an older one that answers later does not write.
  let installedSeq = 0

  function withInstalledFlags(list: StickerPack[]): StickerPack[] {
    const ids = new Set(packs.value.map((p) => p.id))
    return list.map((p) => (ids.has(p.id) && !p.installed ? { ...p, installed: true } : p))
  }

  function lookUpExtras(list: StickerPack[]): void {
    void ensureStickerPictures(picturesOf(list))
    void useUserStore()
      .ensureProfiles(list.map((p) => p.author_id))
      .catch(() => undefined)
  }

  async function runInstalledLoad(): Promise<void> {
    const gen = generation
    const seq = ++installedSeq
    loadingInstalled.value = true
    error.value = null
    try {
      const list = await fetchInstalledPacks()
      if (gen !== generation || seq !== installedSeq) return
      packs.value = list
      discover.value = withInstalledFlags(discover.value)
      lookUpExtras(list)
    } catch (e) {
      if (gen === generation && seq === installedSeq) error.value = errorText(e)
    } finally {
      if (gen === generation && seq === installedSeq) loadingInstalled.value = false
    }
  }

  function startInstalledLoad(): Promise<void> {
    const load: Promise<void> = runInstalledLoad().finally(() => {
      if (installedLoad === load) installedLoad = null
    })
    installedLoad = load
    return load
  }

  /** Loads the installed packs; calls while one load runs share it. */
  function loadInstalled(): Promise<void> {
    return installedLoad ?? startInstalledLoad()
  }

  /** A load that sees a change just made: one already running may have been answered before it. */
  const reloadInstalled = (): Promise<void> => startInstalledLoad()

  async function loadDiscover(reset = false): Promise<void> {
    if (loadingDiscover.value || (!reset && discoverEnded.value)) return
    const gen = generation
    loadingDiscover.value = true
    try {
      const page = await fetchCataloguePage(reset ? null : discoverCursor.value)
      if (gen !== generation) return
      const list = withInstalledFlags(page.packs)
      discover.value = reset ? list : mergeById(discover.value, list)
      discoverCursor.value = page.next_cursor
      discoverEnded.value = page.next_cursor === null
      lookUpExtras(list)
    } catch (e) {
      if (gen === generation) error.value = errorText(e)
    } finally {
      if (gen === generation) loadingDiscover.value = false
    }
  }

  function putInBoth(pack: StickerPack): void {
    const installed = { ...pack, installed: true }
    packs.value = upsert(packs.value, installed)
    discover.value = upsert(discover.value, installed)
  }

  async function install(packId: number): Promise<void> {
    await installPackApi(packId)
    const known = discover.value.find((p) => p.id === packId)
    if (known) putInBoth(known)
    await reloadInstalled()
  }

  async function uninstall(packId: number): Promise<void> {
    await uninstallPackApi(packId)
    packs.value = packs.value.filter((p) => p.id !== packId)
    discover.value = discover.value.map((p) => (p.id === packId ? { ...p, installed: false } : p))
  }

  async function create(name: string, stickers: NewSticker[]): Promise<StickerPack> {
    const pack = await createPackApi(name, stickers)
    putInBoth(pack)
    void ensureStickerPictures(picturesOf([pack]))
    return { ...pack, installed: true }
  }

  async function addStickers(packId: number, stickers: NewSticker[]): Promise<void> {
    const pack = await addStickersApi(packId, stickers)
    putInBoth(pack)
    void ensureStickerPictures(pack.stickers.map((s) => s.media_id))
  }

  async function removeSticker(packId: number, stickerId: number): Promise<void> {
    await deleteStickerApi(packId, stickerId)
    // Every list that holds the pack loses the sticker, so the manager and the catalogue agree.
    const drop = (list: StickerPack[]) =>
      list.map((p) => {
        if (p.id !== packId || !p.stickers.some((s) => s.id === stickerId)) return p
        const stickers = p.stickers.filter((s) => s.id !== stickerId)
        return { ...p, stickers, sticker_count: Math.max(0, p.sticker_count - 1) }
      })
    packs.value = drop(packs.value)
    discover.value = drop(discover.value)
  }

  async function remove(packId: number): Promise<void> {
    await deletePackApi(packId)
    packs.value = packs.value.filter((p) => p.id !== packId)
    discover.value = discover.value.filter((p) => p.id !== packId)
  }

  function stickerById(stickerId: number): Sticker | null {
    for (const p of packs.value) {
      const s = p.stickers.find((x) => x.id === stickerId)
      if (s) return s
    }
    return null
  }

  async function packForSticker(mediaId: string): Promise<StickerPack> {
    const holds = (p: StickerPack) => p.stickers.some((s) => s.media_id === mediaId)
    const known = discover.value.find(holds) ?? packs.value.find(holds)
    if (known) return known
    const gen = generation
    const pack = await fetchPackBySticker(mediaId)
    if (gen !== generation) return pack
    discover.value = upsert(discover.value, pack)
    if (pack.installed) packs.value = upsert(packs.value, pack)
    lookUpExtras([pack])
    return pack
  }

  function reset(): void {
    generation++
    installedLoad = null
    packs.value = []
    discover.value = []
    discoverCursor.value = null
    discoverEnded.value = false
    loadingInstalled.value = false
    loadingDiscover.value = false
    error.value = null
  }

  return {
    packs,
    discover,
    discoverCursor,
    discoverEnded,
    loadingInstalled,
    loadingDiscover,
    error,
    loadInstalled,
    loadDiscover,
    install,
    uninstall,
    create,
    addStickers,
    removeSticker,
    remove,
    stickerById,
    packForSticker,
    reset,
  }
})

registerSessionReset('stickers', () => (getActivePinia() ? useStickerStore().reset() : undefined))
