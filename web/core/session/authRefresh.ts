import { authServiceBaseUrl } from '../config'
import { reportAuthFailure } from './sessionReset'
import { getAccessToken, getRefreshToken, setAccessToken, setRefreshToken } from './tokens'

export type RefreshStatus = 'success' | 'no_refresh' | 'auth_failed' | 'network_error'

export interface RefreshResult {
  status: RefreshStatus
  accessToken?: string
}

export const REFRESH_TIMEOUT_MS = 30_000
export const REFRESH_AHEAD_MS = 120_000

// Paths that never go through refresh-and-retry and that a guest may still call: the sign-in
// flows (password, call check, QR, passkey) must work for a guest who wants a full account.
const AUTH_PATHS = [
  '/v1/auth/refresh',
  '/v1/auth/login',
  '/v1/auth/register',
  '/v1/auth/logout',
  '/v1/auth/desktop/status',
  '/v1/auth/desktop/session',
  '/v1/auth/callcheck/',
  '/v1/auth/passkey/login/',
]

export function isAuthPath(urlOrPath: string): boolean {
  return AUTH_PATHS.some((p) => urlOrPath.includes(p))
}

export function isRefreshFailure(result: RefreshResult): boolean {
  return result.status === 'no_refresh' || result.status === 'auth_failed'
}

let running: Promise<RefreshResult> | null = null

/** One refresh at a time: concurrent callers share the running one. */
export function refreshAccessToken(): Promise<RefreshResult> {
  if (!running) {
    running = doRefresh().finally(() => {
      running = null
    })
  }
  return running
}

async function doRefresh(): Promise<RefreshResult> {
  const refreshToken = getRefreshToken()
  if (!refreshToken) return { status: 'no_refresh' }
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), REFRESH_TIMEOUT_MS)
  try {
    const res = await fetch(`${authServiceBaseUrl}/v1/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify({ refresh_token: refreshToken }),
      signal: controller.signal,
    })
    if (res.status === 400 || res.status === 401 || res.status === 403) return { status: 'auth_failed' }
    if (!res.ok) return { status: 'network_error' }
    const body = (await res.json()) as { access_token?: unknown; refresh_token?: unknown } | null
    const access = body?.access_token
    const refresh = body?.refresh_token
    if (typeof access !== 'string' || !access || typeof refresh !== 'string' || !refresh) {
      return { status: 'auth_failed' }
    }
    setAccessToken(access)
    setRefreshToken(refresh)
    return { status: 'success', accessToken: access }
  } catch {
    return { status: 'network_error' }
  } finally {
    clearTimeout(timer)
  }
}

export function decodeJwtExpiry(token: string | null | undefined): number | null {
  try {
    if (!token) return null
    const part = token.split('.')[1]
    if (!part) return null
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/')
    const padded = b64 + '='.repeat((4 - (b64.length % 4)) % 4)
    const json = new TextDecoder().decode(Uint8Array.from(atob(padded), (c) => c.charCodeAt(0)))
    const payload: unknown = JSON.parse(json)
    const exp = (payload as { exp?: unknown } | null)?.exp
    return typeof exp === 'number' && Number.isFinite(exp) ? exp * 1000 : null
  } catch {
    return null
  }
}

export async function ensureFreshToken(): Promise<boolean> {
  if (!getRefreshToken()) return getAccessToken() !== null
  const expiry = decodeJwtExpiry(getAccessToken())
  if (expiry !== null && expiry - Date.now() > REFRESH_AHEAD_MS) return true
  const result = await refreshAccessToken()
  if (isRefreshFailure(result)) {
    await reportAuthFailure()
    return false
  }
  return result.status === 'success'
}
