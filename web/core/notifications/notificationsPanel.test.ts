import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { runSessionResets } from '../session/sessionReset'
import type { FakeBridge } from '../shell/fake-bridge'
import { useUserStore } from '../users/userStore'
import { flush, held, json, ok, setUpThreads, type Kit } from '../messaging/threadTestKit'
import { toast } from '../toast'
import { setNotificationPref } from './notificationPrefs'
import { refreshNotificationsPanel, useNotificationsPanel, type NotificationItem } from './notificationsPanel'

vi.mock('../toast', () => ({ toast: Object.assign(vi.fn(), { error: vi.fn() }) }))

type ToastOptions = {
  duration: number
  action: { label: string; onClick: () => void }
  cancel: { label: string; onClick: () => void }
}

let kit: Kit
let fake: FakeBridge
let requests: unknown[]
let book: unknown[]
const panel = useNotificationsPanel()
const toasts = () => vi.mocked(toast).mock.calls.map(([text, o]) => [text, (o as ToastOptions).action.label])
const lastToast = () => vi.mocked(toast).mock.calls.at(-1)![1] as ToastOptions
const native = () => fake.calls.filter((c) => c.command === 'show_message_notifications').map((c) => c.args)

const request = (id: number, userId: string, first_name: string) => ({
  request: { id, status: 'pending' },
  user: { id: userId, first_name, avatar_media_id: `${userId}-avatar` },
})
const added = (userId: string, nickname: string) => ({
  user: { id: userId, nickname },
  relationship: 'incoming_added',
})

beforeEach(async () => {
  kit = await setUpThreads()
  fake = window.__KAVRO__ as FakeBridge
  fake.handle('show_message_notifications', () => null)
  vi.stubGlobal('Notification', { permission: 'granted' })
  setActivePinia(createPinia())
  setNotificationPref('notifyFriendRequests', true)
  vi.mocked(toast).mockClear()
  vi.mocked(toast.error).mockClear()
  requests = [request(7, 'user-dan', 'Дэн'), request(8, 'user-eve', 'Ева')]
  book = [{ user: { id: 'user-bob', nickname: 'bob' }, relationship: 'mutual' }, added('user-carol', 'carol')]
  kit.route('GET /v1/users/contacts/requests/incoming', () => json({ data: requests }))
  kit.route('GET /v1/users/contacts/book', () => json({ data: book }))
  kit.route('POST /v1/chat/users/presence', () => json({ data: [] }))
  kit.route('POST /v1/chat/users/profiles', () => json({ data: [] }))
})
afterEach(async () => {
  await flush()
  vi.unstubAllGlobals()
})

describe('the notifications panel', () => {
  it('lists the requests in the service order, then the people who added the user', async () => {
    await panel.refresh()
    expect(panel.items.value).toEqual<NotificationItem[]>([
      {
        id: 'friend_request:7',
        kind: 'friend_request',
        title: 'Дэн',
        subtitle: 'Хочет добавить вас в друзья',
        userId: 'user-dan',
        requestId: 7,
      },
      {
        id: 'friend_request:8',
        kind: 'friend_request',
        title: 'Ева',
        subtitle: 'Хочет добавить вас в друзья',
        userId: 'user-eve',
        requestId: 8,
      },
      {
        id: 'contact_added:user-carol',
        kind: 'contact_added',
        title: 'carol',
        subtitle: 'Добавил вас в друзья',
        userId: 'user-carol',
      },
    ])
    expect(panel.unreadCount.value).toBe(3)
    expect(panel.loading.value).toBe(false)
    expect(useUserStore().avatarMediaId('user-dan')).toBe('user-dan-avatar')
    expect(toasts()).toEqual([])
  })

  it('with announce only entries not seen in this page life raise a toast and a notification', async () => {
    await panel.refresh()
    requests = [...requests, request(9, 'user-fay', 'Фая')]
    book = [...book, added('user-gus', 'gus')]
    await refreshNotificationsPanel(true)
    await flush()
    expect(toasts()).toEqual([
      ['\u2068Фая\u2069 хочет добавить вас в друзья', 'Принять'],
      ['\u2068gus\u2069 добавил вас в друзья', 'Добавить'],
    ])
    expect(lastToast()).toMatchObject({ duration: 10_000, cancel: { label: 'Скрыть' } })
    expect(native()).toHaveLength(2)
    expect(native()).toEqual(
      expect.arrayContaining([
        { title: 'Новая заявка в друзья', lines: ['«\u2068Фая\u2069» хочет добавить вас в друзья'], route: '/friends' },
        { title: 'Новая заявка в друзья', lines: ['«\u2068gus\u2069» добавил вас в друзья'], route: '/friends' },
      ]),
    )
    await refreshNotificationsPanel(true)
    expect(toasts()).toHaveLength(2)
  })

  it('a failed load empties the panel without a message', async () => {
    await panel.refresh()
    kit.route('GET /v1/users/contacts/requests/incoming', () => json({ code: 'x', message: 'нет' }, 500))
    await panel.refresh()
    expect(panel.items.value).toEqual([])
    expect(panel.loading.value).toBe(false)
    expect(toast.error).not.toHaveBeenCalled()
  })
})

