// Ids of messages and attachments that the service has not saved yet. Failed messages stay in the
// cache with their local ids across page loads, and attachment rows share one table across all
// conversations, so a new id must never equal one already issued: both sequences only move away
// from zero, start from the clock, and are raised past every local id the cache still holds.
import { LOCAL_MESSAGE_ID_BASE } from './models'

let lastMessageId = 0
let lastAttachmentId = 0

export function makeLocalMessageId(): number {
  lastMessageId = Math.max(LOCAL_MESSAGE_ID_BASE + Date.now(), lastMessageId + 1)
  return lastMessageId
}

/** Negative; a thousand ids per millisecond before the sequence runs ahead of the clock. */
export function nextLocalAttachmentId(): number {
  lastAttachmentId = Math.min(-Date.now() * 1000, lastAttachmentId - 1)
  return lastAttachmentId
}

/** Raises both sequences past local ids found in the cache (the largest message id, the smallest attachment id). */
export function noteCachedLocalIds(maxMessageId: number | null, minAttachmentId: number | null): void {
  if (typeof maxMessageId === 'number' && maxMessageId >= LOCAL_MESSAGE_ID_BASE)
    lastMessageId = Math.max(lastMessageId, maxMessageId)
  if (typeof minAttachmentId === 'number' && minAttachmentId < 0)
    lastAttachmentId = Math.min(lastAttachmentId, minAttachmentId)
}
