// Message-row queries of the thread store, beside the shared ones of rows.ts.
import { getDb } from '../db/db'
import { LOCAL_MESSAGE_ID_BASE, type ChatMessage, type Reaction } from './models'
import { deleteMessageRow, readMessageRows, saveMessageRow } from './rows'

export { deleteMessageRow }

// A reaction of a message the cache does not hold has no row to join.
const MISSING_PARENT = /FOREIGN KEY constraint failed/i

function missingParent(e: unknown): boolean {
  return MISSING_PARENT.test(e instanceof Error ? e.message : String(e))
}

// A message of a conversation the list has not stored yet is kept under a placeholder row (rows.ts).
export const storeMessageRow = (m: ChatMessage): Promise<void> => saveMessageRow(m)

/** The newest cached messages (below beforeId when given), ascending. */
export async function readCachedPage(id: number, beforeId?: number, limit = 50): Promise<ChatMessage[]> {
  const older = beforeId !== undefined && beforeId > 0
  const page = await readMessageRows(
    `SELECT * FROM messages WHERE conversation_id = ?${older ? ' AND id < ?' : ''} ORDER BY id DESC LIMIT ?`,
    older ? [id, beforeId, limit] : [id, limit],
  )
  return page.reverse()
}

export async function countOlderCachedMessages(id: number, messageId: number): Promise<number> {
  const db = await getDb()
  const [row] = await db.select<{ n: number }>(
    'SELECT COUNT(*) AS n FROM messages WHERE conversation_id = ? AND id < ?',
    [id, messageId],
  )
  return Number(row?.n ?? 0)
}

export async function clearConversationRows(id: number): Promise<void> {
  const db = await getDb()
  const ofConversation = 'SELECT id FROM messages WHERE conversation_id = ?'
  await db.execute(`DELETE FROM message_attachments WHERE message_id IN (${ofConversation})`, [id])
  await db.execute(`DELETE FROM message_reactions WHERE message_id IN (${ofConversation})`, [id])
  await db.execute('DELETE FROM messages WHERE conversation_id = ?', [id])
}

export async function updateContentRow(
  id: number,
  messageId: number,
  content: string | null,
  isEdited: boolean,
): Promise<void> {
  const db = await getDb()
  await db.execute('UPDATE messages SET content = ?, is_edited = ? WHERE id = ? AND conversation_id = ?', [
    content,
    isEdited ? 1 : 0,
    messageId,
    id,
  ])
}

export async function readContentRow(
  messageId: number,
): Promise<{ content: string | null; isEdited: boolean } | null> {
  const db = await getDb()
  const [row] = await db.select<{ content: string | null; is_edited: number }>(
    'SELECT content, is_edited FROM messages WHERE id = ?',
    [messageId],
  )
  return row ? { content: row.content ?? null, isEdited: Boolean(row.is_edited) } : null
}

export async function updateTranscriptRow(id: number, messageId: number, transcript: string): Promise<void> {
  const db = await getDb()
  await db.execute('UPDATE messages SET transcript = ? WHERE id = ? AND conversation_id = ?', [
    transcript,
    messageId,
    id,
  ])
}

/** The viewer's own saved messages up to messageId become read. */
export async function markOwnRowsRead(id: number, messageId: number, viewerId: string): Promise<void> {
  const db = await getDb()
  await db.execute(
    "UPDATE messages SET status = 'read' WHERE conversation_id = ? AND sender_id = ? AND id <= ? " +
      "AND status NOT IN ('read', 'sending')",
    [id, viewerId, messageId],
  )
}

export async function markListenedRow(id: number, messageId: number): Promise<void> {
  const db = await getDb()
  await db.execute('UPDATE messages SET is_listened = 1 WHERE id = ? AND conversation_id = ?', [
    messageId,
    id,
  ])
}

export async function replaceReactionRows(messageId: number, reactions: Reaction[]): Promise<void> {
  const db = await getDb()
  try {
    await db.write([
      { query: 'DELETE FROM message_reactions WHERE message_id = ?', values: [messageId] },
      ...reactions.map((r) => ({
        query:
          'INSERT OR REPLACE INTO message_reactions (message_id, emoji, count, self, user_ids) VALUES (?, ?, ?, ?, ?)',
        values: [messageId, r.emoji, r.count, r.self ? 1 : 0, JSON.stringify(r.userIds)],
      })),
    ])
  } catch (e) {
    // a message that is not cached has no reaction rows to keep (nor any to delete)
    if (!missingParent(e)) throw e
  }
}

/** The largest local message id and the smallest local attachment id the cache holds. */
export async function readCachedLocalIdBounds(): Promise<{
  maxMessageId: number | null
  minAttachmentId: number | null
}> {
  const db = await getDb()
  const [m] = await db.select<{ id: number | null }>('SELECT MAX(id) AS id FROM messages WHERE id >= ?', [
    LOCAL_MESSAGE_ID_BASE,
  ])
  const [a] = await db.select<{ id: number | null }>(
    'SELECT MIN(id) AS id FROM message_attachments WHERE id < 0',
  )
  return { maxMessageId: m?.id ?? null, minAttachmentId: a?.id ?? null }
}
