// The bell list of the chat sidebar: incoming friend requests and people who added the user.
// With announce, entries not seen before in this page's life also raise toasts and notifications.
import { computed, ref } from 'vue'
import { isolated } from '../bidi'
import { toast } from '../toast'
import { mapAuthError } from '../auth/mapAuthError'
import { registerSessionReset } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { ensurePeerAvatars } from '../media/peerAvatars'
import { addContact, fetchIncomingRequests, ignoreContact, respondToRequest } from '../contacts/contactsApi'
import { loadContacts, useContacts } from '../contacts/useContacts'
import { contactDisplayName } from '../contacts/userDisplay'
import { notifyFriendRequest } from './messageNotifications'

export type NotificationKind = 'friend_request' | 'contact_added'

export interface NotificationItem {
  id: string
  kind: NotificationKind
  title: string
  subtitle: string
  userId: string
  requestId?: number
}

export const TOAST_MS = 10_000

const items = ref<NotificationItem[]>([])
const loading = ref(false)
const busy = new Set<string>()
const seenRequests = new Set<number>()
const seenAdded = new Set<string>()
// Bumped at sign-out: a refresh under way for the previous account does not fill the panel.
let generation = 0

registerSessionReset('notificationsPanel', () => {
  generation++
  items.value = []
  loading.value = false
  busy.clear()
  seenRequests.clear()
  seenAdded.clear()
})

function markSeen(item: NotificationItem): void {
  if (item.kind === 'friend_request' && item.requestId !== undefined) seenRequests.add(item.requestId)
  else seenAdded.add(item.userId)
}

async function act(item: NotificationItem, accept: boolean): Promise<void> {
  if (busy.has(item.userId)) return
  if (item.kind === 'friend_request' && item.requestId === undefined) return
  busy.add(item.userId)
  try {
    if (item.kind === 'contact_added') {
      if (accept) await addContact(item.userId)
      else await ignoreContact(item.userId)
    } else {
      await respondToRequest(item.requestId!, accept)
    }
    markSeen(item)
    items.value = items.value.filter((i) => i.id !== item.id)
    loadContacts(true).catch(() => undefined)
  } finally {
    busy.delete(item.userId)
  }
}

export const acceptNotification = (item: NotificationItem) => act(item, true)
export const declineNotification = (item: NotificationItem) => act(item, false)

function buttonRun(run: () => Promise<void>): () => void {
  return () => {
    run().catch((e) => toast.error(mapAuthError(e)))
  }
}

function announce(item: NotificationItem): void {
  const request = item.kind === 'friend_request'
  toast(`${isolated(item.title)} ${request ? 'хочет добавить вас в друзья' : 'добавил вас в друзья'}`, {
    duration: TOAST_MS,
    action: { label: request ? 'Принять' : 'Добавить', onClick: buttonRun(() => acceptNotification(item)) },
    cancel: { label: request ? 'Отклонить' : 'Скрыть', onClick: buttonRun(() => declineNotification(item)) },
  })
  const notified = request
    ? notifyFriendRequest(item.title)
    : notifyFriendRequest(item.title, `«${isolated(item.title)}» добавил вас в друзья`)
  notified.catch((e) => console.warn('[notifications] friend request notification failed:', e))
}

export async function refreshNotificationsPanel(announceNew = false): Promise<void> {
  const started = generation
  loading.value = true
  try {
    const [requests] = await Promise.all([fetchIncomingRequests(), loadContacts().catch(() => undefined)])
    if (started !== generation) return
    const users = useUserStore()
    for (const { user } of requests) {
      users.ingestUserFields(user.id, {
        firstName: user.first_name,
        lastName: user.last_name,
        nickname: user.nickname,
        phone: user.phone,
        avatarMediaId: user.avatar_media_id,
      })
    }
    if (requests.length > 0) ensurePeerAvatars(requests.map((r) => r.user.id)).catch(() => undefined)

    const requestItems: NotificationItem[] = requests.map(({ request, user }) => ({
      id: `friend_request:${request.id}`,
      kind: 'friend_request',
      title: contactDisplayName(user),
      subtitle: 'Хочет добавить вас в друзья',
      userId: user.id,
      requestId: request.id,
    }))
    const addedItems: NotificationItem[] = useContacts()
      .allContacts.value.filter((e) => e.relationship === 'incoming_added')
      .map((e) => ({
        id: `contact_added:${e.user.id}`,
        kind: 'contact_added',
        title: contactDisplayName(e.user),
        subtitle: 'Добавил вас в друзья',
        userId: e.user.id,
      }))
    if (announceNew) {
      for (const item of requestItems) if (!seenRequests.has(item.requestId!)) announce(item)
      for (const item of addedItems) if (!seenAdded.has(item.userId)) announce(item)
    }
    items.value = [...requestItems, ...addedItems]
    for (const item of items.value) markSeen(item)
  } catch {
    if (started === generation) items.value = []
  } finally {
    if (started === generation) loading.value = false
  }
}

export function useNotificationsPanel() {
  return {
    items,
    loading,
    unreadCount: computed(() => items.value.length),
    refresh: () => refreshNotificationsPanel(false),
    accept: acceptNotification,
    decline: declineNotification,
  }
}
