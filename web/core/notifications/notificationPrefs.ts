// The four notification switches of the settings, kept on this device (they outlive a sign-out).
import { reactive, watch } from 'vue'

export interface NotificationPrefs {
  notifyNewMessages: boolean
  notifyIncomingCalls: boolean
  notifyFriendRequests: boolean
  showMessagePreview: boolean
}

export type NotificationPrefKey = keyof NotificationPrefs

export const NOTIFICATION_PREFS_KEY = 'kavro_desktop_notification_prefs_v1'

export interface NotificationPrefItem {
  key: NotificationPrefKey
  label: string
  hint: string
}

export const notificationPrefItems: readonly NotificationPrefItem[] = [
  {
    key: 'notifyNewMessages',
    label: 'Новые сообщения',
    hint: 'Показывать уведомления о входящих сообщениях.',
  },
  {
    key: 'notifyIncomingCalls',
    label: 'Входящие звонки',
    hint: 'Напоминания о звонках (когда функция будет доступна).',
  },
  {
    key: 'notifyFriendRequests',
    label: 'Заявки в друзья',
    hint: 'Уведомлять, когда вас добавляют в друзья.',
  },
  {
    key: 'showMessagePreview',
    label: 'Текст в уведомлении',
    hint: 'Показывать фрагмент сообщения в превью. Можно отключить на публичных экранах.',
  },
]

const KEYS = notificationPrefItems.map((i) => i.key)

/** Only an explicit false turns a switch off: anything else stored (or nothing) reads as on. */
export function readNotificationPrefs(stored: string | null): NotificationPrefs {
  let value: unknown = null
  if (stored !== null) {
    try {
      value = JSON.parse(stored)
    } catch {
      value = null
    }
  }
  const data = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {}
  return Object.fromEntries(KEYS.map((k) => [k, data[k] !== false])) as unknown as NotificationPrefs
}

function load(): string | null {
  try {
    return localStorage.getItem(NOTIFICATION_PREFS_KEY)
  } catch {
    return null
  }
}

const prefs = reactive<NotificationPrefs>(readNotificationPrefs(load()))

watch(
  prefs,
  (now) => {
    try {
      localStorage.setItem(NOTIFICATION_PREFS_KEY, JSON.stringify({ ...now }))
    } catch {
      /* storage full or unavailable: the switch holds for this page's life */
    }
  },
  { deep: true, flush: 'sync' },
)

export function getNotificationPrefs(): NotificationPrefs {
  return prefs
}

export function setNotificationPref(key: NotificationPrefKey, value: boolean): void {
  prefs[key] = value
}
