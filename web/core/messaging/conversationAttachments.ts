// The media, voice and file lists of a chat's info panel, page by page.
import { chatRequest } from '../services/chatClient'
import { withoutBidiControls } from '../bidi'
import { asAttachmentType, type ConversationAttachment } from './models'

export interface ConversationAttachmentPage {
  items: ConversationAttachment[]
  nextCursor: string | null
}

type Loose = Record<string, unknown>
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

function mapItem(a: Loose): ConversationAttachment | null {
  if (!isFiniteNumber(a.id) || a.id <= 0) return null
  if (!isFiniteNumber(a.message_id) || a.message_id <= 0) return null
  if (typeof a.media_id !== 'string' || a.media_id === '') return null
  const out: ConversationAttachment = {
    id: a.id,
    messageId: a.message_id,
    mediaId: a.media_id,
    type: asAttachmentType(a.type),
    fileName: typeof a.file_name === 'string' ? withoutBidiControls(a.file_name) : '',
    fileSize: isFiniteNumber(a.file_size) ? a.file_size : 0,
    mimeType: typeof a.mime_type === 'string' ? a.mime_type : '',
  }
  if (isFiniteNumber(a.width)) out.width = a.width
  if (isFiniteNumber(a.height)) out.height = a.height
  if (isFiniteNumber(a.duration_seconds)) out.durationSeconds = a.duration_seconds
  if (typeof a.thumbnail_media_id === 'string') out.thumbnailMediaId = a.thumbnail_media_id
  if (typeof a.created_at === 'string') out.createdAt = a.created_at
  return out
}

export async function fetchConversationAttachments(
  conversationId: number,
  kind: string,
  cursor?: string | null,
  limit = 30,
): Promise<ConversationAttachmentPage> {
  const query = new URLSearchParams({ kind, limit: String(limit) })
  if (cursor) query.set('cursor', cursor)
  const answer = await chatRequest<Loose | null>(
    `/v1/chat/conversations/${Number(conversationId)}/attachments?${query}`,
  )
  const data = isObject(answer) && Array.isArray(answer.data) ? answer.data : []
  const items = data
    .filter(isObject)
    .map(mapItem)
    .filter((a): a is ConversationAttachment => a !== null)
  const meta = isObject(answer) && isObject(answer.meta) ? answer.meta : null
  const next = meta?.next_cursor
  const nextCursor =
    typeof next === 'string' && next !== '' ? next : isFiniteNumber(next) ? String(next) : null
  return { items, nextCursor }
}
