import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { runSessionResets } from '@/core/session/sessionReset'

const net = vi.hoisted(() => ({ chatRequest: vi.fn() }))
const media = vi.hoisted(() => ({ getCachedMediaUrl: vi.fn() }))
vi.mock('@/core/services/chatClient', async (original) => ({ ...(await original<object>()), ...net }))
vi.mock('@/core/media/mediaCache', async (original) => ({ ...(await original<object>()), ...media }))

const { useStickerStore } = await import('./stickerStore')
const { cataloguePageOf, installedPacksOf, normalizePack } = await import('./stickerModels')
const { ensureStickerPictures, stickerPictureUrl } = await import('./stickerPictures')
const { useUserStore } = await import('@/core/users/userStore')

const sticker = (id: number, media_id = `m${id}`) => ({ id, media_id, width: 128, height: 128 })
const pack = (id: number, stickers = [sticker(id * 10 + 1)], extra: Record<string, unknown> = {}) => ({
  id,
  name: `P${id}`,
  author_id: 'user-bob',
  stickers,
  ...extra,
})

/** An answer the test gives when it chooses. */
function held<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((res) => (resolve = res))
  return { promise, resolve }
}

const calls = () => net.chatRequest.mock.calls.map(([path, o]) => `${o?.method ?? 'GET'} ${path}`)

beforeEach(async () => {
  setActivePinia(createPinia())
  await runSessionResets()
  net.chatRequest.mockReset()
  media.getCachedMediaUrl.mockReset()
  media.getCachedMediaUrl.mockImplementation(async (id: string) => `https://cdn.test/${id}`)
})

describe('service answers', () => {
  it('reads packs field by field, with defaults for what is missing or mistyped', () => {
    expect(normalizePack({ id: 7, stickers: [{ id: 1, width: 'wide' }], thumb_media_id: 5 })).toEqual({
      id: 7,
      name: '',
      author_id: '',
      is_builtin: false,
      thumb_media_id: null,
      stickers: [{ id: 1, pack_id: 7, media_id: '', emoji: '', position: 0, width: null, height: null }],
      sticker_count: 1,
      installed: false,
      created_at: null,
    })
    expect(normalizePack({ id: 8, stickers: 'none', sticker_count: 40 })).toMatchObject({
      stickers: [],
      sticker_count: 40,
    })
  })

  it.each([
    ['a bare list', [pack(1), { id: '2' }], [1]],
    [
      'an object with packs, entries without a numeric id dropped',
      { packs: [{ name: 'x' }, pack(3), null] },
      [3],
    ],
    ['anything else', { data: [pack(4)] }, []],
  ])('takes the installed packs from %s', (_, answer, ids) => {
    expect(installedPacksOf(answer).map((p) => p.id)).toEqual(ids)
  })

  it.each([
    [
      'drops entries without a numeric id',
      { packs: [pack(1), { id: 'x' }, 5], next_cursor: '30' },
      [1],
      '30',
    ],
    ['reads an empty cursor as none', { packs: [pack(2)], next_cursor: '' }, [2], null],
    ['ends at an answer that is not an object', 'oops', [], null],
    ['ends at a null answer', null, [], null],
  ])('catalogue page: %s', (_, answer, ids, cursor) => {
    const page = cataloguePageOf(answer)
    expect(page.packs.map((p) => p.id)).toEqual(ids)
    expect(page.next_cursor).toBe(cursor)
  })
})

