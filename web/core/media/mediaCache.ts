// Disk cache of the chat service's media in the shell: files in "media" under the app data folder,
// indexed by media_cache, handed out as object URLs. Outside the shell signed URLs are used as they are.
import { getDb } from '../db/db'
import { getSignedMediaUrl } from '../services/mediaApi'
import { isDesktopShell } from '../shell/bridge'
import { exists, mkdir, readFile, remove, writeFile } from '../shell/fs'
import { appDataDir, join } from '../shell/path'
import { registerSessionReset } from '../session/sessionReset'

export type MediaKind = 'full' | 'thumbnail'

export const MEDIA_FOLDER = 'media'
export const EVICT_AFTER_MS = 10080 * 60_000

const DOWNLOAD_FAILED = 'Failed to download media: '
const OCTET_STREAM = 'application/octet-stream'

// Media ids and MIME types come from the service and from other users' messages: a file name is
// made only of a vetted id and a known extension, so nothing can put path syntax into it.
const PLAIN_ID = /^[A-Za-z0-9][A-Za-z0-9_-]*$/
const MAX_ID_LENGTH = 120

const EXTENSIONS = new Set([
  // pictures
  'jpeg', 'jpg', 'png', 'gif', 'webp', 'bmp', 'avif', 'heic', 'heif', 'tiff',
  // video
  'mp4', 'webm', 'ogg', 'mpeg', 'quicktime', 'x-matroska', '3gpp',
  // sound
  'wav', 'x-wav', 'wave', 'aac', 'flac', 'opus', 'mp3', 'x-m4a',
  // documents
  'pdf', 'zip', 'plain', 'csv', 'json',
]) // prettier-ignore

// Only types the views draw as media become the type of an object URL; an object URL is of the
// page's own origin, so HTML, SVG or anything unknown in it would run as the application.
const DISPLAY_TYPES = new Set([
  'image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp', 'image/avif',
  'video/mp4', 'video/webm', 'video/ogg', 'video/quicktime',
  'audio/mpeg', 'audio/mp4', 'audio/ogg', 'audio/webm', 'audio/wav', 'audio/x-wav', 'audio/wave',
  'audio/aac', 'audio/flac', 'audio/opus', 'audio/x-m4a',
]) // prettier-ignore

/** "Image/PNG; charset=x" → "image/png"; empty for none. */
function essence(mime: string | null | undefined): string {
  return (mime ?? '').split(';')[0].trim().toLowerCase()
}

/** The type given to the bytes of a cached file. */
export function blobTypeOf(mime: string | null | undefined): string {
  const type = essence(mime)
  return DISPLAY_TYPES.has(type) ? type : OCTET_STREAM
}

function extensionOf(mime: string | null | undefined): string {
  const type = essence(mime)
  const slash = type.indexOf('/')
  const sub = slash >= 0 ? type.slice(slash + 1) : ''
  return EXTENSIONS.has(sub) ? sub : 'bin'
}

function hexOf(text: string): string {
  let out = ''
  for (const b of new TextEncoder().encode(text)) out += b.toString(16).padStart(2, '0')
  return out
}

/**
 * The id as it appears in a file name: a plain id as it is, any other one as "_" + the hex of its
 * UTF-8 bytes (a plain id never starts with "_", so the two never meet). Null when it would be too
 * long for a file name: such a medium is not cached.
 */
function fileIdOf(mediaId: string): string | null {
  if (!mediaId) return null
  const id = PLAIN_ID.test(mediaId) ? mediaId : `_${hexOf(mediaId)}`
  return id.length <= MAX_ID_LENGTH ? id : null
}

/** "full-<id>.<ext>" or "thumb-<id>.<ext>"; null for an id that cannot be cached. */
export function mediaCacheFileName(
  mediaId: string,
  kind: MediaKind,
  mime: string | null | undefined,
): string | null {
  const id = fileIdOf(mediaId)
  if (id === null) return null
  return `${kind === 'thumbnail' ? 'thumb' : 'full'}-${id}.${extensionOf(mime)}`
}

interface CacheRow {
  media_id: string
  kind: string
  mime_type: string | null
  cached_at: string | null
}

let mediaDir: Promise<string> | null = null
const objectUrls = new Map<string, string>() // file path → object URL, made once per file
// Bumped at sign-out: a download that started before it writes nothing.
let generation = 0

registerSessionReset('media cache', () => {
  generation++
  for (const url of objectUrls.values()) URL.revokeObjectURL(url)
  objectUrls.clear()
})

