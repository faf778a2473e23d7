// Conversations and messages in the local cache. Values always travel as positional parameters;
// only the number of placeholders of an IN list is ever built into a statement.
import { getDb, type CacheDb, type DbHandle, type Statement } from '../db/db'
import { nameText, withoutBidiControls } from '../bidi'
import {
  asAttachmentType,
  asMessageType,
  isMessageType,
  type Attachment,
  type ChatMessage,
  type Conversation,
  type ConversationType,
  type LinkPreview,
  type MessageStatus,
  type Reaction,
  type ReplyPreview,
} from './models'

export interface ConversationRow {
  id: number
  type: string
  name: string | null
  peer_user_id: string | null
  unread_count: number | null
  is_pinned: number | null
  pin_order: number | null
  last_message_at: string | null
  last_message_preview: string | null
  last_message_photo_count: number | null
  last_message_video_count: number | null
  last_message_voice_count: number | null
  last_message_file_count: number | null
  last_message_sender_id: string | null
  last_message_status: string | null
  last_message_is_reply: number | null
  last_message_id: number | null
  last_message_type: string | null
  last_message_read_by_others: number | null
  last_message_is_listened: number | null
  history_revision: number | null
  community_id: string | null
  channel_id: string | null
}

export interface MessageRow {
  id: number
  conversation_id: number
  sender_id: string
  sender_name: string | null
  type: string | null
  content: string | null
  status: string | null
  is_edited: number | null
  is_forwarded: number | null
  forwarded_from_id: string | null
  forwarded_from_name: string | null
  created_at: string
  client_message_id: string | null
  duration_seconds: number | null
  waveform_peaks: string | null
  transcript: string | null
  media_size: number | null
  is_listened: number | null
  reply_to_id: number | null
  reply_to_sender_id: string | null
  reply_to_sender_name: string | null
  reply_to_body: string | null
  reply_to_type: string | null
  reply_to_has_attachments: number | null
  reply_to_attachment_type: string | null
  reply_to_attachment_thumbnail: string | null
  link_preview_url: string | null
  link_preview_domain: string | null
  link_preview_title: string | null
  link_preview_description: string | null
  link_preview_image: string | null
}

export interface AttachmentRow {
  id: number
  message_id: number
  media_id: string
  type: string | null
  file_name: string | null
  mime_type: string | null
  file_size: number | null
  width: number | null
  height: number | null
  duration_seconds: number | null
  thumbnail_media_id: string | null
  is_video_circle: number | null
}

export interface ReactionRow {
  message_id: number
  emoji: string
  count: number | null
  self: number | null
  user_ids: string | null
}

const bit = (b: boolean) => (b ? 1 : 0)
const nowIso = () => new Date().toISOString()

// ---- conversations -------------------------------------------------------------------------

const CONVERSATION_COLUMNS = [
  'id',
  'type',
  'name',
  'peer_user_id',
  'unread_count',
  'is_pinned',
  'pin_order',
  'last_message_at',
  'last_message_preview',
  'last_message_photo_count',
  'last_message_video_count',
  'last_message_voice_count',
  'last_message_file_count',
  'last_message_sender_id',
  'last_message_status',
  'last_message_is_reply',
  'last_message_id',
  'last_message_type',
  'last_message_read_by_others',
  'last_message_is_listened',
  'history_revision',
  'community_id',
  'channel_id',
  'created_at',
  'updated_at',
]

const SAVE_CONVERSATION_SQL =
  `INSERT INTO conversations (${CONVERSATION_COLUMNS.join(', ')}) ` +
  `VALUES (${CONVERSATION_COLUMNS.map(() => '?').join(', ')}) ` +
  `ON CONFLICT(id) DO UPDATE SET ${CONVERSATION_COLUMNS.filter((c) => c !== 'id' && c !== 'created_at')
    .map((c) => `${c} = excluded.${c}`)
    .join(', ')}`

export async function saveConversationRow(c: Conversation): Promise<void> {
  const db = await getDb()
  const now = nowIso()
  await db.write([{ query: SAVE_CONVERSATION_SQL, values: conversationValues(c, now) }])
}

