// Edit, delete, forward and react. Each is shown at once; when the service refuses, the thread and
// the cache go back to what they were and the caller learns of it: a toast says so, except for an
// edit, whose page keeps the typed text and shows the reason beside it (`editFailureText`).
import { russianOr } from '../failureText'
import { ChatApiError } from '../services/chatClient'
import { toast } from '../toast'
import { isLocalMessageId, type Reaction } from './models'
import {
  addReactionApi,
  deleteMessageApi,
  editMessageApi,
  forwardMessagesApi,
  removeReactionApi,
  viewerId,
} from './threadApi'
import { releaseMessageUrls } from './localMedia'
import { deleteMessageRow, readContentRow, storeMessageRow, updateContentRow } from './threadRows'
import { releaseHeldSend } from './threadSends'
import {
  clearConversationHistory,
  currentGuard,
  forgetRemoved,
  getThread,
  noteRemoved,
  putMessage,
  removeMessage,
  updateMessage,
} from './threadStore'

export const EDIT_FAILED_TEXT = 'Не удалось изменить сообщение'
export const DELETE_FAILED_TEXT = 'Не удалось удалить сообщение'
export const REACTION_FAILED_TEXT = 'Не удалось поставить реакцию'

export type DeleteScope = 'for_everyone' | 'for_me'

export const clearHistory = clearConversationHistory

export async function deleteMessage(
  id: number,
  messageId: number,
  scope: DeleteScope = 'for_everyone',
): Promise<void> {
  const current = currentGuard(id)
  noteRemoved(id, messageId)
  const removed = removeMessage(id, messageId)
  // A message the service never saved is only ours to drop.
  if (isLocalMessageId(messageId)) {
    releaseHeldSend(messageId)
    if (removed) releaseMessageUrls([removed])
    await deleteMessageRow(id, messageId)
    return
  }
  try {
    await deleteMessageRow(id, messageId)
    await deleteMessageApi(id, messageId, scope)
    // a refused delete brings the message back, and with it what it shows
    if (removed) releaseMessageUrls([removed])
  } catch (e) {
    if (current()) {
      forgetRemoved(id, messageId)
      if (removed) {
        putMessage(id, removed)
        await storeMessageRow(removed).catch(() => undefined)
      }
    }
    toast.error(DELETE_FAILED_TEXT)
    throw e
  }
}

export async function editMessage(id: number, messageId: number, text: string): Promise<void> {
  const current = currentGuard(id)
  const inThread = getThread(id).find((m) => m.id === messageId)
  const before = inThread
    ? { content: inThread.content, isEdited: inThread.isEdited }
    : await readContentRow(messageId).catch(() => null)
  updateMessage(id, messageId, (m) => ({ ...m, content: text, isEdited: true }))
  try {
    await updateContentRow(id, messageId, text, true)
    await editMessageApi(id, messageId, text)
  } catch (e) {
    if (current() && before) {
      // Only our own change goes back; an update that came meanwhile stays.
      updateMessage(id, messageId, (m) => (m.content === text ? { ...m, ...before } : m))
      await updateContentRow(id, messageId, before.content, before.isEdited).catch(() => undefined)
    }
    throw e
  }
}

/** Why an edit did not go through: the service's own words when they are Russian, else the fixed text. */
export function editFailureText(e: unknown): string {
  return e instanceof ChatApiError ? russianOr(e.message, EDIT_FAILED_TEXT) : EDIT_FAILED_TEXT
}

/** The copies arrive as events of the target conversation. */
export async function forwardMessage(id: number, messageIds: number[], targetId: number): Promise<void> {
  await forwardMessagesApi(targetId, messageIds, id)
}

export const MAX_OWN_REACTIONS = 2

/** The reactions after the viewer toggles `key`; null when the toggle is refused (a third reaction). */
export function toggleReactionList(
  list: readonly Reaction[],
  key: string,
  viewer: string,
): Reaction[] | null {
  const entry = list.find((r) => r.emoji === key)
  if (entry && entry.userIds.includes(viewer)) {
    const userIds = entry.userIds.filter((u) => u !== viewer)
    return userIds.length === 0
      ? list.filter((r) => r !== entry)
      : list.map((r) => (r === entry ? { ...r, userIds, count: userIds.length, self: false } : r))
  }
  if (list.filter((r) => r.userIds.includes(viewer)).length >= MAX_OWN_REACTIONS) return null
  if (entry) {
    const userIds = [...entry.userIds, viewer]
    return list.map((r) => (r === entry ? { ...r, userIds, count: userIds.length, self: true } : r))
  }
  return [...list, { emoji: key, count: 1, userIds: [viewer], self: true }]
}

/** True when the service took the change. Rows follow the service's reaction event. */
export async function toggleReaction(id: number, messageId: number, key: string): Promise<boolean> {
  const viewer = viewerId()
  if (!viewer || isLocalMessageId(messageId)) return false
  const message = getThread(id).find((m) => m.id === messageId)
  if (!message) return false
  const before = message.reactions
  const next = toggleReactionList(before, key, viewer)
  if (!next) return false
  const had = before.some((r) => r.emoji === key && r.userIds.includes(viewer))
  const current = currentGuard(id)
  updateMessage(id, messageId, (m) => ({ ...m, reactions: next }))
  try {
    if (had) await removeReactionApi(id, messageId, key)
    else await addReactionApi(id, messageId, key)
    return true
  } catch (e) {
    console.error('[messageThreads] toggleReaction failed:', e)
    if (current())
      updateMessage(id, messageId, (m) => (m.reactions === next ? { ...m, reactions: before } : m))
    toast.error(REACTION_FAILED_TEXT)
    return false
  }
}
