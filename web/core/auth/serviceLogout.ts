// A sign-out ends the session at the service too: a copy of the tokens left anywhere (the web
// engine's own storage files, a script that read them) must not keep the account open.
import { authServiceBaseUrl } from '../config'

/** Short: an offline sign-out must not keep the person waiting. */
export const LOGOUT_TIMEOUT_MS = 3000

/**
 * Asks the service to end the session of these tokens. Best effort: never throws, and gives up
 * after LOGOUT_TIMEOUT_MS. A guest holds no refresh token and has nothing to end.
 */
export async function endServiceSession(
  refreshToken: string | null,
  accessToken: string | null,
): Promise<void> {
  if (!refreshToken) return
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), LOGOUT_TIMEOUT_MS)
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'application/json' }
  if (accessToken) headers.Authorization = `Bearer ${accessToken}`
  try {
    const res = await fetch(`${authServiceBaseUrl}/v1/auth/logout`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ refresh_token: refreshToken }),
      signal: controller.signal,
    })
    if (!res.ok) console.warn(`[auth] the service answered the sign-out with ${res.status}`)
  } catch (e) {
    console.warn('[auth] the service could not be told of the sign-out:', e)
  } finally {
    clearTimeout(timer)
  }
}