function conversationValues(c: Conversation, now: string): unknown[] {
  return [
    c.id,
    c.type,
    c.name,
    c.peerUserId,
    c.unreadCount,
    bit(c.isPinned),
    c.pinOrder,
    c.lastMessageAt,
    c.lastMessagePreview,
    c.lastMessagePhotoCount,
    c.lastMessageVideoCount,
    c.lastMessageVoiceCount,
    c.lastMessageFileCount,
    c.lastMessageSenderId,
    c.lastMessageStatus,
    bit(c.lastMessageIsReply),
    c.lastMessageId,
    c.lastMessageType,
    bit(c.lastMessageReadByOthers),
    bit(c.lastMessageIsListened),
    c.historyRevision,
    c.communityId,
    c.channelId,
    now,
    now,
  ]
}

function conversationType(v: unknown): ConversationType {
  return v === 'group' || v === 'community' ? v : 'direct'
}

export function conversationFromRow(r: ConversationRow): Conversation {
  const status = r.last_message_status
  return {
    id: Number(r.id),
    type: conversationType(r.type),
    name: nameText(r.name) ?? '',
    peerUserId: r.peer_user_id ?? null,
    avatarMediaId: null,
    unreadCount: Number(r.unread_count ?? 0),
    isPinned: Boolean(r.is_pinned),
    pinOrder: r.pin_order ?? null,
    lastMessageAt: r.last_message_at ?? null,
    lastMessagePreview: r.last_message_preview ?? '',
    lastMessagePhotoCount: Number(r.last_message_photo_count ?? 0),
    lastMessageVideoCount: Number(r.last_message_video_count ?? 0),
    lastMessageVoiceCount: Number(r.last_message_voice_count ?? 0),
    lastMessageFileCount: Number(r.last_message_file_count ?? 0),
    lastMessageSenderId: r.last_message_sender_id ?? null,
    lastMessageStatus: status === 'sent' || status === 'read' ? status : null,
    lastMessageIsReply: Boolean(r.last_message_is_reply),
    lastMessageId: r.last_message_id ?? null,
    lastMessageType: asMessageType(r.last_message_type),
    lastMessageReadByOthers: Boolean(r.last_message_read_by_others),
    lastMessageIsListened: Boolean(r.last_message_is_listened),
    historyRevision: Number(r.history_revision ?? 0),
    communityId: r.community_id ?? null,
    channelId: r.channel_id ?? null,
  }
}

/** How many of the list's conversations the cache keeps: the pinned and the newest. */
export const CACHED_CONVERSATIONS = 500

export async function readConversationRows(): Promise<Conversation[]> {
  const db = await getDb()
  // Placeholder rows (below) only anchor messages; they are no conversation of the list. A cache
  // that an older version filled without bound is read only as far as it is kept now.
  const rows = await db.select<ConversationRow>(`SELECT * FROM conversations WHERE id IN (${KEPT_IDS_SQL})`, [
    CACHED_CONVERSATIONS,
  ])
  return rows.map(conversationFromRow)
}

// The list's rows the cache keeps: pinned first, then by the last message, newest first.
const KEPT_IDS_SQL =
  "SELECT id FROM conversations WHERE type <> '' " +
  'ORDER BY is_pinned DESC, last_message_at DESC, id DESC LIMIT ?'

/**
 * Drops the list's rows beyond the CACHED_CONVERSATIONS kept (their messages go with them), except
 * the conversation `open` that is shown.
 */
export async function pruneConversationRows(open: number | null): Promise<void> {
  const db = await getDb()
  await db.execute(`DELETE FROM conversations WHERE type <> '' AND id <> ? AND id NOT IN (${KEPT_IDS_SQL})`, [
    open ?? 0,
    CACHED_CONVERSATIONS,
  ])
}

/** Its messages, attachments and reactions go with it through the foreign keys. */
export async function deleteConversationRow(id: number): Promise<void> {
  const db = await getDb()
  await db.execute('DELETE FROM conversations WHERE id = ?', [id])
}

