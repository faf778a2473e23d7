// The chat models of the client. The service speaks snake_case; everything past the mapping is
// camelCase and fully typed, so views never see a raw record.

export const MESSAGE_TYPES = [
  'text',
  'image',
  'video',
  'voice',
  'video_circle',
  'file',
  'sticker',
  'system',
] as const
export type MessageType = (typeof MESSAGE_TYPES)[number]

export const ATTACHMENT_TYPES = ['image', 'video', 'audio', 'file', 'sticker'] as const
export type AttachmentType = (typeof ATTACHMENT_TYPES)[number]

export type ConversationType = 'direct' | 'group' | 'community'
export type MessageStatus = 'sending' | 'sent' | 'read' | 'failed'

/** Ids from here up are messages the service has not saved yet. */
export const LOCAL_MESSAGE_ID_BASE = 8e15

/** The name the service gives a user whose privacy settings hide them. */
export const HIDDEN_USER_TEXT = 'Пользователь скрыт'

export interface Conversation {
  id: number
  type: ConversationType
  name: string
  peerUserId: string | null
  avatarMediaId: string | null
  unreadCount: number
  isPinned: boolean
  pinOrder: number | null
  lastMessageAt: string | null
  lastMessagePreview: string
  lastMessagePhotoCount: number
  lastMessageVideoCount: number
  lastMessageVoiceCount: number
  lastMessageFileCount: number
  lastMessageSenderId: string | null
  lastMessageStatus: 'sent' | 'read' | null
  lastMessageIsReply: boolean
  lastMessageId: number | null
  lastMessageType: MessageType
  lastMessageReadByOthers: boolean
  lastMessageIsListened: boolean
  historyRevision: number
  communityId: string | null
  channelId: string | null
}

export interface Attachment {
  /** Negative while the attachment exists only on this client. */
  id: number
  /** Empty until the file is uploaded. */
  mediaId: string
  type: AttachmentType
  fileName: string
  fileSize: number
  mimeType: string
  width?: number
  height?: number
  durationSeconds?: number
  thumbnailMediaId?: string
  isVideoCircle: boolean
  // Only on messages sent from this client; never stored.
  localUrl?: string
  uploadStatus?: 'uploading' | 'done'
  uploadProgress?: number
}

export interface Reaction {
  /** A reaction key, sent and stored as it is. */
  emoji: string
  count: number
  userIds: string[]
  self: boolean
}

export interface ReplyPreview {
  id: number
  senderId: string | null
  senderName?: string
  body: string | null
  type?: MessageType
  hasAttachments: boolean
  attachmentType?: string
  attachmentThumbnail?: string
}

export interface LinkPreview {
  url: string
  domain?: string
  title?: string
  description?: string
  image?: string
}

export interface ChatMessage {
  id: number
  conversationId: number
  senderId: string
  senderName: string
  type: MessageType
  content: string | null
  attachments: Attachment[]
  status: MessageStatus
  isEdited: boolean
  isForwarded: boolean
  forwardedFromId: string | null
  forwardedFromName: string | null
  createdAt: string
  clientMessageId?: string
  replyTo: ReplyPreview | null
  durationSeconds: number | null
  /** Base64 of the voice waveform. */
  waveformPeaks: string | null
  mediaSize: number | null
  transcript: string | null
  isListened: boolean
  linkPreview: LinkPreview | null
  reactions: Reaction[]
  /** A failed send's reason when the service refused it as it stands: sending it again cannot help. */
  refusal?: string
}

export interface PresenceInfo {
  userId: string
  isOnline: boolean
  lastSeenAt: string | null
}

/** One item of a chat's media, voice or file lists. */
export interface ConversationAttachment {
  id: number
  messageId: number
  mediaId: string
  type: AttachmentType
  fileName: string
  fileSize: number
  mimeType: string
  width?: number
  height?: number
  durationSeconds?: number
  thumbnailMediaId?: string
  createdAt?: string
}

export interface ConversationParticipantDto {
  id?: string | null
  name?: string | null
  avatar_media_id?: string | null
}

/** A conversation as the service sends it. Nothing in it is trusted: the mapping checks each field. */
export interface ConversationDto {
  id: number
  type?: string
  name?: string | null
  peer_user_id?: string | null
  avatar_media_id?: string | null
  unread_count?: number | null
  is_pinned?: boolean | number | null
  pin_order?: number | null
  last_message_at?: string | null
  last_message?: Record<string, unknown> | null
  history_revision?: number | null
  community_id?: string | null
  channel_id?: string | null
  participants?: ConversationParticipantDto[] | null
}

export interface ReplyToDto {
  id: number
  sender_id: string
  user_name: string
  body?: string
  has_attachments: boolean
  attachment_type?: string
  attachment_thumbnail?: string
}

/** A message record after `normalizeMessageRecord`: every field has its type, or is absent. */
export interface ChatMessageDto {
  id: number
  conversation_id: number
  sender_id: string
  user_id: string
  user: { id: string; name: string; role?: string; avatar_media_id?: string }
  type: MessageType
  body: string
  attachments: Attachment[]
  reactions: Reaction[]
  reply_to: ReplyToDto | null
  client_message_id?: string
  is_edited: boolean
  is_forwarded: boolean
  forwarded_from_id?: string
  forwarded_from_name?: string
  is_read: boolean
  read_by_others: boolean
  is_listened: boolean
  has_media: boolean
  media_size?: number
  mime_type: string
  is_video_circle: boolean
  duration_seconds?: number
  waveform_peaks?: string
  transcript?: string
  link_preview: LinkPreview | null
  trim_start_ms?: number
  trim_end_ms?: number
  created_at?: string
  updated_at?: string
}

export function isLocalMessageId(id: number): boolean {
  return id >= LOCAL_MESSAGE_ID_BASE
}

export function isHiddenUserName(name: unknown): boolean {
  return typeof name === 'string' && name.trim() === HIDDEN_USER_TEXT
}

/** Any value read as a message type; anything unknown is "text". */
export function asMessageType(value: unknown): MessageType {
  const t = typeof value === 'string' ? value.trim() : ''
  return (MESSAGE_TYPES as readonly string[]).includes(t) ? (t as MessageType) : 'text'
}

export function isMessageType(value: unknown): value is MessageType {
  return typeof value === 'string' && (MESSAGE_TYPES as readonly string[]).includes(value.trim())
}

/** Any value read as an attachment type; anything unknown is "file". */
export function asAttachmentType(value: unknown): AttachmentType {
  const t = typeof value === 'string' ? value.trim() : ''
  return (ATTACHMENT_TYPES as readonly string[]).includes(t) ? (t as AttachmentType) : 'file'
}
