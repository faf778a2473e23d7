// The media cache on real files: the fs and path plugins answered by the Node stand-in in a
// temporary app data folder, downloads over loopback HTTP, the table in sql.js.
import * as fs from 'node:fs'
import * as http from 'node:http'
import type { AddressInfo } from 'node:net'
import * as os from 'node:os'
import * as nodePath from 'node:path'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { __setDbOpenerForTests, getDb } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { installFsStandIn, listTree, type FsStandIn } from '../shell/fs-stand-in'
import { runSessionResets } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import {
  blobTypeOf,
  evictMediaCache,
  getCachedMediaUrl,
  mediaCacheFileName,
  removeCachedMedia,
} from './mediaCache'
import { ensurePeerAvatars, getPeerAvatarUrl } from './peerAvatars'

vi.mock('../services/mediaApi', () => ({
  getSignedMediaUrl: vi.fn(async (mediaId: string, thumbnail = false) => ({
    accessUrl: `${base}/file?${new URLSearchParams({ id: mediaId, thumb: thumbnail ? '1' : '0' })}`,
    expiresAt: Date.now() + 3_600_000,
  })),
}))

const DAY = 86_400_000

let base = ''
let server: http.Server
let hits: string[] = []
// What the loopback "media host" serves per media id: bytes and an optional Content-Type.
let served = new Map<string, { body: Buffer; type?: string }>()

let tmp: string
let appData: string
let mediaDir: string
let standIn: FsStandIn
let db: SqlJsHandle
let blobs: Blob[]

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' }
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end()
    const url = new URL(req.url ?? '/', 'http://x')
    const id = url.searchParams.get('id') ?? ''
    hits.push(`${id}:${url.searchParams.get('thumb')}`)
    const item = served.get(id) ?? { body: Buffer.from(`bytes of ${id}`) }
    const headers: Record<string, string> = { ...cors }
    if (item.type) headers['Content-Type'] = item.type
    res.writeHead(item.body.length ? 200 : 404, headers).end(item.body)
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  tmp = fs.mkdtempSync(nodePath.join(os.tmpdir(), 'kavro-media-'))
  appData = nodePath.join(tmp, 'appdata')
  mediaDir = nodePath.join(appData, 'media')
})

afterAll(async () => {
  await new Promise((r) => server.close(r))
  fs.rmSync(tmp, { recursive: true, force: true })
})

beforeEach(async () => {
  for (const name of fs.readdirSync(tmp)) fs.rmSync(nodePath.join(tmp, name), { recursive: true })
  fs.mkdirSync(appData)
  hits = []
  served = new Map()
  standIn = installFsStandIn(installFakeBridge(), appData)
  db = await openSqlJs()
  __setDbOpenerForTests(async () => db)
  await getDb()
  setActivePinia(createPinia())
  blobs = []
  const create = URL.createObjectURL.bind(URL)
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    blobs.push(blob as Blob)
    return create(blob as Blob)
  })
})

