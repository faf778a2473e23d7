// The fixed reaction vocabulary. The service stores and sends the key; the client draws the emoji.
import { parseReactions } from './mapping'
import type { Reaction } from './models'

// Key, emoji, and the name a person reads (a tooltip, a screen reader): the keys are the wire's.
const REACTION_EMOJI: ReadonlyArray<readonly [string, string, string]> = [
  ['thumbs-up', '\u{1F44D}', 'Нравится'],
  ['thumbs-down', '\u{1F44E}', 'Не нравится'],
  ['heart', '\u2764\uFE0F', 'Сердце'],
  ['fire', '\u{1F525}', 'Огонь'],
  ['squinting', '\u{1F61D}', 'Дразнится'],
  ['cry', '\u{1F622}', 'Плачет'],
  ['eyes', '\u{1F440}', 'Глаза'],
  ['cursing', '\u{1F92C}', 'Ругается'],
  ['snail', '\u{1F40C}', 'Улитка'],
  ['smile-cat', '\u{1F638}', 'Довольный кот'],
  ['anatomical-heart', '\u{1FAC0}', 'Анатомическое сердце'],
  ['Moon-face-new', '\u{1F319}', 'Луна'],
]

const EMOJI_BY_KEY = new Map(REACTION_EMOJI.map(([key, emoji]) => [key, emoji]))
const LABEL_BY_KEY = new Map(REACTION_EMOJI.map(([key, , label]) => [key, label]))

/** The keys of the quick row, in menu order. */
export const reactionKeys: readonly string[] = REACTION_EMOJI.slice(0, 8).map(([k]) => k)
/** Every key, in menu order. Keys are case-sensitive. */
export const allReactionKeys: readonly string[] = REACTION_EMOJI.map(([k]) => k)

/** The reaction's name for a person; an unknown key gets the plain word. */
export function reactionLabel(key: string): string {
  return LABEL_BY_KEY.get(key) ?? 'Реакция'
}

/** The emoji drawn for a key; an unknown key is drawn as its own text. */
export function reactionEmoji(key: string): string {
  return EMOJI_BY_KEY.get(key) ?? key
}

export interface ReactionEvent {
  conversation_id: number
  message_id: number
  /** "self" is not known here; it is worked out for the viewer when the event is applied. */
  reactions: Reaction[]
}

export function parseReactionEvent(payload: unknown): ReactionEvent | null {
  if (typeof payload !== 'object' || payload === null) return null
  const p = payload as Record<string, unknown>
  const conversationId = Number(p.conversation_id)
  const messageId = Number(p.message_id)
  if (!Number.isFinite(conversationId) || conversationId <= 0) return null
  if (!Number.isFinite(messageId) || messageId <= 0) return null
  return { conversation_id: conversationId, message_id: messageId, reactions: parseReactions(p.reactions) }
}
