// The session lives in localStorage and survives restarts.

export const ACCESS_TOKEN_KEY = 'auth_token'
export const REFRESH_TOKEN_KEY = 'auth_refresh_token'
export const USER_ID_KEY = 'auth_user_id'
export const PROFILE_COMPLETED_KEY = 'auth_profile_completed'
export const GUEST_SESSION_KEY = 'auth_guest_session'

export interface GuestSession {
  guest_user_id: string
  nickname: string
  community_id: string
  channel_id: string
  conversation_id: number | string
  session_expires_at: string
  invite_code?: string
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // storage full or unavailable: the session then lasts only as long as the page
  }
}

export const getAccessToken = () => read(ACCESS_TOKEN_KEY)
export const setAccessToken = (token: string) => write(ACCESS_TOKEN_KEY, token)
export const getRefreshToken = () => read(REFRESH_TOKEN_KEY)
export const setRefreshToken = (token: string) => write(REFRESH_TOKEN_KEY, token)

export function getUserId(): string | null {
  const id = read(USER_ID_KEY)
  return id && id !== 'undefined' ? id : null
}

export const setUserId = (id: string) => write(USER_ID_KEY, id)
export const setProfileCompleted = (done: boolean) => write(PROFILE_COMPLETED_KEY, done ? 'true' : 'false')
export const isProfileCompleted = () => read(PROFILE_COMPLETED_KEY) === 'true'

export function clearTokens(): void {
  for (const key of [
    ACCESS_TOKEN_KEY,
    REFRESH_TOKEN_KEY,
    USER_ID_KEY,
    PROFILE_COMPLETED_KEY,
    GUEST_SESSION_KEY,
  ]) {
    try {
      localStorage.removeItem(key)
    } catch {
      /* nothing to remove */
    }
  }
}

export function isGuestUserId(id: string | null | undefined): boolean {
  return typeof id === 'string' && id.startsWith('guest_')
}

export const hasGuestSession = () => read(GUEST_SESSION_KEY) !== null

export function readGuestSession(): GuestSession | null {
  const text = read(GUEST_SESSION_KEY)
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return value && typeof value === 'object' ? (value as GuestSession) : null
  } catch {
    return null
  }
}

export const writeGuestSession = (session: GuestSession) => write(GUEST_SESSION_KEY, JSON.stringify(session))

export function removeGuestSession(): void {
  try {
    localStorage.removeItem(GUEST_SESSION_KEY)
  } catch {
    /* nothing to remove */
  }
}