describe('useStickerStore', () => {
  it('loads the catalogue page by page, merging by id, and asks nothing after the last page', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1), pack(2)], next_cursor: '2' })
    await store.loadDiscover()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(2, [], { name: 'новый' }), pack(3)] })
    await store.loadDiscover()
    expect(store.discover.map((p) => [p.id, p.name])).toEqual([
      [1, 'P1'],
      [2, 'новый'],
      [3, 'P3'],
    ])
    expect(store.discoverEnded).toBe(true)
    expect(calls()).toEqual([
      'GET /v1/chat/stickers/packs/discover?limit=30',
      'GET /v1/chat/stickers/packs/discover?limit=30&cursor=2',
    ])
    await store.loadDiscover()
    expect(net.chatRequest).toHaveBeenCalledTimes(2)
    // A reset starts again from the first page.
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(9)], next_cursor: null })
    await store.loadDiscover(true)
    expect(store.discover.map((p) => p.id)).toEqual([9])
  })

  it('ends the catalogue at an answer that is not an object', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce([pack(1)])
    await store.loadDiscover()
    expect(store.discover).toEqual([])
    expect(store.discoverEnded).toBe(true)
  })

  it('marks catalogue packs installed, looks up their pictures and asks for their authors', async () => {
    const store = useStickerStore()
    const users = useUserStore()
    const ensure = vi.spyOn(users, 'ensureProfiles')
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1), pack(2)] })
    await store.loadDiscover()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(2, [sticker(21)], { thumb_media_id: 'thumb-2' })] })
    await store.loadInstalled()
    expect(store.discover.map((p) => p.installed)).toEqual([false, true])
    expect(ensure).toHaveBeenLastCalledWith(['user-bob'])
    await vi.waitFor(() => expect(stickerPictureUrl('thumb-2')).toBe('https://cdn.test/thumb-2'))
    expect(stickerPictureUrl('m21')).toBe('https://cdn.test/m21')
  })

  it('shares one request among overlapping loads; a load after an install is not answered by an older one', async () => {
    const store = useStickerStore()
    const first = held<unknown>()
    net.chatRequest.mockReturnValueOnce(first.promise)
    const a = store.loadInstalled()
    const b = store.loadInstalled()
    expect(net.chatRequest).toHaveBeenCalledTimes(1)

    net.chatRequest.mockResolvedValueOnce(undefined) // install
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1), pack(5)] }) // the reload after it
    await store.install(5)
    first.resolve({ packs: [pack(1)] }) // asked before the install: too old to write
    await Promise.all([a, b])
    expect(store.packs.map((p) => p.id)).toEqual([1, 5])
    expect(store.loadingInstalled).toBe(false)
    expect(calls()).toEqual([
      'GET /v1/chat/stickers/packs',
      'POST /v1/chat/stickers/packs/5/install',
      'GET /v1/chat/stickers/packs',
    ])
  })

  it('keeps the lists when a load fails and records the message', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1)] })
    await store.loadInstalled()
    net.chatRequest.mockRejectedValueOnce(new Error('Сервис недоступен'))
    await store.loadInstalled()
    expect(store.packs.map((p) => p.id)).toEqual([1])
    expect(store.error).toBe('Сервис недоступен')
    expect(store.loadingInstalled).toBe(false)
  })

  it('finds the pack of a loaded sticker without a request, and fetches any other by its media id', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1, [sticker(11, 'a/b')])] })
    await store.loadInstalled()
    expect((await store.packForSticker('a/b')).id).toBe(1)
    expect(net.chatRequest).toHaveBeenCalledTimes(1)

    net.chatRequest.mockResolvedValueOnce(pack(4, [sticker(41, 'x y')], { installed: false }))
    expect((await store.packForSticker('x y')).id).toBe(4)
    expect(calls().at(-1)).toBe('GET /v1/chat/stickers/packs/by-sticker/x%20y')
    expect(store.discover.map((p) => p.id)).toEqual([4])
    expect(store.packs.map((p) => p.id)).toEqual([1])
    // Now in the catalogue list: asked again, it answers from there.
    await store.packForSticker('x y')
    expect(net.chatRequest).toHaveBeenCalledTimes(2)
  })

  it('removes a sticker from every list that holds its pack, one lower in count', async () => {
    const store = useStickerStore()
    const full = pack(1, [sticker(11), sticker(12)], { sticker_count: 120, author_id: 'user-alice' })
    net.chatRequest.mockResolvedValueOnce({ packs: [full], next_cursor: null })
    await store.loadDiscover()
    net.chatRequest.mockResolvedValueOnce({ packs: [full] })
    await store.loadInstalled()
    net.chatRequest.mockResolvedValueOnce(undefined)
    await store.removeSticker(1, 11)
    expect(calls().at(-1)).toBe('DELETE /v1/chat/stickers/packs/1/stickers/11')
    for (const list of [store.packs, store.discover]) {
      expect(list[0].sticker_count).toBe(119)
      expect(list[0].stickers.map((s) => s.id)).toEqual([12])
    }
  })

  it('keeps both lists in step on create, uninstall and delete, and passes refusals on', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce(pack(7, [sticker(71)], { author_id: 'user-alice' }))
    const created = await store.create('Мой', [{ media_id: 'm71', emoji: '', width: 64, height: 64 }])
    expect(created.installed).toBe(true)
    expect(net.chatRequest.mock.calls.at(-1)).toEqual([
      '/v1/chat/stickers/packs',
      {
        method: 'POST',
        body: JSON.stringify({
          name: 'Мой',
          stickers: [{ media_id: 'm71', emoji: '', width: 64, height: 64 }],
        }),
      },
    ])
    expect([store.packs.length, store.discover.length]).toEqual([1, 1])

    net.chatRequest.mockResolvedValueOnce(undefined)
    await store.uninstall(7)
    expect(store.packs).toEqual([])
    expect(store.discover[0].installed).toBe(false)

    net.chatRequest.mockRejectedValueOnce(new Error('Это не ваш набор'))
    await expect(store.remove(7)).rejects.toThrow('Это не ваш набор')
    expect(store.discover.length).toBe(1)
    net.chatRequest.mockResolvedValueOnce(undefined)
    await store.remove(7)
    expect(store.discover).toEqual([])
  })

  it('empties on sign-out, and an answer asked for before it is dropped', async () => {
    const store = useStickerStore()
    net.chatRequest.mockResolvedValueOnce({ packs: [pack(1)] })
    await store.loadInstalled()
    const late = held<unknown>()
    net.chatRequest.mockReturnValueOnce(late.promise)
    const loading = store.loadDiscover()
    await runSessionResets()
    late.resolve({ packs: [pack(2)], next_cursor: '30' })
    await loading
    expect(store.packs).toEqual([])
    expect(store.discover).toEqual([])
    expect(store.loadingDiscover).toBe(false)
  })
})

describe('sticker pictures', () => {
  it('looks each id up once, remembering a failure as none', async () => {
    media.getCachedMediaUrl.mockRejectedValueOnce(new Error('gone'))
    await Promise.all([ensureStickerPictures(['bad', 'ok', '', 'ok']), ensureStickerPictures(['bad'])])
    await ensureStickerPictures(['bad', 'ok'])
    expect(media.getCachedMediaUrl.mock.calls.map(([id]) => id)).toEqual(['bad', 'ok'])
    expect(stickerPictureUrl('bad')).toBeNull()
    expect(stickerPictureUrl('ok')).toBe('https://cdn.test/ok')
    expect(stickerPictureUrl('')).toBeNull()
  })
})
