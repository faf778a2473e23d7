import { useRoute, useRouter } from 'vue-router'
import { toast } from '../toast'
import { refreshGuestSession } from '../session/guestSession'
import {
  removeGuestSession,
  setAccessToken,
  setProfileCompleted,
  setRefreshToken,
  setUserId,
} from '../session/tokens'
import type { AuthResponse } from './authApi'
import { mapAuthError } from './mapAuthError'

export function applyAuthResponse(res: AuthResponse): void {
  removeGuestSession()
  refreshGuestSession()
  setAccessToken(res.access_token)
  setRefreshToken(res.refresh_token)
  if (res.user?.id) setUserId(res.user.id)
  setProfileCompleted(res.profile_required === false || res.user?.profile_completed === true)
}

/**
 * Where to go after signing in: only a path of this application. "//host/…", "/\host", absolute
 * addresses and anything that resolves to another origin fall back to "/".
 */
const hasControlChar = (s: string) => [...s].some((c) => c.charCodeAt(0) < 0x20 || c === '\x7f')

export function safeRedirectPath(value: unknown): string {
  if (typeof value !== 'string' || !value.startsWith('/')) return '/'
  if (value.startsWith('//') || value.startsWith('/\\') || hasControlChar(value)) return '/'
  try {
    const base = 'http://app.invalid'
    const url = new URL(value, base)
    if (url.origin !== base) return '/'
    return url.pathname + url.search + url.hash
  } catch {
    return '/'
  }
}

export function useAuthSession() {
  const route = useRoute()
  const router = useRouter()
  async function completeAuth(res: AuthResponse): Promise<void> {
    applyAuthResponse(res)
    await router.replace(safeRedirectPath(route.query.redirect))
  }
  function showAuthError(error: unknown): void {
    toast.error(mapAuthError(error))
  }
  return { completeAuth, showAuthError }
}
