// Who is online: one reactive map for every view, filled by presence requests and realtime events.
import { reactive } from 'vue'
import { chatRequest, listOf } from '../services/chatClient'
import { registerSessionReset } from '../session/sessionReset'
import type { PresenceInfo } from './models'

export const presence = reactive(new Map<string, PresenceInfo>())

// Presence is seen through the signed-in user's contacts: the next account starts without it.
registerSessionReset('presence', () => presence.clear())

export function isUserOnline(userId: string): boolean {
  return presence.get(userId)?.isOnline ?? false
}

export function getLastSeenAt(userId: string): string | null {
  return presence.get(userId)?.lastSeenAt ?? null
}

export function setUserOnline(userId: string): PresenceInfo {
  const info: PresenceInfo = { userId, isOnline: true, lastSeenAt: null }
  presence.set(userId, info)
  return info
}

export function setUserOffline(userId: string, lastSeenAt?: string | null): PresenceInfo {
  const info: PresenceInfo = { userId, isOnline: false, lastSeenAt: lastSeenAt || null }
  presence.set(userId, info)
  return info
}

/** Asks the service about these users; failures reach the caller. */
export async function fetchPresence(userIds: readonly string[]): Promise<void> {
  const ids = [...new Set(userIds.filter((id) => typeof id === 'string' && id !== ''))]
  if (ids.length === 0) return
  const answer = await chatRequest('/v1/chat/users/presence', {
    method: 'POST',
    body: JSON.stringify({ user_ids: ids }),
  })
  for (const item of listOf<Record<string, unknown>>(answer)) {
    if (typeof item !== 'object' || item === null) continue
    const userId = item.user_id
    if (typeof userId !== 'string' || userId === '') continue
    presence.set(userId, {
      userId,
      isOnline: Boolean(item.is_online),
      lastSeenAt: typeof item.last_seen_at === 'string' ? item.last_seen_at : null,
    })
  }
}

/**
 * Asks again about everyone whose presence is shown, and these users: whoever came or went while
 * no socket was open to say so. Failures only cost the catch-up.
 */
export async function refreshKnownPresence(more: readonly string[] = []): Promise<void> {
  await fetchPresence([...presence.keys(), ...more]).catch((e: unknown) =>
    console.warn('[presence] catch-up failed:', e),
  )
}

const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' })
const dayMonth = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' })
const dayMonthYear = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' })

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()

/** "Last seen" in words, relative to the local calendar day of `now`. */
export function formatLastSeen(lastSeenAt: string | null | undefined, now: Date = new Date()): string {
  if (!lastSeenAt) return 'офлайн'
  const at = new Date(lastSeenAt)
  if (Number.isNaN(at.getTime())) return 'офлайн'
  const time = timeFormat.format(at)
  if (sameDay(at, now)) return `был(а) в сети сегодня в ${time}`
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  if (sameDay(at, yesterday)) return `был(а) в сети вчера в ${time}`
  const date = at.getFullYear() === now.getFullYear() ? dayMonth.format(at) : dayMonthYear.format(at)
  return `был(а) в сети ${date} в ${time}`
}
