// The colour of a conversation's avatar without a picture. A direct chat is its peer: it takes the
// peer's own colour, the one the person has in a group's thread, a members list or a call window.
import type { Conversation } from '@/core/messaging'
import { avatarColorClass } from '@/core/users/avatarLook'

export function conversationColorClass(c: Pick<Conversation, 'id' | 'type' | 'peerUserId'>): string {
  return c.type === 'direct' && c.peerUserId ? avatarColorClass(c.peerUserId) : avatarColorClass(c.id)
}