/** Marks the last message read by others when it is that message and the signed-in user sent it. */
export async function markLastMessageReadRow(conversationId: number, messageId: number): Promise<void> {
  const db = await getDb()
  await db.execute(
    'UPDATE conversations SET last_message_read_by_others = 1 WHERE id = ? AND last_message_id = ? ' +
      'AND last_message_sender_id = (SELECT id FROM users ORDER BY rowid LIMIT 1)',
    [conversationId, messageId],
  )
}

export async function updateConversationPinRow(
  id: number,
  isPinned: boolean,
  pinOrder: number | null,
): Promise<void> {
  const db = await getDb()
  await db.execute('UPDATE conversations SET is_pinned = ?, pin_order = ?, updated_at = ? WHERE id = ?', [
    bit(isPinned),
    pinOrder,
    nowIso(),
    id,
  ])
}

export async function updateUnreadCountRow(id: number, count: number): Promise<void> {
  const db = await getDb()
  await db.execute('UPDATE conversations SET unread_count = ?, updated_at = ? WHERE id = ?', [
    count,
    nowIso(),
    id,
  ])
}

// ---- messages ------------------------------------------------------------------------------

const MESSAGE_COLUMNS = [
  'id',
  'conversation_id',
  'sender_id',
  'sender_name',
  'type',
  'content',
  'status',
  'is_edited',
  'is_forwarded',
  'forwarded_from_id',
  'forwarded_from_name',
  'created_at',
  'client_message_id',
  'duration_seconds',
  'waveform_peaks',
  'transcript',
  'media_size',
  'is_listened',
  'reply_to_id',
  'reply_to_sender_id',
  'reply_to_sender_name',
  'reply_to_body',
  'reply_to_type',
  'reply_to_has_attachments',
  'reply_to_attachment_type',
  'reply_to_attachment_thumbnail',
  'link_preview_url',
  'link_preview_domain',
  'link_preview_title',
  'link_preview_description',
  'link_preview_image',
]

// Sent with every message a burst stores: no spaces it does not need.
const SAVE_MESSAGE_SQL =
  `INSERT OR REPLACE INTO messages (${MESSAGE_COLUMNS.join(',')}) ` +
  `VALUES (${MESSAGE_COLUMNS.map(() => '?').join(',')})`

const SAVE_ATTACHMENT_SQL =
  'INSERT OR REPLACE INTO message_attachments (id, message_id, media_id, type, file_name, mime_type, ' +
  'file_size, width, height, duration_seconds, thumbnail_media_id, is_video_circle) ' +
  'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)'

const SAVE_REACTION_SQL =
  'INSERT OR REPLACE INTO message_reactions (message_id, emoji, count, self, user_ids) VALUES (?, ?, ?, ?, ?)'

/** Stores a message with its attachments and reactions, replacing what the cache held for it. */
export async function saveMessageRow(m: ChatMessage): Promise<void> {
  await writeMessageRow(await getDb(), m)
}

/** saveMessageRow on an open cache: the write is queued before this returns, so writes queued
 * after it are committed after it (the realtime ingestion relies on that order). */
export function writeMessageRow(db: CacheDb, m: ChatMessage): Promise<void> {
  return new Promise((resolve, reject) => queueMessageRow(db, m, (ok, e) => (ok ? resolve() : reject(e))))
}

