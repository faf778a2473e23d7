// Service records → models. Every field of a record is checked here once; nothing past this file
// reads a raw record.
import {
  asAttachmentType,
  asMessageType,
  isHiddenUserName,
  isMessageType,
  type Attachment,
  type ChatMessage,
  type ChatMessageDto,
  type Conversation,
  type ConversationDto,
  type ConversationType,
  type LinkPreview,
  type MessageType,
  type Reaction,
  type ReplyPreview,
  type ReplyToDto,
} from './models'
import { startOf } from './display'
import { nameText, withoutBidiControls } from '../bidi'

type Loose = Record<string, unknown>

const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)
/** A name another person chose, without bidirectional controls (core/bidi.ts). */
const name = (v: unknown): string | undefined => nameText(v) ?? undefined
const nonEmpty = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined)
const positive = (v: unknown): number | undefined => (isFiniteNumber(v) && v > 0 ? v : undefined)
const numberOrZero = (v: unknown): number => {
  const n = Number(v ?? 0)
  return Number.isFinite(n) ? n : 0
}

// A list row shows one line of the last message; the whole of a long text (megabytes, from a
// hostile sender) would be laid out for it, and kept in the cache.
export const PREVIEW_CHARS = 300

/** The trimmed start of a last message's text, as a list row shows it. */
function previewOf(body: string): string {
  return startOf(startOf(body, PREVIEW_CHARS * 2).trim(), PREVIEW_CHARS)
}

function usableName(v: unknown): string | undefined {
  const shown = name(v)?.trim() ?? ''
  return shown !== '' && !isHiddenUserName(shown) ? shown : undefined
}

interface MediaCounts {
  photo: number
  video: number
  voice: number
  file: number
}

function mediaCounts(last: Loose): MediaCounts {
  const counts: MediaCounts = { photo: 0, video: 0, voice: 0, file: 0 }
  const attachments = Array.isArray(last.attachments) ? last.attachments : []
  if (attachments.length > 0) {
    for (const a of attachments) {
      if (!isObject(a)) continue
      const t = asAttachmentType(a.type)
      if (t === 'image') counts.photo++
      else if (t === 'video') counts.video++
      else if (t === 'audio') counts.voice++
      else counts.file++
    }
    return counts
  }
  const type = asMessageType(last.type)
  if (type !== 'text') {
    if (type === 'image') counts.photo++
    else if (type === 'video' || type === 'video_circle') counts.video++
    else if (type === 'voice') counts.voice++
    else if (type === 'file') counts.file++
    return counts
  }
  if (last.has_media) {
    const mime = typeof last.mime_type === 'string' ? last.mime_type : ''
    if (last.is_video_circle) counts.video++
    else if (mime.startsWith('image/')) counts.photo++
    else if (mime.startsWith('video/')) counts.video++
    else if (mime.startsWith('audio/')) counts.voice++
    else counts.file++
  }
  return counts
}

function conversationName(dto: Loose): string {
  const own = usableName(dto.name)
  if (own !== undefined) return own
  const participants = Array.isArray(dto.participants) ? dto.participants.filter(isObject) : []
  // The service lists the viewer among the participants too: a direct chat without a name takes the
  // peer's, never the viewer's own.
  const peerId = nonEmpty(dto.peer_user_id)
  const peer = peerId !== undefined ? participants.find((p) => p.id === peerId) : undefined
  const first = peer ?? participants.find((p) => nonEmpty(p.id) !== undefined)
  const fromParticipant = first ? usableName(first.name) : undefined
  if (fromParticipant !== undefined) return fromParticipant
  return name(dto.name)?.trim() ?? ''
}

function conversationType(v: unknown): ConversationType {
  return v === 'group' || v === 'community' ? v : 'direct'
}

export function mapConversationDto(record: ConversationDto | Loose): Conversation {
  const dto = record as Loose
  const last = isObject(dto.last_message) ? dto.last_message : null
  const counts = last ? mediaCounts(last) : { photo: 0, video: 0, voice: 0, file: 0 }
  const revision = dto.history_revision
  const replyTo = last && isObject(last.reply_to) ? last.reply_to : null
  return {
    id: Number(dto.id),
    type: conversationType(dto.type),
    name: conversationName(dto),
    peerUserId: nonEmpty(dto.peer_user_id) ?? null,
    avatarMediaId: nonEmpty(dto.avatar_media_id) ?? null,
    unreadCount: isFiniteNumber(dto.unread_count) ? Math.max(0, Math.trunc(dto.unread_count)) : 0,
    isPinned: Boolean(dto.is_pinned),
    pinOrder: isFiniteNumber(dto.pin_order) ? dto.pin_order : null,
    lastMessageAt: nonEmpty(dto.last_message_at) ?? null,
    lastMessagePreview: last && typeof last.body === 'string' ? previewOf(last.body) : '',
    lastMessagePhotoCount: counts.photo,
    lastMessageVideoCount: counts.video,
    lastMessageVoiceCount: counts.voice,
    lastMessageFileCount: counts.file,
    lastMessageSenderId: (last && nonEmpty(last.sender_id)) ?? null,
    lastMessageStatus: last ? (last.read_by_others ? 'read' : 'sent') : null,
    lastMessageIsReply: replyTo !== null && positive(replyTo.id) !== undefined,
    lastMessageId: last && isFiniteNumber(last.id) ? last.id : null,
    lastMessageType: last ? asMessageType(last.type) : 'text',
    lastMessageReadByOthers: Boolean(last?.read_by_others),
    lastMessageIsListened: Boolean(last?.is_listened),
    historyRevision: isFiniteNumber(revision) ? Math.max(0, Math.trunc(revision)) : 0,
    communityId: nonEmpty(dto.community_id) ?? null,
    channelId: nonEmpty(dto.channel_id) ?? null,
  }
}

