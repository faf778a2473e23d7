import { authServiceBaseUrl } from '../config'
import { getDb } from '../db/db'
import { isAuthPath } from '../session/authRefresh'
import { fetchWithAuth, readErrorBody, readJsonBody } from '../session/fetchWithAuth'
import { getAccessToken, getUserId, hasGuestSession } from '../session/tokens'

export class AuthApiError extends Error {
  override name = 'AuthApiError'
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message)
  }
}

export type Visibility = string

export interface CurrentUser {
  id: string
  phone: string
  first_name: string | null
  last_name: string | null
  nickname: string | null
  email?: string | null
  avatar_media_id: string | null
  profile_completed: boolean
  has_password: boolean
  profile_visibility?: Visibility
  name_visibility?: Visibility
  nickname_visibility?: Visibility
  phone_visibility?: Visibility
  dm_visibility?: Visibility
  avatar_visibility?: Visibility
  cover_visibility?: Visibility
}

export interface AuthResponse {
  access_token: string
  refresh_token: string
  token_type: string
  access_expires_at: string
  user: CurrentUser
  is_new_user: boolean
  profile_required: boolean
}

export interface CallCheckSession {
  check_id: string
  call_phone_pretty: string
  expires_at: string
}

export interface DesktopLoginSession {
  login_token: string
  expires_at: string
  qr_payload: string
}

export interface DesktopLoginStatus {
  status: string
  access_token?: string
  refresh_token?: string
  token_type?: string
  access_expires_at?: string
  user?: CurrentUser
}

export async function authRequest<T = unknown>(path: string, init: RequestInit = {}): Promise<T> {
  if (hasGuestSession() && !isAuthPath(path)) {
    throw new AuthApiError(403, 'guest_mode', 'Гостю недоступен auth-service')
  }
  const headers = new Headers(init.headers)
  if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json')
  const token = getAccessToken()
  if (token) headers.set('Authorization', `Bearer ${token}`)
  const res = await fetchWithAuth(`${authServiceBaseUrl}${path}`, { ...init, headers })
  if (!res.ok) {
    const { code, message } = await readErrorBody(res)
    throw new AuthApiError(res.status, code, message)
  }
  return (await readJsonBody<T>(res)) as T
}

const post = <T>(path: string, body?: unknown) =>
  authRequest<T>(path, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) })

export const registerUser = (login: string, password: string) =>
  post<AuthResponse>('/v1/auth/register', { login, password })

export const loginWithPassword = (login: string, password: string) =>
  post<AuthResponse>('/v1/auth/login', { login, password })

export const startCallCheck = (phone: string) => post<CallCheckSession>('/v1/auth/callcheck/init', { phone })

export const getCallCheckStatus = (checkId: string) =>
  authRequest<{ status: number }>(`/v1/auth/callcheck/${encodeURIComponent(checkId)}/status`)

export const verifyCallCheck = (checkId: string) =>
  post<AuthResponse>('/v1/auth/callcheck/verify', { check_id: checkId })

export const createDesktopLoginSession = () => post<DesktopLoginSession>('/v1/auth/desktop/session')

export const getDesktopLoginStatus = (loginToken: string) =>
  authRequest<DesktopLoginStatus>(`/v1/auth/desktop/status?token=${encodeURIComponent(loginToken)}`)

const USER_COLUMNS = [
  'id',
  'phone',
  'first_name',
  'last_name',
  'nickname',
  'avatar_media_id',
  'profile_completed',
  'profile_visibility',
  'name_visibility',
  'nickname_visibility',
  'phone_visibility',
  'dm_visibility',
  'avatar_visibility',
  'cover_visibility',
  'has_password',
] as const

const PRIVACY_FIELDS = [
  'profile_visibility',
  'name_visibility',
  'nickname_visibility',
  'phone_visibility',
  'dm_visibility',
  'avatar_visibility',
  'cover_visibility',
] as const

export async function cacheCurrentUser(user: CurrentUser): Promise<void> {
  const values = USER_COLUMNS.map((c) => {
    const v = (user as unknown as Record<string, unknown>)[c]
    if (v === undefined || v === null) return null
    if (typeof v === 'boolean') return v ? 1 : 0
    return v
  })
  const db = await getDb()
  await db.execute(
    `INSERT OR REPLACE INTO users (${USER_COLUMNS.join(', ')}) VALUES (${USER_COLUMNS.map(() => '?').join(', ')})`,
    values,
  )
}

const textOrNull = (v: unknown) => (v === null || v === undefined ? null : String(v))

export async function readCachedUser(id: string): Promise<CurrentUser | null> {
  const db = await getDb()
  const [row] = await db.select<Record<string, unknown>>('SELECT * FROM users WHERE id = ?', [id])
  if (!row) return null
  const user: CurrentUser = {
    id: String(row.id),
    phone: row.phone === null || row.phone === undefined ? '' : String(row.phone),
    first_name: textOrNull(row.first_name),
    last_name: textOrNull(row.last_name),
    nickname: textOrNull(row.nickname),
    avatar_media_id: textOrNull(row.avatar_media_id),
    has_password: Number(row.has_password ?? 0) !== 0,
    profile_completed: Number(row.profile_completed ?? 0) !== 0,
  }
  for (const f of PRIVACY_FIELDS) if (row[f] !== null && row[f] !== undefined) user[f] = String(row[f])
  return user
}

async function cacheQuietly(user: CurrentUser): Promise<void> {
  await cacheCurrentUser(user).catch(() => undefined)
}

export async function fetchCurrentUser(): Promise<CurrentUser> {
  const user = await authRequest<CurrentUser>('/v1/users/me')
  await cacheQuietly(user)
  announce(user)
  return user
}

/** The cached user at once (refreshed in the background), else the service's answer. */
export async function getCurrentUser(): Promise<CurrentUser> {
  if (hasGuestSession()) return fetchCurrentUser() // refused without a request
  const id = getUserId()
  if (id) {
    const cached = await readCachedUser(id).catch(() => null)
    if (cached) {
      void fetchCurrentUser().catch(() => undefined)
      return cached
    }
  }
  return fetchCurrentUser()
}

type CurrentUserListener = (user: CurrentUser) => void
const currentUserListeners = new Set<CurrentUserListener>()

/**
 * Called with every record of the own profile the service gives: after a change, and after each
 * load from the service (whoever asked), so that a view whose own load failed catches up.
 */
export function onCurrentUserUpdated(listener: CurrentUserListener): () => void {
  currentUserListeners.add(listener)
  return () => currentUserListeners.delete(listener)
}

function announce(user: CurrentUser): void {
  for (const listener of [...currentUserListeners]) listener(user)
}

export async function updateCurrentUser(changes: Partial<CurrentUser>): Promise<CurrentUser> {
  const user = await authRequest<CurrentUser>('/v1/users/me', {
    method: 'PATCH',
    body: JSON.stringify(changes),
  })
  await cacheQuietly(user)
  announce(user)
  return user
}

export async function changePassword(newPassword: string, currentPassword?: string): Promise<void> {
  const body: Record<string, string> = { new_password: newPassword }
  if (currentPassword) body.current_password = currentPassword
  await authRequest('/v1/users/me/password', { method: 'PUT', body: JSON.stringify(body) })
}

export async function checkNicknameAvailable(nickname: string): Promise<boolean> {
  const r = await authRequest<{ available?: boolean }>(
    `/v1/auth/nickname-available?nickname=${encodeURIComponent(nickname.trim())}`,
  )
  return r?.available === true
}
