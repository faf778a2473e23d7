import { reportAuthFailure } from './sessionReset'
import { isAuthPath, isRefreshFailure, refreshAccessToken } from './authRefresh'
import { getAccessToken } from './tokens'

export type AuthFetchInit = RequestInit & { _authRetried?: boolean }

function pathOf(url: string): string {
  try {
    return new URL(url, 'http://relative.invalid').pathname
  } catch {
    return url
  }
}

function send(url: string, init: RequestInit): Promise<Response> {
  const headers = new Headers(init.headers)
  const token = getAccessToken()
  if (token) headers.set('Authorization', `Bearer ${token}`)
  if (init.body != null && !headers.has('Content-Type')) headers.set('Content-Type', 'application/json')
  return fetch(url, { ...init, headers })
}

/** fetch with the bearer token that survives one expiry: a 401 triggers one shared refresh and one retry. */
export async function fetchWithAuth(url: string, options: AuthFetchInit = {}): Promise<Response> {
  const { _authRetried: _ignored, ...init } = options
  const first = await send(url, init)
  if (first.status !== 401) return first
  if (isAuthPath(pathOf(url))) return first
  const result = await refreshAccessToken()
  if (result.status === 'success') return send(url, init)
  if (isRefreshFailure(result)) await reportAuthFailure()
  return first
}

export async function readJsonBody<T = unknown>(res: Response): Promise<T | undefined> {
  if (res.status === 204) return undefined
  const text = await res.text()
  if (!text.trim()) return undefined
  return JSON.parse(text) as T
}

export interface ErrorBody {
  code: string
  message: string
}

export async function readErrorBody(res: Response): Promise<ErrorBody> {
  let code = 'unknown_error'
  let message = ''
  try {
    const body: unknown = JSON.parse(await res.text())
    if (body && typeof body === 'object') {
      const b = body as Record<string, unknown>
      if (typeof b.code === 'string' && b.code) code = b.code
      else if (typeof b.error === 'string' && b.error) code = b.error
      if (typeof b.message === 'string' && b.message.trim()) message = b.message
    }
  } catch {
    /* not JSON: keep the defaults */
  }
  return { code, message: message || res.statusText || 'Request failed' }
}
