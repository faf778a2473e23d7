// Desktop notifications of incoming messages and friend requests. Bursts of messages are gathered
// for a short while and shown as one notification of several lines; the native command shows
// them as one toast, and when it fails a web notification stands in for it.
import { isolated } from '../bidi'
import { invoke, isDesktopShell } from '../shell/bridge'
import { isPermissionGranted, requestPermission } from '../shell/notification'
import { AppWindow } from '../shell/window'
import { pluralRu } from '../session/plural'
import { registerSessionReset } from '../session/sessionReset'
import { getActiveConversationId } from '../messaging/conversations'
import { messagePreviewText } from '../messaging/display'
import { isHiddenUserName, type ChatMessage } from '../messaging/models'
import { getNotificationPrefs } from './notificationPrefs'

export interface PendingNotification {
  title: string
  body: string
  /** The chat the message belongs to: a click on the notification opens it. */
  conversationId?: number
}

export const NOTIFY_BATCH_SIZE = 5
export const NOTIFY_FLUSH_MS = 800
export const APP_TITLE = 'KAVRO'
export const NEW_MESSAGE_TEXT = 'Новое сообщение'
export const FRIEND_REQUEST_TITLE = 'Новая заявка в друзья'
/** Where a click on a friend-request notification leads. */
export const FRIENDS_ROUTE = '/friends'

type Delivery = (title: string, lines: string[], route?: string) => Promise<void>

let queue: PendingNotification[] = []
let timer: ReturnType<typeof setTimeout> | null = null
let flushing = false
let allowed = false
// Bumped at sign-out: work started for the previous account stops touching the state.
let generation = 0

export function countPhrase(n: number): string {
  return `${n} ${pluralRu(n, 'новое сообщение', 'новых сообщения', 'новых сообщений')}`
}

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
  return first !== undefined && batch.every((i) => i.conversationId === first) ? `/chat/${first}` : '/'
}

function batchTitle(batch: PendingNotification[]): string {
  const first = batch[0]!.title
  return batch.every((i) => i.title === first) ? first : `${APP_TITLE} · ${countPhrase(batch.length)}`
}

async function flush(): Promise<void> {
  if (flushing || queue.length === 0) return
  const started = generation
  flushing = true
  cancelTimer()
  try {
    // Items queued while a batch is on its way are taken by this same loop.
    while (queue.length > 0 && started === generation) {
      const batch = queue.splice(0, NOTIFY_BATCH_SIZE)
      await deliver(
        batchTitle(batch),
        batch.map((i) => i.body),
        batchRoute(batch),
      )
    }
  } finally {
    if (started === generation) flushing = false
  }
}

function flushLogged(): void {
  flush().catch((e) => console.warn('[notifications] delivery failed:', e))
}

export function enqueueNotification(item: PendingNotification): void {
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
  queue = []
  flushing = false
  allowed = false
})