/** A preview text for a last message that has none of its own. */
export function withPreviewFallback(conversation: Conversation): Conversation {
  if (conversation.lastMessagePreview.trim() !== '') return conversation
  let preview: string | null = null
  if (conversation.lastMessageType === 'sticker') preview = 'Стикер'
  else if (conversation.lastMessagePhotoCount > 0) preview = 'Фото'
  else if (conversation.lastMessageVideoCount > 0) preview = 'Видео'
  else if (conversation.lastMessageVoiceCount > 0) preview = 'Голосовое'
  else if (conversation.lastMessageFileCount > 0) preview = 'Файл'
  return preview === null ? conversation : { ...conversation, lastMessagePreview: preview }
}

/** Reactions of a record; with a viewer id, "self" is worked out from the user ids. */
export function parseReactions(list: unknown, viewerId?: string | null): Reaction[] {
  if (!Array.isArray(list)) return []
  const out: Reaction[] = []
  for (const item of list) {
    if (!isObject(item)) continue
    const emoji = typeof item.emoji === 'string' ? item.emoji.trim() : ''
    if (emoji === '') continue
    const userIds = Array.isArray(item.user_ids)
      ? item.user_ids.map((u) => (u === null || u === undefined ? '' : String(u))).filter((u) => u !== '')
      : []
    out.push({
      emoji,
      count: isFiniteNumber(item.count) ? item.count : userIds.length,
      userIds,
      self: viewerId ? userIds.includes(viewerId) : Boolean(item.self),
    })
  }
  return out
}

function mapAttachmentRecord(a: Loose): Attachment {
  const out: Attachment = {
    id: numberOrZero(a.id),
    mediaId: text(a.media_id) ?? '',
    type: asAttachmentType(a.type),
    fileName: withoutBidiControls(text(a.file_name) ?? ''),
    fileSize: numberOrZero(a.file_size),
    mimeType: text(a.mime_type) ?? '',
    isVideoCircle: false,
  }
  const width = positive(a.width)
  const height = positive(a.height)
  if (width !== undefined) out.width = width
  if (height !== undefined) out.height = height
  if (isFiniteNumber(a.duration_seconds)) out.durationSeconds = a.duration_seconds
  if (typeof a.thumbnail_media_id === 'string') out.thumbnailMediaId = a.thumbnail_media_id
  return out
}

// Older messages carry their one medium on the message itself instead of an attachment list.
function legacyAttachment(msg: ChatMessageDto): Attachment {
  const circle = msg.is_video_circle
  const kind = msg.type
  const type = kind === 'image' ? 'image' : kind === 'video' ? 'video' : kind === 'file' ? 'file' : 'audio'
  const fileName = circle
    ? 'circle.webm'
    : kind === 'image'
      ? 'image.jpg'
      : kind === 'video'
        ? 'video.mp4'
        : 'voice.webm'
  const fallbackMime = circle
    ? 'video/webm'
    : kind === 'image'
      ? 'image/jpeg'
      : kind === 'video'
        ? 'video/mp4'
        : 'audio/webm'
  const out: Attachment = {
    id: msg.id,
    mediaId: '',
    type,
    fileName,
    fileSize: msg.media_size ?? 0,
    mimeType: msg.mime_type !== '' ? msg.mime_type : fallbackMime,
    isVideoCircle: circle,
  }
  if (msg.duration_seconds !== undefined) out.durationSeconds = msg.duration_seconds
  return out
}

function replyToRecord(v: unknown): ReplyToDto | null {
  if (!isObject(v) || positive(v.id) === undefined) return null
  const out: ReplyToDto = {
    id: v.id as number,
    sender_id: text(v.sender_id) ?? '',
    user_name: name(v.user_name) ?? '',
    has_attachments: Boolean(v.has_attachments),
  }
  if (typeof v.body === 'string') out.body = v.body
  if (typeof v.attachment_type === 'string') out.attachment_type = v.attachment_type
  if (typeof v.attachment_thumbnail === 'string') out.attachment_thumbnail = v.attachment_thumbnail
  return out
}

function linkPreviewRecord(v: unknown): LinkPreview | null {
  if (!isObject(v) || typeof v.url !== 'string' || v.url.trim() === '') return null
  const out: LinkPreview = { url: v.url.trim() }
  for (const key of ['domain', 'title', 'description', 'image'] as const) {
    if (typeof v[key] === 'string') out[key] = v[key]
  }
  return out
}

