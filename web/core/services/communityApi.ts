import { communityServiceBaseUrl } from '../config'
import { fetchWithAuth, readErrorBody, readJsonBody } from '../session/fetchWithAuth'
import { getAccessToken } from '../session/tokens'
import { chatRequest } from './chatClient'
import { randomUuid } from '../randomUuid'
import {
  COMMUNITY_NAMES as NAMED,
  INVITE_INFO_NAMES,
  INVITE_NAMES,
  MEMBER_NAMES,
  listWithNames,
  withNames,
} from './communityNames'

export class CommunityApiError extends Error {
  override name = 'CommunityApiError'
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message)
  }
}

// The records are described with the community store; this client only moves them, their names
// as names (communityNames.ts).
export type Community = Record<string, unknown> & { id: string; name: string }
export type Channel = Record<string, unknown> & { id: string; type: string; name: string }
export type ChannelCategory = Record<string, unknown> & { id: string; name: string }
export type CommunityRole = Record<string, unknown> & { id: string }
export type CommunityMember = Record<string, unknown> & { user_id: string }
export type ChannelPermissionOverride = Record<string, unknown>
export type GuestInvite = Record<string, unknown> & { id: string }
export type GuestInviteInfo = Record<string, unknown>
export type GuestEntryResult = Record<string, unknown>

export interface VoiceToken {
  token: string
  url: string
}

export async function communityRequest<T = unknown>(path: string, init: RequestInit = {}): Promise<T> {
  const headers = new Headers(init.headers)
  if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json')
  const token = getAccessToken()
  if (token) headers.set('Authorization', `Bearer ${token}`)
  const res = await fetchWithAuth(`${communityServiceBaseUrl}${path}`, { ...init, headers })
  if (!res.ok) {
    const { code, message } = await readErrorBody(res)
    throw new CommunityApiError(res.status, code, message)
  }
  return (await readJsonBody<T>(res)) as T
}

let deviceId: string | null = null

/** One id per page load, in memory only. */
export function getDeviceId(): string {
  deviceId ??= randomUuid()
  return deviceId
}

export async function fetchVoiceToken(
  room: string,
  identity?: string,
  name?: string,
  sources?: string[],
): Promise<VoiceToken> {
  const body: Record<string, unknown> = { room }
  if (identity !== undefined) body.identity = identity
  if (name !== undefined) body.name = name
  if (sources !== undefined) body.sources = sources
  body.device_id = getDeviceId()
  return chatRequest<VoiceToken>('/v1/voice/token', { method: 'POST', body: JSON.stringify(body) })
}

const seg = encodeURIComponent
const json = (body: unknown) => JSON.stringify(body)
const dataList = <T>(a: unknown): T[] => {
  const d = (a as { data?: unknown } | undefined)?.data
  return Array.isArray(d) ? (d as T[]) : []
}
const post = (body?: unknown): RequestInit => ({
  method: 'POST',
  body: body === undefined ? undefined : json(body),
})
const put = (body: unknown): RequestInit => ({ method: 'PUT', body: json(body) })
const del: RequestInit = { method: 'DELETE' }
const c = (id: string) => `/v1/communities/${seg(id)}`

export const fetchCommunities = async () =>
  listWithNames(dataList<Community>(await communityRequest('/v1/communities')), NAMED)

export async function fetchCommunity(id: string): Promise<Community> {
  const a = await communityRequest<{ data?: Community } | undefined>(c(id))
  if (!a?.data) throw new CommunityApiError(404, 'not_found', 'Сообщество не найдено')
  return withNames(a.data, NAMED)
}

export async function createCommunity(fields: {
  name: string
  description: string
  icon_url?: string | null
  is_public: boolean
}): Promise<Community> {
  const body: Record<string, unknown> = {
    name: fields.name,
    description: fields.description,
    is_public: fields.is_public,
  }
  if (fields.icon_url) body.icon_url = fields.icon_url
  return withNames(await communityRequest<Community>('/v1/communities', post(body)), NAMED)
}

export async function updateCommunity(
  id: string,
  fields: { name: string; description: string; is_public: boolean; icon_url?: string },
): Promise<void> {
  await communityRequest(c(id), put(fields))
}

export async function searchCommunities(text: string, limit = 20): Promise<Community[]> {
  return listWithNames(
    dataList<Community>(await communityRequest(`/v1/communities/search?q=${seg(text)}&limit=${limit}`)),
    NAMED,
  )
}

export async function fetchPopularCommunities(limit = 10): Promise<Community[]> {
  return listWithNames(
    dataList<Community>(await communityRequest(`/v1/communities/popular?limit=${limit}`)),
    NAMED,
  )
}

export const joinCommunity = async (id: string) => void (await communityRequest(`${c(id)}/join`, post()))
export const leaveCommunity = async (id: string) => void (await communityRequest(`${c(id)}/leave`, post()))

export async function fetchChannels(
  id: string,
): Promise<{ channels: Channel[]; categories: ChannelCategory[] }> {
  const a = await communityRequest<{ data?: { channels?: unknown; categories?: unknown } } | undefined>(
    `${c(id)}/channels`,
  )
  const d = a?.data
  return {
    channels: Array.isArray(d?.channels) ? listWithNames(d.channels as Channel[], NAMED) : [],
    categories: Array.isArray(d?.categories) ? listWithNames(d.categories as ChannelCategory[], NAMED) : [],
  }
}

export async function createChannel(
  id: string,
  type: 'text' | 'voice',
  name: string,
  categoryId: string | null = null,
): Promise<Channel> {
  return withNames(
    await communityRequest<Channel>(`${c(id)}/channels`, post({ type, name, category_id: categoryId })),
    NAMED,
  )
}