describe('accept and decline', () => {
  it.each([
    [
      'accept of a request',
      'friend_request:7',
      'accept',
      'POST /v1/users/contacts/requests/7/respond',
      { accept: true },
    ],
    [
      'decline of a request',
      'friend_request:7',
      'decline',
      'POST /v1/users/contacts/requests/7/respond',
      { accept: false },
    ],
    [
      'accept of an added-you',
      'contact_added:user-carol',
      'accept',
      'POST /v1/users/contacts/add',
      { target_user_id: 'user-carol' },
    ],
    [
      'decline of an added-you',
      'contact_added:user-carol',
      'decline',
      'POST /v1/users/contacts/user-carol/ignore',
      undefined,
    ],
  ] as const)('%s', async (_name, id, action, key, body) => {
    kit.route(key, () => json({ status: 'accepted' }))
    await panel.refresh()
    const before = kit.count('GET /v1/users/contacts/book')
    await panel[action](panel.items.value.find((i) => i.id === id)!)
    expect(kit.requests.filter((r) => r.key === key).map((r) => r.body)).toEqual([body])
    expect(panel.items.value.map((i) => i.id)).not.toContain(id)
    await flush()
    expect(kit.count('GET /v1/users/contacts/book')).toBe(before + 1)
  })

  it('one action per user at a time; a failure keeps the item and reaches the caller', async () => {
    const answer = held()
    kit.route('POST /v1/users/contacts/requests/7/respond', () => answer.promise)
    await panel.refresh()
    const item = panel.items.value[0]!
    const first = panel.accept(item)
    await panel.decline(item)
    answer.release(json({ code: 'request_not_found', message: 'Заявка не найдена' }, 404))
    await expect(first).rejects.toThrow('Заявка не найдена')
    expect(kit.count('POST /v1/users/contacts/requests/7/respond')).toBe(1)
    expect(panel.items.value[0]).toEqual(item)
    kit.route('POST /v1/users/contacts/requests/7/respond', ok)
    await panel.accept({ ...item, requestId: undefined })
    expect(kit.count('POST /v1/users/contacts/requests/7/respond')).toBe(1)
  })

  it('a toast button runs the action and shows a failure as an error toast', async () => {
    await panel.refresh()
    requests = [...requests, request(9, 'user-fay', 'Фая')]
    kit.route('POST /v1/users/contacts/requests/9/respond', () =>
      json({ code: 'already_friends', message: 'x' }, 409),
    )
    await refreshNotificationsPanel(true)
    lastToast().action.onClick()
    await vi.waitFor(() => expect(toast.error).toHaveBeenCalledWith('Вы уже друзья'))
  })
})

describe('sign-out', () => {
  it('empties the panel, forgets what was seen and drops a refresh under way', async () => {
    await panel.refresh()
    const answer = held()
    kit.route('GET /v1/users/contacts/requests/incoming', () => answer.promise)
    const late = refreshNotificationsPanel(true)
    await runSessionResets()
    expect(panel.items.value).toEqual([])
    answer.release(json({ data: requests }))
    await late
    expect(panel.items.value).toEqual([])
    expect(toasts()).toEqual([])

    kit.route('GET /v1/users/contacts/requests/incoming', () => json({ data: requests }))
    localStorage.setItem('auth_user_id', 'user-alice')
    await refreshNotificationsPanel(true)
    expect(toasts().map(([text]) => text)).toEqual([
      '\u2068Дэн\u2069 хочет добавить вас в друзья',
      '\u2068Ева\u2069 хочет добавить вас в друзья',
      '\u2068carol\u2069 добавил вас в друзья',
    ])
  })
})
