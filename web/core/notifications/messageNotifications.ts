// Desktop notifications of incoming messages and friend requests. Bursts of messages are gathered
// for a short while and shown as one notification of several lines; the native command shows
// them as one toast, and when it fails a web notification stands in for it. A burst longer than a
// few such notifications is held and summed up (burstSummary.ts) instead of flooding the desktop.
import { isolated } from '../bidi'
import { invoke, isDesktopShell } from '../shell/bridge'
import { isPermissionGranted, requestPermission } from '../shell/notification'
import { AppWindow } from '../shell/window'
import { registerSessionReset } from '../session/sessionReset'
import { getActiveConversationId } from '../messaging/conversations'
import { messagePreviewText } from '../messaging/display'
import { isHiddenUserName, type ChatMessage } from '../messaging/models'
import { getNotificationPrefs } from './notificationPrefs'
import {
  chatRoute,
  countPhrase,
  NOTIFY_BATCH_SIZE,
  summariseBurst,
  type Notice,
  type PendingNotification,
} from './burstSummary'

export { countPhrase, NOTIFY_BATCH_SIZE, type PendingNotification } from './burstSummary'

export const NOTIFY_FLUSH_MS = 800
/**
 * A burst: more than BURST_PLAIN_ITEMS messages (three notifications' worth) within
 * BURST_WINDOW_MS. Those beyond are held and summed up, at most once every BURST_HOLD_MS and at
 * least that often while the burst lasts. Counted by the clock of their arrival, not by pauses
 * between them: a page busy taking in a flood pauses too.
 */
export const BURST_PLAIN_ITEMS = 3 * NOTIFY_BATCH_SIZE
export const BURST_WINDOW_MS = 10_000
export const BURST_HOLD_MS = 5000
export const APP_TITLE = 'KAVRO'
export const NEW_MESSAGE_TEXT = 'Новое сообщение'
export const FRIEND_REQUEST_TITLE = 'Новая заявка в друзья'
/** Where a click on a friend-request notification leads. */
export const FRIENDS_ROUTE = '/friends'

type Delivery = (title: string, lines: string[], route?: string) => Promise<void>

let queue: PendingNotification[] = []
let timer: ReturnType<typeof setTimeout> | null = null
let flushing = false
// When the last BURST_PLAIN_ITEMS messages arrived, oldest first.
let arrivals: number[] = []
let held: PendingNotification[] = []
let heldSince = 0
let lastReleaseAt = Number.NEGATIVE_INFINITY
let heldTimer: ReturnType<typeof setTimeout> | null = null
// Summaries of bursts waiting for their delivery.
let outbox: Notice[] = []
let allowed = false
// Bumped at sign-out: work started for the previous account stops touching the state.
let generation = 0

/**
 * The native toast (the desktop's notification on Linux) of several lines; a click on it opens
 * `route` in the main window. A web notification when the command is not there or fails.
 */
export async function deliverNotification(title: string, lines: string[], route?: string): Promise<void> {
  try {
    await invoke('show_message_notifications', route ? { title, lines, route } : { title, lines })
  } catch (e) {
    console.warn('[notifications] the native notification failed:', e)
    new Notification(title, { body: lines.join('\n') })
  }
}

// Without the preview every line would read the same: one line with the count says more.
const deliver: Delivery = (title, lines, route) => {
  if (!getNotificationPrefs().showMessagePreview && lines.length > 1) {
    return deliverNotification(title, [countPhrase(lines.length)], route)
  }
  return deliverNotification(title, lines, route)
}

function cancelTimer(): void {
  if (timer !== null) clearTimeout(timer)
  timer = null
}

/** One chat's batch opens that chat; messages of several chats open the chat list. */
function batchRoute(batch: PendingNotification[]): string {
  const first = batch[0]!.conversationId
  return first !== undefined && batch.every((i) => i.conversationId === first) ? chatRoute(first) : '/'
}

function batchTitle(batch: PendingNotification[]): string {
  const first = batch[0]!.title
  return batch.every((i) => i.title === first) ? first : `${APP_TITLE} · ${countPhrase(batch.length)}`
}

async function flush(): Promise<void> {
  if (flushing || (queue.length === 0 && outbox.length === 0)) return
  const started = generation
  flushing = true
  cancelTimer()
  try {
    // Items queued while a batch is on its way are taken by this same loop; the batches first,
    // as their messages came before the held ones.
    while (started === generation) {
      if (queue.length > 0) {
        const batch = queue.splice(0, NOTIFY_BATCH_SIZE)
        await deliver(
          batchTitle(batch),
          batch.map((i) => i.body),
          batchRoute(batch),
        )
      } else if (outbox.length > 0) {
        const notice = outbox.shift()!
        await deliverNotification(notice.title, notice.lines, notice.route)
      } else break
    }
  } finally {
    if (started === generation) flushing = false
  }
}

function flushLogged(): void {
  flush().catch((e) => console.warn('[notifications] delivery failed:', e))
}

function releaseHeld(): void {
  heldTimer = null
  lastReleaseAt = Date.now()
  const items = held
  held = []
  outbox.push(...summariseBurst(items, getNotificationPrefs().showMessagePreview))
  flushLogged()
}

