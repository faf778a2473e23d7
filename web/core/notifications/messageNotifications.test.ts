import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { runSessionResets } from '../session/sessionReset'
import {
  countPhrase,
  deliverNotification,
  enqueueNotification,
  ensureNotificationPermission,
  notificationTitle,
  notificationsAllowed,
  notifyFriendRequest,
  notifyNewMessage,
  notifyNewMessages,
} from './messageNotifications'
import { setActiveConversationId } from '../messaging/conversations'
import { getNotificationPrefs, setNotificationPref } from './notificationPrefs'

const NATIVE = 'show_message_notifications'
let fake: FakeBridge
let web: Array<{ title: string; body?: string }>
let webPermission: NotificationPermission

class WebNotification {
  static get permission() {
    return webPermission
  }
  constructor(title: string, options?: NotificationOptions) {
    web.push({ title, body: options?.body })
  }
}

const native = () => fake.calls.filter((c) => c.command === NATIVE).map((c) => c.args)
const item = (title: string, body: string) => ({ title, body })

beforeEach(async () => {
  await runSessionResets()
  vi.useFakeTimers()
  web = []
  webPermission = 'default'
  vi.stubGlobal('Notification', WebNotification)
  fake = installFakeBridge()
  fake.handle(NATIVE, () => null)
  setNotificationPref('showMessagePreview', true)
  setNotificationPref('notifyFriendRequests', true)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  removeFakeBridge()
})

describe('countPhrase', () => {
  it.each([
    [1, '1 новое сообщение'],
    [21, '21 новое сообщение'],
    [2, '2 новых сообщения'],
    [22, '22 новых сообщения'],
    [104, '104 новых сообщения'],
    [11, '11 новых сообщений'],
    [12, '12 новых сообщений'],
    [25, '25 новых сообщений'],
    [112, '112 новых сообщений'],
    [0, '0 новых сообщений'],
  ])('%i → %s', (n, text) => expect(countPhrase(n)).toBe(text))
})