/** The media folder's full path (created when missing). */
async function ensureMediaDir(): Promise<string> {
  mediaDir ??= appDataDir()
    .then((root) => join(root, MEDIA_FOLDER))
    .catch((e: unknown) => {
      mediaDir = null
      throw e
    })
  const dir = await mediaDir
  await mkdir(dir, { recursive: true })
  return dir
}

function objectUrlOf(path: string, bytes: Uint8Array, mime: string | null): string {
  const known = objectUrls.get(path)
  if (known) return known
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: blobTypeOf(mime) }))
  objectUrls.set(path, url)
  return url
}

async function cachedFileUrl(path: string, mime: string | null): Promise<string> {
  const known = objectUrls.get(path)
  if (known) return known
  return objectUrlOf(path, await readFile(path), mime)
}

/** An address of the medium for the views: a cached file's object URL in the shell. */
export async function getCachedMediaUrl(mediaId: string, kind: MediaKind = 'full'): Promise<string> {
  const thumbnail = kind === 'thumbnail'
  if (!isDesktopShell() || fileIdOf(mediaId) === null) {
    return (await getSignedMediaUrl(mediaId, thumbnail)).accessUrl
  }
  const gen = generation
  const db = await getDb()
  const [row] = await db.select<CacheRow>(
    'SELECT mime_type FROM media_cache WHERE media_id = ? AND kind = ?',
    [mediaId, kind],
  )
  if (row) {
    const dir = await ensureMediaDir()
    const path = await join(dir, mediaCacheFileName(mediaId, kind, row.mime_type)!)
    if (await exists(path)) return cachedFileUrl(path, row.mime_type)
    // The file went missing: none of this medium's rows can be trusted any more.
    await db.execute('DELETE FROM media_cache WHERE media_id = ?', [mediaId])
  }

  const signed = await getSignedMediaUrl(mediaId, thumbnail)
  const res = await fetch(signed.accessUrl)
  if (!res.ok) throw new Error(DOWNLOAD_FAILED + res.status)
  const bytes = new Uint8Array(await res.arrayBuffer())
  const mime = res.headers.get('content-type') || null
  // Signed out meanwhile: the next user's cache gets nothing of this one.
  if (gen !== generation) return signed.accessUrl
  const dir = await ensureMediaDir()
  const path = await join(dir, mediaCacheFileName(mediaId, kind, mime)!)
  await writeFile(path, bytes)
  await db.execute(
    `INSERT OR REPLACE INTO media_cache (media_id, kind, local_path, mime_type, file_size, cached_at)
     VALUES (?, ?, ?, ?, ?, ?)`,
    [mediaId, kind, path, mime, bytes.byteLength, new Date().toISOString()],
  )
  return objectUrlOf(path, bytes, mime)
}

/** Deletes the files and rows of one medium (in the shell). */
export async function removeCachedMedia(mediaId: string): Promise<void> {
  if (!isDesktopShell()) return
  const db = await getDb()
  const rows = await db.select<CacheRow>('SELECT kind, mime_type FROM media_cache WHERE media_id = ?', [
    mediaId,
  ])
  for (const row of rows) {
    // The stored local_path is not trusted: the path is recomputed from the vetted parts.
    const name = mediaCacheFileName(mediaId, row.kind === 'thumbnail' ? 'thumbnail' : 'full', row.mime_type)
    if (name === null) continue
    try {
      const path = await join(await ensureMediaDir(), name)
      if (await exists(path)) await remove(path)
    } catch {
      /* a file that cannot be removed only costs disk space */
    }
  }
  await db.execute('DELETE FROM media_cache WHERE media_id = ?', [mediaId])
}

/** Removes media cached 7 days ago or earlier, except those in `keep`. */
export async function evictMediaCache(keep: ReadonlySet<string>): Promise<void> {
  if (!isDesktopShell()) return
  try {
    const db = await getDb()
    const rows = await db.select<CacheRow>('SELECT media_id, cached_at FROM media_cache')
    const now = Date.now()
    const old = new Set<string>()
    for (const r of rows) {
      if (keep.has(r.media_id)) continue
      const at = Date.parse(r.cached_at ?? '')
      if (!Number.isFinite(at) || now - at >= EVICT_AFTER_MS) old.add(r.media_id)
    }
    for (const id of old) await removeCachedMedia(id)
  } catch {
    /* eviction is tidying up: it stops at the first failure */
  }
}