/** writeMessageRow for a burst: `stored` is called once the row is committed, or with the error. */
export function queueMessageRow(
  db: CacheDb,
  m: ChatMessage,
  stored: (ok: boolean, error?: unknown) => void,
): void {
  const r = m.replyTo
  const lp = m.linkPreview
  const values = [
    m.id,
    m.conversationId,
    m.senderId,
    m.senderName,
    m.type,
    m.content,
    m.status,
    bit(m.isEdited),
    bit(m.isForwarded),
    m.forwardedFromId,
    m.forwardedFromName,
    m.createdAt,
    m.clientMessageId ?? null,
    m.durationSeconds,
    m.waveformPeaks,
    m.transcript,
    m.mediaSize,
    bit(m.isListened),
    r?.id ?? null,
    r?.senderId ?? null,
    r?.senderName ?? null,
    r?.body ?? null,
    r?.type ?? null,
    bit(r?.hasAttachments ?? false),
    r?.attachmentType ?? null,
    r?.attachmentThumbnail ?? null,
    lp?.url ?? null,
    lp?.domain ?? null,
    lp?.title ?? null,
    lp?.description ?? null,
    lp?.image ?? null,
  ]
  const rows: Statement[] = [
    { query: SAVE_MESSAGE_SQL, values },
    { query: 'DELETE FROM message_attachments WHERE message_id = ?', values: [m.id] },
    ...m.attachments.map((a) => ({
      query: SAVE_ATTACHMENT_SQL,
      values: [
        a.id,
        m.id,
        a.mediaId,
        a.type,
        a.fileName,
        a.mimeType,
        a.fileSize,
        a.width ?? null,
        a.height ?? null,
        a.durationSeconds ?? null,
        a.thumbnailMediaId ?? null,
        bit(a.isVideoCircle),
      ],
    })),
    { query: 'DELETE FROM message_reactions WHERE message_id = ?', values: [m.id] },
    ...m.reactions.map((x) => ({
      query: SAVE_REACTION_SQL,
      values: [m.id, x.emoji, x.count, bit(x.self), JSON.stringify(x.userIds)],
    })),
  ]
  // One write, stored whole or not at all.
  db.queue(rows, (done, e) => {
    if (done) return stored(true)
    if (!MISSING_CONVERSATION.test(e instanceof Error ? e.message : String(e))) return stored(false, e)
    // The message came before its conversation was cached (a new chat, a channel opened from a
    // community): a placeholder row of no type holds it until the real row replaces it.
    const now = new Date().toISOString()
    const placeholder = {
      query:
        "INSERT OR IGNORE INTO conversations (id, type, name, created_at, updated_at) VALUES (?, '', '', ?, ?)",
      values: [m.conversationId, now, now],
    }
    db.queue([placeholder, ...rows], (again, e2) => stored(again !== null, e2))
  })
}

const MISSING_CONVERSATION = /FOREIGN KEY constraint failed/i

export function attachmentFromRow(r: AttachmentRow): Attachment {
  const out: Attachment = {
    id: Number(r.id),
    mediaId: r.media_id ?? '',
    type: asAttachmentType(r.type),
    fileName: withoutBidiControls(r.file_name ?? ''),
    fileSize: Number(r.file_size ?? 0),
    mimeType: r.mime_type ?? '',
    isVideoCircle: Boolean(r.is_video_circle),
  }
  if (r.width !== null && r.width > 0) out.width = r.width
  if (r.height !== null && r.height > 0) out.height = r.height
  if (r.duration_seconds !== null) out.durationSeconds = r.duration_seconds
  if (r.thumbnail_media_id !== null) out.thumbnailMediaId = r.thumbnail_media_id
  return out
}

function parseUserIds(v: string | null): string[] {
  if (!v) return []
  try {
    const list: unknown = JSON.parse(v)
    return Array.isArray(list) ? list.filter((u): u is string => typeof u === 'string') : []
  } catch {
    return []
  }
}

export function reactionFromRow(r: ReactionRow): Reaction {
  return {
    emoji: r.emoji,
    count: Number(r.count ?? 0),
    userIds: parseUserIds(r.user_ids),
    self: Boolean(r.self),
  }
}

const STATUSES: readonly string[] = ['sending', 'sent', 'read', 'failed']

function replyFromRow(r: MessageRow): ReplyPreview | null {
  if (r.reply_to_id === null || !(r.reply_to_id > 0)) return null
  const out: ReplyPreview = {
    id: r.reply_to_id,
    senderId: r.reply_to_sender_id ?? null,
    body: r.reply_to_body ?? null,
    hasAttachments: Boolean(r.reply_to_has_attachments),
  }
  if (r.reply_to_sender_name !== null) out.senderName = withoutBidiControls(r.reply_to_sender_name)
  if (isMessageType(r.reply_to_type)) out.type = asMessageType(r.reply_to_type)
  if (r.reply_to_attachment_type !== null) out.attachmentType = r.reply_to_attachment_type
  if (r.reply_to_attachment_thumbnail !== null) out.attachmentThumbnail = r.reply_to_attachment_thumbnail
  return out
}

