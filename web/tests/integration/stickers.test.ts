// The sticker store against the development service: shared and superseded loads under delays, the
// catalogue to its end, and an own pack from upload to deletion.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { runSessionResets } from '@/core/session/sessionReset'
import { uploadNewStickers } from '@/messenger/stickers/stickerText'
import { useStickerStore } from '@/messenger/stickers/stickerStore'
import { control, requestCount, signIn } from './service'

const PACKS = '/api/v1/chat/stickers/packs'
const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
)
const png = (name: string) => new File([PNG], name, { type: 'image/png' })
const names = (list: { name: string }[]) => list.map((p) => p.name)

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  setActivePinia(createPinia())
  await runSessionResets()
  await signIn('alice')
})
afterEach(async () => {
  await control('faults', undefined, 'DELETE')
})

describe('sticker store against the service', () => {
  it('overlapping installed-pack loads send one request', async () => {
    const store = useStickerStore()
    await control('faults', { path: PACKS, method: 'GET', delay_ms: 300, pass_through: true })
    await Promise.all([store.loadInstalled(), store.loadInstalled(), store.loadInstalled()])
    expect(await requestCount('GET', PACKS)).toBe(1)
    expect(names(store.packs)).toEqual(['Котики', 'Мои стикеры'])
  })

  it('a pack installed while a slow load runs stays installed', async () => {
    const store = useStickerStore()
    await store.loadDiscover()
    await control('faults', { path: PACKS, method: 'GET', delay_ms: 500, pass_through: true })
    const slow = store.loadInstalled()
    await store.install(2)
    await slow
    expect(names(store.packs)).toEqual(['Котики', 'Мои стикеры', 'Смайлики'])
    expect(store.discover.find((p) => p.id === 2)?.installed).toBe(true)
  })

  it('walks the catalogue to its end and finds the pack of a sticker it has not loaded', async () => {
    const store = useStickerStore()
    await store.loadInstalled()
    await store.loadDiscover()
    expect(store.discover).toHaveLength(30)
    expect(store.discover.filter((p) => p.installed).map((p) => p.id)).toEqual([1, 3])
    await store.loadDiscover()
    expect(store.discover).toHaveLength(33)
    expect(store.discoverEnded).toBe(true)
    const lastPage = await requestCount('GET', `${PACKS}/discover`)
    await store.loadDiscover()
    expect(await requestCount('GET', `${PACKS}/discover`)).toBe(lastPage)

    // A fresh page knows no catalogue: the pack comes by the sticker's media id.
    setActivePinia(createPinia())
    const fresh = useStickerStore()
    const pack = await fresh.packForSticker('seed-sticker-33-1')
    expect(pack.name).toBe('Набор 30')
    expect(fresh.discover.map((p) => p.id)).toEqual([33])
  })

  it('an own pack is created from uploads, grows, loses a sticker and is deleted', async () => {
    const store = useStickerStore()
    await store.loadInstalled()
    const created = await store.create('Тестовый', await uploadNewStickers([png('a.png'), png('b.png')]))
    expect(created).toMatchObject({ author_id: 'user-alice', sticker_count: 2, installed: true })
    expect(created.stickers[0]).toMatchObject({ width: 1, height: 1 })

    await store.addStickers(created.id, await uploadNewStickers([png('c.png')]))
    const grown = () => store.packs.find((p) => p.id === created.id)!
    expect(grown().sticker_count).toBe(3)
    await store.removeSticker(created.id, grown().stickers[0].id)
    expect(grown().sticker_count).toBe(2)

    await store.remove(created.id)
    expect(store.packs.some((p) => p.id === created.id)).toBe(false)
    await store.loadInstalled()
    expect(names(store.packs)).toEqual(['Котики', 'Мои стикеры'])
    // Somebody else's pack cannot be changed: the service's refusal reaches the caller.
    await expect(store.remove(1)).rejects.toThrow('Это не ваш набор')
  })

  it('sign-out while the catalogue loads leaves the store empty', async () => {
    const store = useStickerStore()
    await control('faults', { path: `${PACKS}/discover`, method: 'GET', delay_ms: 300, pass_through: true })
    const loading = store.loadDiscover()
    await runSessionResets()
    await loading
    expect(store.discover).toEqual([])
    expect(store.loadingDiscover).toBe(false)
  })
})
