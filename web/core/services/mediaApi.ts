import { chatServiceBaseUrl } from '../config'
import { registerSessionReset, reportAuthFailure } from '../session/sessionReset'
import { isRefreshFailure, refreshAccessToken } from '../session/authRefresh'
import { fetchWithAuth, readErrorBody } from '../session/fetchWithAuth'
import { getAccessToken } from '../session/tokens'

export class MediaApiError extends Error {
  override name = 'MediaApiError'
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message)
  }
}

export interface SignedMediaUrl {
  accessUrl: string
  expiresAt: number
}

export interface MediaUploadResult {
  media_id: string
  media_type: string
  mime_type: string
  file_size: number
  width?: number | null
  height?: number | null
  duration_seconds?: number | null
  thumbnail_media_id?: string | null
}

const CACHE_LIMIT = 500
const REUSE_MARGIN_MS = 60_000
const UPLOAD_TIMEOUT_MS = 30_000

const cache = new Map<string, SignedMediaUrl>()
// Signed addresses are the signed-in user's: the next user asks for their own.
registerSessionReset('signed media addresses', () => cache.clear())

export async function getSignedMediaUrl(mediaId: string, thumbnail = false): Promise<SignedMediaUrl> {
  const key = thumbnail ? `${mediaId}:thumb` : mediaId
  const hit = cache.get(key)
  if (hit && hit.expiresAt - Date.now() > REUSE_MARGIN_MS) return hit
  const res = await fetchWithAuth(`${chatServiceBaseUrl}/v1/media/sign`, {
    method: 'POST',
    body: JSON.stringify({ media_id: mediaId, expires_in_seconds: 3600, thumbnail }),
  })
  if (!res.ok) {
    const { code, message } = await readErrorBody(res)
    throw new MediaApiError(res.status, code, message)
  }
  const body = (await res.json().catch(() => null)) as { access_url?: unknown; expires_at?: unknown } | null
  if (typeof body?.access_url !== 'string' || !body.access_url) {
    throw new MediaApiError(500, 'invalid_sign_response', 'Missing access_url')
  }
  const raw = Number(body.expires_at ?? 0) || 0
  const entry = { accessUrl: body.access_url, expiresAt: raw > 1e12 ? raw : raw * 1000 }
  cache.set(key, entry)
  if (cache.size > CACHE_LIMIT) cache.clear()
  return entry
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

export interface UploadOptions {
  /** Aborts the upload (status 0, "aborted"). */
  signal?: AbortSignal
  timeoutMs?: number
}

function uploadOnce(
  file: Blob,
  token: string | null,
  onProgress: ((percent: number) => void) | undefined,
  options: UploadOptions,
) {
  return new Promise<MediaUploadResult>((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('POST', `${chatServiceBaseUrl}/v1/media/upload`)
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`)
    // Our own timer rather than xhr.timeout: the same behaviour in every XHR implementation.
    let timedOut = false
    const timer = setTimeout(() => {
      timedOut = true
      xhr.abort()
    }, options.timeoutMs ?? UPLOAD_TIMEOUT_MS)
    const settle =
      <T>(fn: (v: T) => void) =>
      (v: T) => {
        clearTimeout(timer)
        fn(v)
      }
    resolve = settle(resolve)
    reject = settle(reject)
    if (options.signal?.aborted) {
      reject(new MediaApiError(0, 'aborted', 'Upload aborted'))
      return
    }
    options.signal?.addEventListener('abort', () => xhr.abort(), { once: true })
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress?.(Math.round((e.loaded / e.total) * 100))
    }
    xhr.onload = () => {
      const body = parse(xhr.responseText) as Record<string, unknown> | undefined
      if (xhr.status >= 200 && xhr.status < 300) {
        if (body === undefined)
          reject(new MediaApiError(500, 'invalid_response', 'Failed to parse upload response'))
        else resolve(body as unknown as MediaUploadResult)
        return
      }
      const code = typeof body?.error === 'string' && body.error ? body.error : 'upload_failed'
      const message =
        typeof body?.message === 'string' && body.message ? body.message : 'Failed to upload media'
      reject(new MediaApiError(xhr.status, code, message))
    }
    xhr.onerror = () => reject(new MediaApiError(0, 'network_error', 'Network error during upload'))
    xhr.onabort = () =>
      reject(
        timedOut
          ? new MediaApiError(0, 'timeout', 'Upload timed out')
          : new MediaApiError(0, 'aborted', 'Upload aborted'),
      )
    xhr.ontimeout = () => reject(new MediaApiError(0, 'timeout', 'Upload timed out'))
    const form = new FormData()
    form.append('file', file)
    xhr.send(form)
  })
}

export async function uploadMedia(
  file: Blob,
  onProgress?: (percent: number) => void,
  options: UploadOptions = {},
): Promise<MediaUploadResult> {
  try {
    return await uploadOnce(file, getAccessToken(), onProgress, options)
  } catch (e) {
    if (!(e instanceof MediaApiError) || e.status !== 401) throw e
  }
  const result = await refreshAccessToken()
  if (result.status === 'success')
    return uploadOnce(file, result.accessToken ?? getAccessToken(), onProgress, options)
  if (isRefreshFailure(result)) await reportAuthFailure()
  throw new MediaApiError(401, 'unauthorized', 'Сессия истекла')
}
