// What a burst of message notifications (a busy group, what comes in after a reconnect) is shown
// as: one notification a chat, for a few chats at most, and the rest counted in the last line, in
// place of a notification for every five messages.
import { pluralRu } from '../session/plural'

/** Lines of one notification at most. */
export const NOTIFY_BATCH_SIZE = 5
/** Notifications one summary of a burst raises at most. */
export const BURST_MAX_NOTIFICATIONS = 3

export interface PendingNotification {
  title: string
  body: string
  /** The chat the message belongs to: a click on the notification opens it. */
  conversationId?: number
}

export interface Notice {
  title: string
  lines: string[]
  route: string
}

export function countPhrase(n: number): string {
  return `${n} ${pluralRu(n, 'новое сообщение', 'новых сообщения', 'новых сообщений')}`
}

export const chatRoute = (conversationId: number | undefined) =>
  conversationId === undefined ? '/' : `/chat/${conversationId}`

interface Group {
  title: string
  route: string
  bodies: string[]
}

/**
 * The notifications of a burst: the chats in the order they first wrote, one notification each for
 * the first BURST_MAX_NOTIFICATIONS of them, with up to NOTIFY_BATCH_SIZE of their messages (with
 * the preview off, their count); the last line of the last one counts what none of them shows.
 */
export function summariseBurst(items: readonly PendingNotification[], preview: boolean): Notice[] {
  const groups = new Map<string, Group>()
  for (const item of items) {
    const key = item.conversationId === undefined ? `title:${item.title}` : `chat:${item.conversationId}`
    let group = groups.get(key)
    if (!group)
      groups.set(key, (group = { title: item.title, route: chatRoute(item.conversationId), bodies: [] }))
    group.bodies.push(item.body)
  }
  const shown = [...groups.values()].slice(0, BURST_MAX_NOTIFICATIONS)
  let hidden = items.length
  const notices = shown.map((g) => {
    // Without the preview one line of the count stands for all of the chat's messages.
    const lines = preview
      ? g.bodies.slice(0, NOTIFY_BATCH_SIZE)
      : [g.bodies.length === 1 ? g.bodies[0]! : countPhrase(g.bodies.length)]
    hidden -= preview ? lines.length : g.bodies.length
    return { title: g.title, lines, route: g.route }
  })
  const last = notices.at(-1)
  if (last && hidden > 0) {
    if (last.lines.length >= NOTIFY_BATCH_SIZE) {
      last.lines.pop()
      hidden++
    }
    last.lines.push(`и ещё ${countPhrase(hidden)}`)
  }
  return notices
}