afterEach(async () => {
  await runSessionResets() // object URLs and avatar maps of this test
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

async function cacheRows() {
  return db.select<{
    media_id: string
    kind: string
    local_path: string
    mime_type: string | null
    file_size: number
  }>('SELECT media_id, kind, local_path, mime_type, file_size FROM media_cache ORDER BY media_id, kind')
}

const mediaFiles = () => (fs.existsSync(mediaDir) ? fs.readdirSync(mediaDir).sort() : [])

describe('media cache on disk', () => {
  it('stores a png thumbnail as thumb-<id>.png and a medium without a type as full-<id>.bin, read back without the network', async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3])
    served.set('m_pic', { body: png, type: 'image/png' })
    const url = await getCachedMediaUrl('m_pic', 'thumbnail')
    expect(url).toMatch(/^blob:/)
    expect(mediaFiles()).toEqual(['thumb-m_pic.png'])
    expect(fs.readFileSync(nodePath.join(mediaDir, 'thumb-m_pic.png'))).toEqual(png)
    expect(blobs[0].type).toBe('image/png')

    await getCachedMediaUrl('m_raw')
    expect(mediaFiles()).toEqual(['full-m_raw.bin', 'thumb-m_pic.png'])
    expect(await cacheRows()).toEqual([
      {
        media_id: 'm_pic',
        kind: 'thumbnail',
        local_path: nodePath.join(mediaDir, 'thumb-m_pic.png'),
        mime_type: 'image/png',
        file_size: png.length,
      },
      {
        media_id: 'm_raw',
        kind: 'full',
        local_path: nodePath.join(mediaDir, 'full-m_raw.bin'),
        mime_type: null,
        file_size: 'bytes of m_raw'.length,
      },
    ])
    expect(blobs[1].type).toBe('application/octet-stream')

    // Same page: the same URL. After a sign-out reset the URLs are gone, the file is read again.
    expect(await getCachedMediaUrl('m_pic', 'thumbnail')).toBe(url)
    await runSessionResets()
    const again = await getCachedMediaUrl('m_pic', 'thumbnail')
    expect(again).not.toBe(url)
    expect(new Uint8Array(await blobs[2].arrayBuffer())).toEqual(new Uint8Array(png))
    expect(hits).toEqual(['m_pic:1', 'm_raw:0'])
  })

  it('a row whose file is gone drops every kind of that medium and downloads it again', async () => {
    served.set('m1', { body: Buffer.from('jpeg bytes'), type: 'image/jpeg' })
    await getCachedMediaUrl('m1', 'full')
    await getCachedMediaUrl('m1', 'thumbnail')
    fs.rmSync(nodePath.join(mediaDir, 'full-m1.jpeg'))
    await runSessionResets() // a new page: no object URL remembered
    await getCachedMediaUrl('m1', 'full')
    expect(hits).toEqual(['m1:0', 'm1:1', 'm1:0'])
    expect((await cacheRows()).map((r) => r.kind)).toEqual(['full'])
    expect(mediaFiles()).toEqual(['full-m1.jpeg', 'thumb-m1.jpeg'])
  })

  it('a failed download reaches the caller and writes nothing', async () => {
    served.set('gone', { body: Buffer.alloc(0) })
    await expect(getCachedMediaUrl('gone')).rejects.toThrow('Failed to download media: 404')
    expect(await cacheRows()).toEqual([])
    expect(mediaFiles()).toEqual([])
  })

  it('eviction keeps an 8-day-old entry behind a shown avatar and deletes an unused one with its file', async () => {
    served.set('m_face', { body: Buffer.from('face'), type: 'image/webp' })
    served.set('m_old', { body: Buffer.from('old'), type: 'image/gif' })
    await getCachedMediaUrl('m_face')
    await getCachedMediaUrl('m_old')
    await db.execute('UPDATE media_cache SET cached_at = ?', [new Date(Date.now() - 8 * DAY).toISOString()])
    await runSessionResets() // the next page life: nothing resolved yet
    useUserStore().ingestDisplay('u1', 'Аня', 'm_face')

    await ensurePeerAvatars(['u1'])
    await vi.waitFor(async () => expect((await cacheRows()).map((r) => r.media_id)).toEqual(['m_face']))
    await vi.waitFor(() => expect(getPeerAvatarUrl('u1')).toMatch(/^blob:/))
    expect(mediaFiles()).toEqual(['full-m_face.webp'])
    expect(hits).toEqual(['m_face:0', 'm_old:0']) // the avatar came from the disk

    // a young entry stays too; an unreadable time counts as old
    await db.execute("UPDATE media_cache SET cached_at = 'never'")
    await evictMediaCache(new Set())
    expect(await cacheRows()).toEqual([])
    expect(mediaFiles()).toEqual([])
  })

  it('outside the shell answers the signed URL and writes nothing', async () => {
    removeFakeBridge()
    const url = await getCachedMediaUrl('m1', 'thumbnail')
    expect(url).toBe(`${base}/file?id=m1&thumb=1`)
    await removeCachedMedia('m1')
    await evictMediaCache(new Set())
    expect(standIn.touched).toEqual([])
    expect(listTree(tmp)).toEqual(['appdata/'])
    expect(hits).toEqual([])
  })
})

