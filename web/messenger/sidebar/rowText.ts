// What a conversation row writes: its preview line, its check marks, its badge.
import { getUserId } from '@/core/session/tokens'
import type { Conversation } from '@/core/messaging/models'

export const NO_MESSAGES = 'Нет сообщений'

/** "99+" above 99. */
export const badgeText = (count: number) => (count > 99 ? '99+' : String(count))

export const isOwnLast = (c: Conversation) => !!c.lastMessageSenderId && c.lastMessageSenderId === getUserId()

export function previewLine(c: Conversation): string {
  const preview = (c.lastMessagePreview ?? '').trim()
  if (!preview) return NO_MESSAGES
  return isOwnLast(c) ? `Вы: ${preview}` : preview
}

/** null: no marks; otherwise single or double check, and whether a voice message was listened to. */
export function readMarks(c: Conversation): { double: boolean; listened: boolean } | null {
  if (!isOwnLast(c) || c.lastMessageId == null) return null
  const listened = c.lastMessageType === 'voice' && c.lastMessageIsListened
  const double = listened || (c.lastMessageType !== 'voice' && c.lastMessageReadByOthers)
  return { double, listened }
}

/** The trimmed lower-case query kept on name or preview; an empty query keeps all. */
export function filterConversations(list: readonly Conversation[], text: string): Conversation[] {
  const query = text.trim().toLowerCase()
  if (!query) return [...list]
  return list.filter(
    (c) =>
      (c.name ?? '').toLowerCase().includes(query) ||
      (c.lastMessagePreview ?? '').toLowerCase().includes(query),
  )
}

/** The pinned ids after dropping `source` onto `target`: it takes the target's place. */
export function movePin(ids: readonly number[], source: number, target: number): number[] | null {
  const from = ids.indexOf(source)
  const to = ids.indexOf(target)
  if (from < 0 || to < 0 || from === to) return null
  const next = [...ids]
  next.splice(from, 1)
  next.splice(to, 0, source)
  return next
}
