// The contact book and friend requests (authentication service) and private aliases (chat service).
import { authRequest } from '../auth/authApi'
import { nameText } from '../bidi'
import { chatRequest, listOf } from '../services/chatClient'

/** From the signed-in user's point of view. */
export type Relationship =
  'none' | 'mutual' | 'added' | 'incoming_added' | 'request_incoming' | 'request_outgoing'

export interface ContactUser {
  id: string
  first_name?: string | null
  last_name?: string | null
  nickname?: string | null
  phone?: string | null
  avatar_media_id?: string | null
  /** The signed-in user's private name for this user (client side only). */
  localAlias?: string | null
}

export interface ContactEntry {
  user: ContactUser
  relationship: Relationship
  contact_request_id?: number | null
}

export interface IncomingRequest {
  request: { id: number; status?: string; created_at?: string } & Record<string, unknown>
  user: ContactUser
}

const NAME_FIELDS = ['first_name', 'last_name', 'nickname', 'phone'] as const

/** A user record with its names as names: without bidirectional controls (core/bidi.ts). */
function withNames<T extends ContactUser>(user: T): T {
  if (typeof user !== 'object' || user === null) return user
  const out = { ...user }
  for (const key of NAME_FIELDS) if (typeof out[key] === 'string') out[key] = nameText(out[key])
  return out
}
const withUserNames = <T extends { user: ContactUser }>(list: T[]): T[] =>
  list.map((e) => (typeof e === 'object' && e !== null ? { ...e, user: withNames(e.user) } : e))

const seg = (v: string | number) => encodeURIComponent(String(v))
const post = <T = unknown>(path: string, body?: unknown) =>
  authRequest<T>(path, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) })

export async function fetchContactBook(): Promise<ContactEntry[]> {
  return withUserNames(listOf<ContactEntry>(await authRequest('/v1/users/contacts/book')))
}

/** A found user with the relationship to them. */
export type UserSearchResult = ContactUser & {
  relationship?: Relationship
  contact_request_id?: number | null
}

export async function searchUsers(query: string, limit = 20): Promise<UserSearchResult[]> {
  const q = new URLSearchParams({ q: query.trim(), limit: String(limit) })
  return listOf<UserSearchResult>(await authRequest(`/v1/users/contacts/search?${q}`)).map(withNames)
}

export async function fetchIncomingRequests(): Promise<IncomingRequest[]> {
  return withUserNames(listOf<IncomingRequest>(await authRequest('/v1/users/contacts/requests/incoming')))
}

export async function addContact(userId: string): Promise<{ status: string }> {
  const r = await post<{ status?: unknown } | undefined>('/v1/users/contacts/add', { target_user_id: userId })
  return { status: typeof r?.status === 'string' && r.status ? r.status : 'pending' }
}

export async function respondToRequest(requestId: number | string, accept: boolean): Promise<void> {
  await post(`/v1/users/contacts/requests/${seg(requestId)}/respond`, { accept })
}

export async function cancelRequest(requestId: number | string): Promise<void> {
  await post(`/v1/users/contacts/requests/${seg(requestId)}/cancel`)
}

export async function ignoreContact(userId: string): Promise<void> {
  await post(`/v1/users/contacts/${seg(userId)}/ignore`)
}

export async function removeFriend(userId: string): Promise<void> {
  await authRequest(`/v1/users/contacts/${seg(userId)}?scope=mutual`, { method: 'DELETE' })
}

/** User id → trimmed alias; a failing list counts as no aliases. */
export async function fetchAliases(): Promise<Map<string, string>> {
  const out = new Map<string, string>()
  try {
    const r = await chatRequest<{ aliases?: unknown } | undefined>('/v1/chat/contacts/aliases')
    if (!Array.isArray(r?.aliases)) return out
    for (const a of r.aliases as Array<{ user_id?: unknown; alias?: unknown } | null>) {
      const alias = typeof a?.alias === 'string' ? a.alias.trim() : ''
      if (typeof a?.user_id === 'string' && a.user_id && alias) out.set(a.user_id, alias)
    }
  } catch {
    /* no aliases */
  }
  return out
}

/** An alias that trims to nothing removes it. */
export async function saveAlias(userId: string, alias: string | null | undefined): Promise<void> {
  const path = `/v1/chat/contacts/aliases/${seg(userId)}`
  const text = (alias ?? '').trim()
  if (text) await chatRequest(path, { method: 'PUT', body: JSON.stringify({ alias: text }) })
  else await chatRequest(path, { method: 'DELETE' })
}