describe('batching', () => {
  it("a click opens the batch's chat; messages of several chats open the chat list", async () => {
    enqueueNotification({ ...item('Боб', 'раз'), conversationId: 4 })
    enqueueNotification({ ...item('Боб', 'два'), conversationId: 4 })
    await vi.advanceTimersByTimeAsync(800)
    enqueueNotification({ ...item('Боб', 'три'), conversationId: 4 })
    enqueueNotification({ ...item('Проект', 'четыре'), conversationId: 9 })
    await vi.advanceTimersByTimeAsync(800)
    expect(native().map((c) => c.route)).toEqual(['/chat/4', '/'])
  })

  it('a burst within 800 ms of the last item becomes one native call with the lines in order', async () => {
    enqueueNotification(item('Боб', 'раз'))
    await vi.advanceTimersByTimeAsync(500)
    enqueueNotification(item('Боб', 'два'))
    await vi.advanceTimersByTimeAsync(500)
    enqueueNotification(item('Боб', 'три'))
    await vi.advanceTimersByTimeAsync(799)
    expect(native()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(native()).toEqual([{ title: 'Боб', lines: ['раз', 'два', 'три'], route: '/' }])
    expect(web).toEqual([])
  })

  it('items of different chats are titled with the app name and the count', async () => {
    enqueueNotification(item('Боб', 'a'))
    enqueueNotification(item('Проект', 'b'))
    await vi.advanceTimersByTimeAsync(800)
    expect(native()).toEqual([{ title: 'KAVRO · 2 новых сообщения', lines: ['a', 'b'], route: '/' }])
  })

  it('the fifth item flushes at once; the rest follows 800 ms after the last one', async () => {
    for (let i = 1; i <= 5; i++) enqueueNotification(item('Боб', `m${i}`))
    await vi.advanceTimersByTimeAsync(0)
    expect(native()).toEqual([{ title: 'Боб', lines: ['m1', 'm2', 'm3', 'm4', 'm5'], route: '/' }])
    await vi.advanceTimersByTimeAsync(100)
    enqueueNotification(item('Боб', 'm6'))
    enqueueNotification(item('Боб', 'm7'))
    await vi.advanceTimersByTimeAsync(799)
    expect(native()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(native()[1]).toEqual({ title: 'Боб', lines: ['m6', 'm7'], route: '/' })
  })

  it('items queued while a batch is being delivered are taken by the same flush, five at a time', async () => {
    let release!: () => void
    fake.handle(NATIVE, () => (native().length === 1 ? new Promise<void>((r) => (release = r)) : null))
    for (let i = 1; i <= 5; i++) enqueueNotification(item('Боб', `m${i}`))
    for (let i = 6; i <= 12; i++) enqueueNotification(item('Боб', `m${i}`))
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(native().map((c) => (c.lines as string[]).length)).toEqual([5, 5, 2])
    await vi.advanceTimersByTimeAsync(1000)
    expect(native()).toHaveLength(3)
  })

  it('without the preview several lines collapse into the count; a single line stays', async () => {
    setNotificationPref('showMessagePreview', false)
    for (let i = 0; i < 3; i++) enqueueNotification(item('Боб', 'Новое сообщение'))
    await vi.advanceTimersByTimeAsync(800)
    enqueueNotification(item('Боб', 'Новое сообщение'))
    await vi.advanceTimersByTimeAsync(800)
    expect(native()).toEqual([
      { title: 'Боб', lines: ['3 новых сообщения'], route: '/' },
      { title: 'Боб', lines: ['Новое сообщение'], route: '/' },
    ])
  })

  it('sign-out drops the queued batch and stops a flush under way', async () => {
    enqueueNotification(item('Боб', 'старое'))
    await runSessionResets()
    await vi.advanceTimersByTimeAsync(2000)
    expect(native()).toEqual([])

    let release!: () => void
    fake.handle(NATIVE, () => (native().length === 1 ? new Promise<void>((r) => (release = r)) : null))
    for (let i = 1; i <= 7; i++) enqueueNotification(item('Боб', `m${i}`))
    await runSessionResets()
    release()
    await vi.advanceTimersByTimeAsync(2000)
    expect(native()).toHaveLength(1)
    // the next account's first item is not held back by the old flush
    enqueueNotification(item('Кэрол', 'новое'))
    await vi.advanceTimersByTimeAsync(800)
    expect(native()[1]).toEqual({ title: 'Кэрол', lines: ['новое'], route: '/' })
  })
})

describe('deliverNotification', () => {
  it('falls back to one web notification when the command fails or the shell is absent', async () => {
    fake.handle(NATIVE, () => Promise.reject('toast failed'))
    await deliverNotification('Боб', ['раз', 'два'])
    removeFakeBridge()
    await deliverNotification('Кэрол', ['три'])
    expect(web).toEqual([
      { title: 'Боб', body: 'раз\nдва' },
      { title: 'Кэрол', body: 'три' },
    ])
  })

  it('a failing flush clears the running mark, so later items are still delivered', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    fake.handle(NATIVE, () => Promise.reject('toast failed'))
    vi.stubGlobal('Notification', function () {
      throw new Error('blocked')
    })
    enqueueNotification(item('Боб', 'a'))
    await vi.advanceTimersByTimeAsync(800)
    expect(warn).toHaveBeenCalledWith('[notifications] delivery failed:', expect.any(Error))
    fake.handle(NATIVE, () => null)
    enqueueNotification(item('Боб', 'b'))
    await vi.advanceTimersByTimeAsync(800)
    expect(native().at(-1)).toEqual({ title: 'Боб', lines: ['b'], route: '/' })
  })
})

describe('ensureNotificationPermission', () => {
  type Case = [
    NotificationPermission,
    boolean | 'throws',
    NotificationPermission | 'throws' | null,
    boolean,
    string[],
  ]
  const cases: Case[] = [
    ['granted', false, null, true, []],
    ['denied', true, null, false, []],
    ['default', true, null, true, ['is_permission_granted']],
    ['default', false, 'granted', true, ['is_permission_granted', 'request_permission']],
    ['default', false, 'denied', false, ['is_permission_granted', 'request_permission']],
    ['default', 'throws', null, false, ['is_permission_granted']],
    ['default', false, 'throws', false, ['is_permission_granted', 'request_permission']],
  ]
  it.each(cases)(
    'web %s, plugin granted %s, request %s → %s',
    async (w, granted, asked, expected, commands) => {
      webPermission = w
      fake.handle('plugin:notification|is_permission_granted', () =>
        granted === 'throws' ? Promise.reject('no plugin') : granted,
      )
      fake.handle('plugin:notification|request_permission', () =>
        asked === 'throws' ? Promise.reject('no plugin') : asked,
      )
      await ensureNotificationPermission()
      expect(notificationsAllowed()).toBe(expected)
      expect(fake.calls.map((c) => c.command.replace('plugin:notification|', ''))).toEqual(commands)
    },
  )

  it('outside the shell nothing is asked and nothing is allowed', async () => {
    removeFakeBridge()
    webPermission = 'granted'
    await ensureNotificationPermission()
    expect(notificationsAllowed()).toBe(false)
  })
})

describe('notifyFriendRequest', () => {
  it('is shown at once with the default or the given line; the switch or a refusal stops it', async () => {
    webPermission = 'granted'
    await notifyFriendRequest('Кэрол')
    await notifyFriendRequest('Кэрол', '«Кэрол» добавил вас в друзья')
    expect(native()).toEqual([
      { title: 'Новая заявка в друзья', lines: ['«\u2068Кэрол\u2069» хочет добавить вас в друзья'], route: '/friends' },
      { title: 'Новая заявка в друзья', lines: ['«Кэрол» добавил вас в друзья'], route: '/friends' },
    ])
    setNotificationPref('notifyFriendRequests', false)
    await notifyFriendRequest('Кэрол')
    setNotificationPref('notifyFriendRequests', true)
    await runSessionResets()
    webPermission = 'denied'
    await notifyFriendRequest('Кэрол')
    expect(native()).toHaveLength(2)
    expect(getNotificationPrefs().notifyFriendRequests).toBe(true)
  })
})

describe('notificationTitle', () => {
  it.each([
    ['  Проект KAVRO ', 'Боб', 'Проект KAVRO'],
    ['', 'Боб', 'Боб'],
    ['Без названия', ' Боб ', 'Боб'],
    ['Новое сообщение', 'Боб', 'Боб'],
    ['Пользователь скрыт', 'Боб', 'Боб'],
    ['Без названия', 'Пользователь скрыт', 'KAVRO'],
    ['', '  ', 'KAVRO'],
  ])('chat %j, sender %j → %s', (chat, sender, title) => {
    expect(notificationTitle(chat, { senderName: sender })).toBe(title)
  })
})

describe('notifyNewMessage', () => {
  const message = (fields: Record<string, unknown> = {}) => ({
    conversationId: 1,
    senderName: 'Боб',
    content: ' привет ',
    type: 'text' as const,
    ...fields,
  })
  let visible: boolean
  let focused: boolean

  beforeEach(() => {
    webPermission = 'granted'
    visible = true
    focused = true
    fake.handle('plugin:window|is_visible', () => visible)
    fake.handle('plugin:window|is_focused', () => focused)
    setActiveConversationId(1)
    setNotificationPref('notifyNewMessages', true)
  })
  afterEach(() => setActiveConversationId(null))

  const shown = async () => {
    await vi.advanceTimersByTimeAsync(800)
    return native()
  }

  it('the open chat of the visible, focused main window raises nothing; minimised or unfocused it does', async () => {
    await notifyNewMessage(message(), 'Боб')
    expect(await shown()).toEqual([])
    visible = false
    await notifyNewMessage(message(), 'Боб')
    visible = true
    focused = false
    await notifyNewMessage(message({ content: null, type: 'voice' }), 'Боб')
    expect(await shown()).toEqual([
      { title: 'Боб', lines: ['привет', 'Голосовое сообщение'], route: '/chat/1' },
    ])
    expect(fake.calls.filter((c) => c.command === 'plugin:window|is_visible')[0]!.args).toEqual({
      label: 'main',
    })
  })

  it('a burst asks the window once for the open chat and notifies the others in their order', async () => {
    focused = false
    await notifyNewMessages([
      [message({ content: 'раз' }), 'Боб'],
      [message({ conversationId: 2, content: 'два' }), 'Проект'],
      [message({ content: 'три' }), 'Боб'],
    ])
    expect(await shown()).toEqual([
      { title: 'KAVRO · 3 новых сообщения', lines: ['раз', 'два', 'три'], route: '/' },
    ])
    expect(fake.calls.filter((c) => c.command === 'plugin:window|is_visible')).toHaveLength(1)
  })

  it('another chat notifies without asking the window; the preview switch hides the text', async () => {
    setNotificationPref('showMessagePreview', false)
    await notifyNewMessage(message({ conversationId: 2 }), 'Проект')
    expect(await shown()).toEqual([{ title: 'Проект', lines: ['Новое сообщение'], route: '/chat/2' }])
    expect(fake.calls.some((c) => c.command.startsWith('plugin:window|'))).toBe(false)
  })

  it('nothing with the switch off, outside the shell or without permission', async () => {
    setActiveConversationId(null)
    setNotificationPref('notifyNewMessages', false)
    await notifyNewMessage(message(), 'Боб')
    setNotificationPref('notifyNewMessages', true)
    webPermission = 'denied'
    await notifyNewMessage(message(), 'Боб')
    removeFakeBridge()
    webPermission = 'granted'
    await notifyNewMessage(message(), 'Боб')
    expect(await shown()).toEqual([])
    expect(web).toEqual([])
  })

  it('a denied permission is asked again at the next message', async () => {
    setActiveConversationId(null)
    webPermission = 'denied'
    await notifyNewMessage(message(), 'Боб')
    webPermission = 'granted'
    await notifyNewMessage(message({ content: 'второе' }), 'Боб')
    expect(await shown()).toEqual([{ title: 'Боб', lines: ['второе'], route: '/chat/1' }])
  })
})

describe('bursts', () => {
  const message = (conversationId: number, n: number) => ({
    conversationId,
    senderName: 'Боб',
    content: `сообщение ${n}`,
    type: 'text' as const,
  })
  const lines = () => native().map((c) => c.lines as string[])
  const summaryCount = (line: string) => Number(/^и ещё (\d+) /.exec(line)?.[1] ?? NaN)

  beforeEach(() => {
    webPermission = 'granted'
    setActiveConversationId(null)
    setNotificationPref('notifyNewMessages', true)
  })

  it('10,000 messages of 20 chats raise a handful of notifications: one a chat, the rest counted in the last line', async () => {
    // As the dispatcher hands them over: in chunks, the chats taking turns.
    const all = Array.from({ length: 10_000 }, (_, i) => message(1 + (i % 20), i + 1))
    for (let i = 0; i < all.length; i += 500) {
      await notifyNewMessages(all.slice(i, i + 500).map((m) => [m, `Чат ${m.conversationId}`] as const))
    }
    await vi.advanceTimersByTimeAsync(10_000)
    const calls = native()
    expect(calls.length).toBeLessThanOrEqual(6)
    // The first batches as ever, five lines each.
    expect(lines().slice(0, 3)).toEqual(
      [0, 1, 2].map((b) => [1, 2, 3, 4, 5].map((k) => `сообщение ${b * 5 + k}`)),
    )
    const summary = calls.slice(3)
    expect(summary.map((c) => [c.title, c.route])).toEqual([
      ['Чат 16', '/chat/16'],
      ['Чат 17', '/chat/17'],
      ['Чат 18', '/chat/18'],
    ])
    const shownLines = summary.flatMap((c) => c.lines as string[])
    const last = shownLines.at(-1)!
    expect(last).toMatch(/^и ещё \d+ нов(ое сообщение|ых сообщения|ых сообщений)$/)
    // Every message is either a line or counted, once.
    expect(15 + shownLines.length - 1 + summaryCount(last)).toBe(10_000)
    for (const c of summary) expect((c.lines as string[]).length).toBeLessThanOrEqual(5)
  })

  it('a flood the page takes in with pauses of its own (busy with each chunk) stays one burst', async () => {
    for (let chunk = 0; chunk < 10; chunk++) {
      const items = Array.from({ length: 1000 }, (_, i) => message(1 + (i % 20), chunk * 1000 + i + 1))
      await notifyNewMessages(items.map((m) => [m, `Чат ${m.conversationId}`] as const))
      await vi.advanceTimersByTimeAsync(1000)
    }
    await vi.advanceTimersByTimeAsync(10_000)
    // Three batches, then a summary of three chats at most every five seconds.
    expect(native().length).toBeLessThanOrEqual(3 + 3 * 3)
    const accounted = lines().reduce(
      (sum, l) => sum + l.reduce((s, line) => s + (summaryCount(line) || 1), 0),
      0,
    )
    expect(accounted).toBe(10_000)
  })

  it('a burst that never pauses is summed up every few seconds; after a pause the batches are as before', async () => {
    for (let i = 1; i <= 60; i++) {
      enqueueNotification({ ...item('Проект', `m${i}`), conversationId: 2 })
      await vi.advanceTimersByTimeAsync(500)
    }
    // 30 s of messages, the last 22.5 s of them held: three batches, then a summary of the one
    // chat every five seconds.
    expect(native()).toHaveLength(3 + 4)
    await vi.advanceTimersByTimeAsync(5000)
    expect(native()).toHaveLength(3 + 5)
    const counted = lines()
      .slice(3)
      .reduce((sum, l) => sum + l.length - 1 + (summaryCount(l.at(-1)!) || 1), 0)
    expect(counted).toBe(60 - 15)

    const before = native().length
    for (const body of ['раз', 'два', 'три']) enqueueNotification({ ...item('Боб', body), conversationId: 1 })
    await vi.advanceTimersByTimeAsync(800)
    expect(native().slice(before)).toEqual([{ title: 'Боб', lines: ['раз', 'два', 'три'], route: '/chat/1' }])
  })

  it('without the preview a summary says how many messages each chat has', async () => {
    setNotificationPref('showMessagePreview', false)
    const burst = [
      ...Array.from({ length: 15 }, (_, i) => message(1, i)),
      ...Array.from({ length: 7 }, (_, i) => message(2, i)),
      message(3, 0),
      ...Array.from({ length: 4 }, (_, i) => message(4, i)),
      ...Array.from({ length: 2 }, (_, i) => message(5, i)),
    ]
    await notifyNewMessages(burst.map((m) => [m, `Чат ${m.conversationId}`] as const))
    await vi.advanceTimersByTimeAsync(1000)
    expect(native().slice(3)).toEqual([
      { title: 'Чат 2', lines: ['7 новых сообщений'], route: '/chat/2' },
      { title: 'Чат 3', lines: ['Новое сообщение'], route: '/chat/3' },
      { title: 'Чат 4', lines: ['4 новых сообщения', 'и ещё 2 новых сообщения'], route: '/chat/4' },
    ])
  })

  it('sign-out drops what a burst holds', async () => {
    for (let i = 1; i <= 40; i++) enqueueNotification(item('Боб', `m${i}`))
    await vi.advanceTimersByTimeAsync(0)
    const shownBefore = native().length
    await runSessionResets()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(native()).toHaveLength(shownBefore)
  })
})