// Summed up NOTIFY_FLUSH_MS after the last one, but not sooner than BURST_HOLD_MS after the
// summary before, and not later than BURST_HOLD_MS after the first one held.
function hold(item: PendingNotification, now: number): void {
  if (held.length === 0) heldSince = now
  held.push(item)
  if (heldTimer !== null) clearTimeout(heldTimer)
  const due = Math.min(
    heldSince + BURST_HOLD_MS,
    Math.max(now + NOTIFY_FLUSH_MS, lastReleaseAt + BURST_HOLD_MS),
  )
  heldTimer = setTimeout(releaseHeld, Math.max(0, due - now))
}

function inBurst(now: number): boolean {
  const busy = arrivals.length >= BURST_PLAIN_ITEMS && now - arrivals[0]! < BURST_WINDOW_MS
  arrivals.push(now)
  if (arrivals.length > BURST_PLAIN_ITEMS) arrivals.shift()
  return busy
}

export function enqueueNotification(item: PendingNotification): void {
  const now = Date.now()
  if (inBurst(now)) {
    hold(item, now)
    return
  }
  queue.push(item)
  if (queue.length >= NOTIFY_BATCH_SIZE) {
    cancelTimer()
    flushLogged()
    return
  }
  cancelTimer()
  timer = setTimeout(() => {
    timer = null
    flushLogged()
  }, NOTIFY_FLUSH_MS)
}

function webPermission(): NotificationPermission {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission
}

/** Decides once whether notifications may be shown; a refusal is asked again next time. */
export async function ensureNotificationPermission(): Promise<void> {
  if (!isDesktopShell()) return
  const started = generation
  let answer: boolean
  try {
    const decided = webPermission()
    if (decided !== 'default') answer = decided === 'granted'
    else answer = (await isPermissionGranted()) || (await requestPermission()) === 'granted'
  } catch {
    answer = false
  }
  if (started === generation) allowed = answer
}

export function notificationsAllowed(): boolean {
  return allowed
}

async function permitted(): Promise<boolean> {
  if (!allowed) await ensureNotificationPermission()
  return allowed
}

// Names that say nothing about the chat: the sender's name is more telling.
const PLACEHOLDER_NAMES = new Set([NEW_MESSAGE_TEXT, 'Без названия'])

export function notificationTitle(
  conversationName: string,
  message: Pick<ChatMessage, 'senderName'>,
): string {
  const name = conversationName.trim()
  if (name && !PLACEHOLDER_NAMES.has(name) && !isHiddenUserName(name)) return name
  const sender = message.senderName.trim()
  if (sender && !isHiddenUserName(sender)) return sender
  return APP_TITLE
}

/** The chat of the message is open in the main window and the user is looking at it. */
async function chatIsSeen(conversationId: number): Promise<boolean> {
  if (getActiveConversationId() !== conversationId) return false
  const main = new AppWindow('main')
  try {
    const [visible, focused] = await Promise.all([main.isVisible(), main.isFocused()])
    return visible && focused
  } catch {
    return document.visibilityState === 'visible' && document.hasFocus()
  }
}

type Notified = Pick<ChatMessage, 'conversationId' | 'senderName' | 'content' | 'type'>

/** For every message from another user; only the desktop shell shows message notifications. */
export async function notifyNewMessage(message: Notified, conversationName: string): Promise<void> {
  await notifyNewMessages([[message, conversationName]])
}

/** notifyNewMessage for the messages of one burst, in their order: whether a chat is looked at
 * is asked once a chat, not once a message. */
export async function notifyNewMessages(
  items: ReadonlyArray<readonly [message: Notified, conversationName: string]>,
): Promise<void> {
  const prefs = getNotificationPrefs()
  if (!prefs.notifyNewMessages || !isDesktopShell() || items.length === 0) return
  const started = generation
  const asked = new Map<number, Promise<boolean>>()
  const seen = await Promise.all(
    items.map(([m]) => {
      let answer = asked.get(m.conversationId)
      if (!answer) asked.set(m.conversationId, (answer = chatIsSeen(m.conversationId)))
      return answer
    }),
  )
  if (seen.every(Boolean) || !(await permitted()) || started !== generation) return
  items.forEach(([message, conversationName], i) => {
    if (seen[i]) return
    enqueueNotification({
      title: notificationTitle(conversationName, message),
      body: prefs.showMessagePreview ? messagePreviewText(message) : NEW_MESSAGE_TEXT,
      conversationId: message.conversationId,
    })
  })
}

/** Friend requests are shown at once, never gathered with messages. */
export async function notifyFriendRequest(name: string, line?: string): Promise<void> {
  if (!getNotificationPrefs().notifyFriendRequests || !isDesktopShell()) return
  if (!(await permitted())) return
  await deliverNotification(
    FRIEND_REQUEST_TITLE,
    [line ?? `«${isolated(name)}» хочет добавить вас в друзья`],
    FRIENDS_ROUTE,
  )
}

registerSessionReset('messageNotifications', () => {
  generation++
  cancelTimer()
  if (heldTimer !== null) clearTimeout(heldTimer)
  heldTimer = null
  queue = []
  held = []
  outbox = []
  arrivals = []
  lastReleaseAt = Number.NEGATIVE_INFINITY
  flushing = false
  allowed = false
})