/** Any value → a message record with every field checked, or null when it is no message. */
export function normalizeMessageRecord(value: unknown): ChatMessageDto | null {
  if (!isObject(value)) return null
  const id = positive(value.id)
  const conversationId = positive(value.conversation_id)
  if (id === undefined || conversationId === undefined) return null
  const senderId = text(value.sender_id) ?? ''
  const user = isObject(value.user)
    ? {
        id: nonEmpty(value.user.id) ?? senderId,
        name: name(value.user.name) ?? '',
        ...(nonEmpty(value.user.role) !== undefined ? { role: value.user.role as string } : {}),
        ...(nonEmpty(value.user.avatar_media_id) !== undefined
          ? { avatar_media_id: value.user.avatar_media_id as string }
          : {}),
      }
    : { id: senderId, name: '' }
  const out: ChatMessageDto = {
    id,
    conversation_id: conversationId,
    sender_id: senderId,
    user_id: nonEmpty(value.user_id) ?? senderId,
    user,
    type: asMessageType(value.type),
    body: text(value.body) ?? '',
    attachments: [],
    reactions: parseReactions(value.reactions),
    reply_to: replyToRecord(value.reply_to),
    is_edited: Boolean(value.is_edited),
    is_forwarded: Boolean(value.is_forwarded),
    is_read: Boolean(value.is_read),
    read_by_others: Boolean(value.read_by_others),
    is_listened: Boolean(value.is_listened),
    has_media: Boolean(value.has_media),
    mime_type: text(value.mime_type) ?? '',
    is_video_circle: Boolean(value.is_video_circle),
    link_preview: linkPreviewRecord(value.link_preview),
  }
  for (const key of ['media_size', 'duration_seconds', 'trim_start_ms', 'trim_end_ms'] as const) {
    if (isFiniteNumber(value[key])) out[key] = value[key]
  }
  for (const key of [
    'client_message_id',
    'waveform_peaks',
    'transcript',
    'created_at',
    'updated_at',
  ] as const) {
    if (typeof value[key] === 'string') out[key] = value[key]
  }
  const forwardedFrom = name(value.forwarded_from_name)
  if (forwardedFrom !== undefined) out.forwarded_from_name = forwardedFrom
  const forwardedFromId = nonEmpty(value.forwarded_from_id)
  if (forwardedFromId !== undefined) out.forwarded_from_id = forwardedFromId
  if (Array.isArray(value.attachments)) {
    out.attachments = value.attachments.filter(isObject).map(mapAttachmentRecord)
  }
  if (out.attachments.length === 0 && out.has_media) out.attachments = [legacyAttachment(out)]
  return out
}

function displayType(msg: ChatMessageDto): MessageType {
  if (msg.type !== 'text') return msg.type
  const first = msg.attachments[0]
  if (first) return first.type === 'image' ? 'image' : first.type === 'video' ? 'video' : 'file'
  if (msg.body.trim() === '' && msg.has_media) return 'file'
  return 'text'
}

function replyPreview(r: ReplyToDto | null): ReplyPreview | null {
  if (!r || !(r.id > 0)) return null
  const out: ReplyPreview = {
    id: r.id,
    senderId: r.sender_id !== '' ? r.sender_id : null,
    body: r.body ?? null,
    hasAttachments: r.has_attachments,
  }
  if (r.user_name !== '') out.senderName = r.user_name
  if (isMessageType(r.attachment_type)) out.type = asMessageType(r.attachment_type)
  if (r.attachment_type !== undefined) out.attachmentType = r.attachment_type
  if (r.attachment_thumbnail !== undefined) out.attachmentThumbnail = r.attachment_thumbnail
  return out
}

/** A normalised record as the viewer sees it. */
export function mapMessageRecord(msg: ChatMessageDto, viewerId?: string | null): ChatMessage {
  const own = msg.sender_id !== '' && msg.sender_id === viewerId
  const status = own ? (msg.read_by_others ? 'read' : 'sent') : msg.is_read ? 'read' : 'sent'
  const out: ChatMessage = {
    id: msg.id,
    conversationId: msg.conversation_id,
    senderId: msg.user_id || msg.sender_id || '',
    senderName: msg.user.name.trim(),
    type: displayType(msg),
    content: msg.body,
    attachments: msg.attachments,
    status,
    isEdited: msg.is_edited,
    isForwarded: msg.is_forwarded,
    forwardedFromId: msg.forwarded_from_id ?? null,
    forwardedFromName: msg.forwarded_from_name ?? null,
    createdAt: msg.created_at ? msg.created_at : new Date().toISOString(),
    replyTo: replyPreview(msg.reply_to),
    durationSeconds: msg.duration_seconds ?? null,
    waveformPeaks: msg.waveform_peaks ?? null,
    mediaSize: msg.media_size ?? null,
    transcript: msg.transcript ?? null,
    isListened: msg.is_listened,
    linkPreview: msg.link_preview,
    reactions: msg.reactions,
  }
  if (msg.client_message_id !== undefined) out.clientMessageId = msg.client_message_id
  return out
}