function linkPreviewFromRow(r: MessageRow): LinkPreview | null {
  if (r.link_preview_url === null) return null
  const out: LinkPreview = { url: r.link_preview_url }
  if (r.link_preview_domain !== null) out.domain = r.link_preview_domain
  if (r.link_preview_title !== null) out.title = r.link_preview_title
  if (r.link_preview_description !== null) out.description = r.link_preview_description
  if (r.link_preview_image !== null) out.image = r.link_preview_image
  return out
}

/** A message row with its attachment rows (by id) and reaction rows (by emoji). */
export function messageFromRow(
  r: MessageRow,
  attachments: AttachmentRow[] = [],
  reactions: ReactionRow[] = [],
): ChatMessage {
  const out: ChatMessage = {
    id: Number(r.id),
    conversationId: Number(r.conversation_id),
    senderId: r.sender_id,
    senderName: nameText(r.sender_name) ?? '',
    type: asMessageType(r.type),
    content: r.content ?? null,
    attachments: attachments.map(attachmentFromRow),
    status: (r.status !== null && STATUSES.includes(r.status) ? r.status : 'sent') as MessageStatus,
    isEdited: Boolean(r.is_edited),
    isForwarded: Boolean(r.is_forwarded),
    forwardedFromId: r.forwarded_from_id ?? null,
    forwardedFromName: nameText(r.forwarded_from_name),
    createdAt: r.created_at,
    replyTo: replyFromRow(r),
    durationSeconds: r.duration_seconds ?? null,
    waveformPeaks: r.waveform_peaks ?? null,
    mediaSize: r.media_size ?? null,
    transcript: r.transcript ?? null,
    isListened: Boolean(r.is_listened),
    linkPreview: linkPreviewFromRow(r),
    reactions: reactions.map(reactionFromRow),
  }
  if (r.client_message_id !== null) out.clientMessageId = r.client_message_id
  return out
}

// SQLite builds may cap the number of parameters of one statement at 999.
const IN_CHUNK = 500

async function selectByMessageIds<T extends { message_id: number }>(
  db: DbHandle,
  table: 'message_attachments' | 'message_reactions',
  order: 'id' | 'emoji',
  ids: number[],
): Promise<Map<number, T[]>> {
  const byMessage = new Map<number, T[]>()
  for (let i = 0; i < ids.length; i += IN_CHUNK) {
    const chunk = ids.slice(i, i + IN_CHUNK)
    const marks = chunk.map(() => '?').join(', ')
    const rows = await db.select<T>(
      `SELECT * FROM ${table} WHERE message_id IN (${marks}) ORDER BY message_id, ${order}`,
      chunk,
    )
    for (const row of rows) {
      const id = Number(row.message_id)
      const list = byMessage.get(id)
      if (list) list.push(row)
      else byMessage.set(id, [row])
    }
  }
  return byMessage
}

/** Messages of a page of rows, in the rows' order, with their attachments and reactions (two queries). */
export async function readMessagesWithChildren(db: DbHandle, rows: MessageRow[]): Promise<ChatMessage[]> {
  if (rows.length === 0) return []
  const ids = rows.map((r) => Number(r.id))
  const attachments = await selectByMessageIds<AttachmentRow>(db, 'message_attachments', 'id', ids)
  const reactions = await selectByMessageIds<ReactionRow>(db, 'message_reactions', 'emoji', ids)
  return rows.map((r) =>
    messageFromRow(r, attachments.get(Number(r.id)) ?? [], reactions.get(Number(r.id)) ?? []),
  )
}

/** Runs a SELECT over `messages` and answers the messages with their children. */
export async function readMessageRows(sql: string, args: unknown[] = []): Promise<ChatMessage[]> {
  const db = await getDb()
  return readMessagesWithChildren(db, await db.select<MessageRow>(sql, args))
}

export async function deleteMessageRow(conversationId: number, messageId: number): Promise<void> {
  const db = await getDb()
  await db.execute('DELETE FROM messages WHERE id = ? AND conversation_id = ?', [messageId, conversationId])
}
