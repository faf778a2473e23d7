// The chat service's message requests, one function per request.
import { chatRequest, recordOf } from '../services/chatClient'
import { getUserId } from '../session/tokens'
import { mapMessageRecord, normalizeMessageRecord } from './mapping'
import type { ChatMessage } from './models'

export const PAGE_LIMIT = 50

const base = (id: number) => `/v1/chat/conversations/${id}`
const json = (body: unknown) => JSON.stringify(body)

/** The signed-in user, read when needed: a sign-in within the page changes it. */
export const viewerId = (): string => getUserId() ?? ''

export interface MessagesPage {
  /** Ascending. */
  messages: ChatMessage[]
  hasMore: boolean
}

export async function fetchMessagesPage(
  id: number,
  beforeId?: number,
  limit = PAGE_LIMIT,
): Promise<MessagesPage> {
  const q = new URLSearchParams({ limit: String(limit) })
  if (beforeId !== undefined && beforeId > 0) q.set('before_id', String(beforeId))
  const answer = await chatRequest<{ data?: unknown; meta?: { has_more?: unknown } } | null>(
    `${base(id)}/messages?${q}`,
  )
  const records = Array.isArray(answer?.data) ? answer.data : []
  const viewer = viewerId()
  const messages: ChatMessage[] = []
  for (const r of records) {
    const dto = normalizeMessageRecord(r)
    if (dto) messages.push(mapMessageRecord(dto, viewer))
  }
  messages.reverse()
  const flag = answer?.meta?.has_more
  return { messages, hasMore: typeof flag === 'boolean' ? flag : records.length >= limit }
}

/** Posts a message; the saved message as the viewer sees it. */
export async function postMessage(id: number, body: Record<string, unknown>): Promise<ChatMessage> {
  const answer = await chatRequest(`${base(id)}/messages`, { method: 'POST', body: json(body) })
  const dto = normalizeMessageRecord(recordOf(answer))
  if (!dto) throw new Error('invalid_send_response')
  return mapMessageRecord(dto, viewerId())
}

export async function deleteMessageApi(id: number, messageId: number, scope: string): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}`, { method: 'DELETE', body: json({ scope }) })
}

export async function editMessageApi(id: number, messageId: number, text: string): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}`, { method: 'PUT', body: json({ body: text }) })
}

export async function addReactionApi(id: number, messageId: number, key: string): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}/reactions`, {
    method: 'POST',
    body: json({ emoji: key }),
  })
}

export async function removeReactionApi(id: number, messageId: number, key: string): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}/reactions/${encodeURIComponent(key)}`, {
    method: 'DELETE',
  })
}

export async function markReadApi(id: number): Promise<void> {
  await chatRequest(`${base(id)}/read`, { method: 'PUT' })
}

export async function markListenedApi(id: number, messageId: number): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}/listened`, { method: 'PUT' })
}

/** The text arrives later as a message update. */
export async function requestTranscription(id: number, messageId: number): Promise<void> {
  await chatRequest(`${base(id)}/messages/${messageId}/transcribe`, { method: 'POST' })
}

export async function forwardMessagesApi(
  targetId: number,
  messageIds: number[],
  sourceId: number,
): Promise<void> {
  await chatRequest(`${base(targetId)}/forward`, {
    method: 'POST',
    body: json({ message_ids: messageIds, source_conversation_id: sourceId }),
  })
}
