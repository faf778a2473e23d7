// The member card of a voice channel: its colour band and the name it shows.
import type { CommunityViewer } from '../store/models'

/** Violet→indigo, blue→cyan, emerald→teal, amber→orange, pink→rose, cyan→sky, indigo→purple. */
export const CARD_GRADIENTS = [
  ['#8b5cf6', '#6366f1'],
  ['#3b82f6', '#06b6d4'],
  ['#10b981', '#14b8a6'],
  ['#f59e0b', '#f97316'],
  ['#ec4899', '#f43f5e'],
  ['#06b6d4', '#0ea5e9'],
  ['#6366f1', '#a855f7'],
] as const

/** The band's background: the gradient at (sum of the id's character codes) mod 7. */
export function cardGradient(userId: string): string {
  let sum = 0
  for (let i = 0; i < userId.length; i++) sum += userId.charCodeAt(i)
  const [from, to] = CARD_GRADIENTS[sum % CARD_GRADIENTS.length]
  return `linear-gradient(135deg, ${from}, ${to})`
}

/** The signed-in user's own name on the card, or null when the profile names nothing. */
export function ownCardName(me: CommunityViewer): string | null {
  const full = [me.first_name, me.last_name].filter((p) => !!p).join(' ')
  return full || me.nickname || null
}
