// Conversation-level operations of the chat service; other modules use `chatRequest` directly.
import { chatRequest, listOf, recordOf, requiredListOf } from './chatClient'

export { chatRequest, ChatApiError, createChatClient, UnusableAnswerError } from './chatClient'

export type ConversationDto = Record<string, unknown> & { id: number }
export type ConversationParticipant = Record<string, unknown> & { user_id: string; role?: string }
export type ChatUserProfile = Record<string, unknown> & { user_id?: string; id?: string }

const seg = encodeURIComponent
const json = (body: unknown) => JSON.stringify(body)

/** The list, or an UnusableAnswerError for an answer that holds none (null, {}, a text...). */
export async function fetchConversations(): Promise<ConversationDto[]> {
  return requiredListOf<ConversationDto>(await chatRequest('/v1/chat/conversations'), 'conversation list')
}

export async function createDirectConversation(userId: string): Promise<ConversationDto> {
  return recordOf(
    await chatRequest('/v1/chat/conversations', {
      method: 'POST',
      body: json({ participant_ids: [userId] }),
    }),
  )
}

export async function createGroupConversation(name: string, userIds: string[]): Promise<ConversationDto> {
  return recordOf(
    await chatRequest('/v1/chat/conversations', {
      method: 'POST',
      body: json({ type: 'group', name, participant_ids: userIds }),
    }),
  )
}

export async function getOrCreateChannelConversation(
  communityId: string,
  channelId: string,
): Promise<ConversationDto> {
  const q = new URLSearchParams({ community_id: communityId, channel_id: channelId })
  return recordOf(await chatRequest(`/v1/chat/conversations/by-channel?${q}`))
}

export async function pinConversation(id: number): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}/pin`, { method: 'PUT' })
}

export async function unpinConversation(id: number): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}/pin`, { method: 'DELETE' })
}

export async function setPinOrder(ids: number[]): Promise<void> {
  await chatRequest('/v1/chat/conversations/pins/order', {
    method: 'PUT',
    body: json({ conversation_ids: ids }),
  })
}

export async function deleteConversationApi(
  id: number,
  scope: 'for_me' | 'for_everyone' = 'for_me',
): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}`, { method: 'DELETE', body: json({ scope }) })
}

export async function updateConversationApi(
  id: number,
  fields: { name?: string; avatar_media_id?: string | null },
): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}`, { method: 'PATCH', body: json(fields) })
}

export async function clearConversationApi(id: number): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}/clear`, { method: 'POST' })
}

export async function fetchParticipants(id: number): Promise<ConversationParticipant[]> {
  return listOf<ConversationParticipant>(await chatRequest(`/v1/chat/conversations/${id}/participants`))
}

export async function addConversationParticipants(id: number, userIds: string[]): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}/participants`, {
    method: 'POST',
    body: json({ participant_ids: userIds }),
  })
}

export async function setConversationParticipantRole(id: number, userId: string, role: 'admin' | 'member') {
  await chatRequest(`/v1/chat/conversations/${id}/participants/${seg(userId)}`, {
    method: 'PATCH',
    body: json({ role }),
  })
}

export async function removeConversationParticipant(id: number, userId: string): Promise<void> {
  await chatRequest(`/v1/chat/conversations/${id}/participants/${seg(userId)}`, { method: 'DELETE' })
}

const numberOr = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback

export async function fetchConversationAdminPermissions(id: number): Promise<number> {
  const r = await chatRequest<{ permissions?: unknown } | undefined>(
    `/v1/chat/conversations/${id}/admin-permissions`,
  )
  return numberOr(r?.permissions, 0)
}

export async function updateConversationAdminPermissions(id: number, bits: number): Promise<number> {
  const r = await chatRequest<{ permissions?: unknown } | undefined>(
    `/v1/chat/conversations/${id}/admin-permissions`,
    {
      method: 'PUT',
      body: json({ permissions: bits }),
    },
  )
  return numberOr(r?.permissions, bits)
}

export async function fetchChatUserProfiles(userIds: string[]): Promise<ChatUserProfile[]> {
  if (userIds.length === 0) return []
  return listOf<ChatUserProfile>(
    await chatRequest('/v1/chat/users/profiles', { method: 'POST', body: json({ user_ids: userIds }) }),
  )
}