describe('hostile media ids and types', () => {
  const HOSTILE_IDS = ['../../x', 'a/b', '..\\evil', '%2e%2e', '..', '/etc/x', 'C:\\x', 'ok\u0000bad', 'a:b']
  const HOSTILE_TYPES = [
    'image/../../../y',
    'text/html',
    'image/svg+xml',
    'application/xhtml+xml',
    '../..',
    'x/a\\b',
  ]

  it.each([
    ['image/png', 'png'],
    ['IMAGE/JPEG; charset=binary', 'jpeg'],
    ['audio/webm;codecs=opus', 'webm'],
    [null, 'bin'],
    ['png', 'bin'],
    ['text/html', 'bin'],
    ['image/svg+xml', 'bin'],
    ['image/../../x', 'bin'],
  ])('the extension of %j is %j', (mime, ext) => {
    expect(mediaCacheFileName('m1', 'full', mime)).toBe(`full-m1.${ext}`)
  })

  it.each([
    ['text/html', 'application/octet-stream'],
    ['image/svg+xml', 'application/octet-stream'],
    ['application/xhtml+xml', 'application/octet-stream'],
    ['application/x-unknown', 'application/octet-stream'],
    [null, 'application/octet-stream'],
    ['Image/PNG', 'image/png'],
    ['video/mp4; codecs=avc1', 'video/mp4'],
  ])('a cached blob of type %j is given %j', (mime, type) => {
    expect(blobTypeOf(mime)).toBe(type)
  })

  it('names every id with plain characters only, different ids apart, too long ones not at all', () => {
    const names = HOSTILE_IDS.map((id) => mediaCacheFileName(id, 'thumbnail', 'image/png'))
    for (const name of names) expect(name).toMatch(/^thumb-[A-Za-z0-9_-]+\.png$/)
    expect(new Set(names).size).toBe(names.length)
    expect(mediaCacheFileName('_2e2e', 'full', null)).not.toBe(mediaCacheFileName('..', 'full', null))
    expect(mediaCacheFileName('x'.repeat(500), 'full', null)).toBeNull()
    expect(mediaCacheFileName('', 'full', null)).toBeNull()
  })

  it('cannot create, read or delete anything outside the media folder', async () => {
    fs.writeFileSync(nodePath.join(tmp, 'outside.txt'), 'keep')
    fs.writeFileSync(nodePath.join(appData, 'app.db'), 'keep')
    fs.mkdirSync(nodePath.join(appData, 'x'))
    fs.writeFileSync(nodePath.join(appData, 'x', 'y.bin'), 'keep')
    const before = listTree(tmp)

    for (const [i, id] of HOSTILE_IDS.entries()) {
      served.set(id, {
        body: Buffer.from(`<script>${i}</script>`),
        type: HOSTILE_TYPES[i % HOSTILE_TYPES.length],
      })
      await getCachedMediaUrl(id, i % 2 ? 'thumbnail' : 'full').catch(() => null)
    }
    const onlyInMedia = () => {
      for (const { path } of standIn.touched) {
        expect(path === mediaDir || nodePath.dirname(path) === mediaDir, path).toBe(true)
      }
    }
    onlyInMedia()
    expect(listTree(tmp).filter((p) => !p.startsWith('appdata/media/'))).toEqual(before)
    expect(blobs.map((b) => b.type)).toEqual(HOSTILE_IDS.map(() => 'application/octet-stream'))
    expect(mediaFiles()).toHaveLength(HOSTILE_IDS.length)
    for (const name of mediaFiles()) expect(name).toMatch(/^(full|thumb)-[A-Za-z0-9_-]+\.bin$/)

    // Rows pointing elsewhere (a stored local_path is never trusted) and stored hostile types.
    const old = new Date(Date.now() - 30 * DAY).toISOString()
    await db.execute('UPDATE media_cache SET cached_at = ?, local_path = ?', [
      old,
      nodePath.join(tmp, 'outside.txt'),
    ])
    await db.execute(
      "INSERT INTO media_cache (media_id, kind, local_path, mime_type, cached_at) VALUES ('../app', 'full', ?, 'x/../../app.db', ?), ('x', 'full', ?, 'image/../x/y.bin', ?)",
      [nodePath.join(appData, 'app.db'), old, nodePath.join(appData, 'x', 'y.bin'), old],
    )
    await removeCachedMedia('../app')
    await evictMediaCache(new Set())

    expect(await cacheRows()).toEqual([])
    expect(mediaFiles()).toEqual([])
    expect(listTree(tmp)).toEqual([...before, 'appdata/media/'].sort())
    onlyInMedia()
  })
})