export async function updateChannel(
  id: string,
  channelId: string,
  fields: { name?: string; category_id?: string | null },
): Promise<void> {
  await communityRequest(`${c(id)}/channels/${seg(channelId)}`, put(fields))
}

export const deleteChannel = async (id: string, channelId: string) =>
  void (await communityRequest(`${c(id)}/channels/${seg(channelId)}`, del))

export interface ReorderItem {
  id: string
  type: 'category' | 'channel'
  parent_id: string | null
  position: number
}

export const reorderChannels = async (id: string, items: ReorderItem[]) =>
  void (await communityRequest(`${c(id)}/channels/reorder`, put({ items })))

export const createCategory = async (id: string, name: string) =>
  withNames(await communityRequest<ChannelCategory>(`${c(id)}/categories`, post({ name })), NAMED)
export const updateCategory = async (id: string, categoryId: string, name: string) =>
  void (await communityRequest(`${c(id)}/categories/${seg(categoryId)}`, put({ name })))
export const deleteCategory = async (id: string, categoryId: string) =>
  void (await communityRequest(`${c(id)}/categories/${seg(categoryId)}`, del))

export const fetchRoles = async (id: string) =>
  listWithNames(dataList<CommunityRole>(await communityRequest(`${c(id)}/roles`)), NAMED)

export interface RoleFields {
  name: string
  color: number
  position: number
  permissions: number
  mentionable: boolean
  show_separately: boolean
}

export const createRole = async (id: string, fields: RoleFields) =>
  withNames(await communityRequest<CommunityRole>(`${c(id)}/roles`, post(fields)), NAMED)
export const updateRole = async (id: string, roleId: string, fields: RoleFields | { permissions: number }) =>
  void (await communityRequest(`${c(id)}/roles/${seg(roleId)}`, put(fields)))
export const deleteRole = async (id: string, roleId: string) =>
  void (await communityRequest(`${c(id)}/roles/${seg(roleId)}`, del))

export const fetchMembers = async (id: string) =>
  listWithNames(dataList<CommunityMember>(await communityRequest(`${c(id)}/members`)), MEMBER_NAMES)
export const kickMember = async (id: string, userId: string) =>
  void (await communityRequest(`${c(id)}/members/${seg(userId)}`, del))
export const setMemberRoles = async (id: string, userId: string, roleIds: string[]) =>
  void (await communityRequest(`${c(id)}/members/${seg(userId)}/roles`, put({ role_ids: roleIds })))
export const setMemberNickname = async (id: string, userId: string, nickname: string) =>
  void (await communityRequest(`${c(id)}/members/${seg(userId)}/nickname`, put({ nickname })))

export async function fetchChannelOverrides(
  id: string,
): Promise<Record<string, ChannelPermissionOverride[]>> {
  const a = await communityRequest<{ data?: unknown } | undefined>(`${c(id)}/channels/permissions`)
  const d = a?.data
  return d && typeof d === 'object' && !Array.isArray(d)
    ? (d as Record<string, ChannelPermissionOverride[]>)
    : {}
}

export type OverrideTarget = { role_id: string } | { user_id: string }

export const setChannelOverride = async (
  channelId: string,
  target: OverrideTarget,
  allow: number,
  deny: number,
) =>
  void (await communityRequest(`/v1/channels/${seg(channelId)}/permissions`, put({ ...target, allow, deny })))

export async function deleteChannelOverride(channelId: string, target: OverrideTarget): Promise<void> {
  const q = 'role_id' in target ? `role_id=${seg(target.role_id)}` : `user_id=${seg(target.user_id)}`
  await communityRequest(`/v1/channels/${seg(channelId)}/permissions?${q}`, del)
}

export interface GuestInviteFields {
  guest_role_id: string | null
  expires_in_minutes: number
  max_guests: number
  session_max_seconds: number
}

export const createGuestInvite = async (id: string, channelId: string, fields: GuestInviteFields) =>
  withNames(
    await communityRequest<GuestInvite>(`${c(id)}/channels/${seg(channelId)}/guest-invites`, post(fields)),
    INVITE_NAMES,
  )
export const fetchChannelGuestInvites = async (id: string, channelId: string) =>
  listWithNames(
    dataList<GuestInvite>(await communityRequest(`${c(id)}/channels/${seg(channelId)}/guest-invites`)),
    INVITE_NAMES,
  )
export const revokeGuestInvite = async (id: string, channelId: string, inviteId: string) =>
  void (await communityRequest(`${c(id)}/channels/${seg(channelId)}/guest-invites/${seg(inviteId)}`, del))
export const fetchCommunityGuestInvites = async (id: string) =>
  listWithNames(dataList<GuestInvite>(await communityRequest(`${c(id)}/guest-invites`)), INVITE_NAMES)
export const deleteCommunityGuestInvite = async (id: string, inviteId: string) =>
  void (await communityRequest(`${c(id)}/guest-invites/${seg(inviteId)}`, del))

export const fetchGuestInviteInfo = async (code: string) =>
  withNames(await communityRequest<GuestInviteInfo>(`/v1/guest/invites/${seg(code)}`), INVITE_INFO_NAMES)
export const enterAsGuest = (code: string, nickname: string) =>
  communityRequest<GuestEntryResult>(`/v1/guest/invites/${seg(code)}/enter`, post({ nickname }))

/** Forget the device id (a new page load in tests). */
export function __resetDeviceIdForTests(): void {
  deviceId = null
}
