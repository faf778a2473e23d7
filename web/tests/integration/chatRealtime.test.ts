// Alice's layout with the realtime composable mounted, against the development service: what bob
// does reaches her stores over the socket, a lost connection is caught up on, and messages in
// chats she isn't looking at raise notifications through the (fake) shell.
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearLocalCache } from '@/core/auth/clearAuthState'
import { __setDbOpenerForTests, runMigrations } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { chatConnection, messengerRealtime } from '@/core/realtime/connectionManager'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '@/core/shell/fake-bridge'
import { setActiveConversationId, useConversations } from '@/core/messaging/conversations'
import { getLastSeenAt, isUserOnline, presence } from '@/core/messaging/presence'
import { getThread } from '@/core/messaging/threadStore'
import { loadInitial } from '@/core/messaging/threadLoads'
import { useNotificationsPanel } from '@/core/notifications/notificationsPanel'
import { setNotificationPref } from '@/core/notifications/notificationPrefs'
import { useChatRealtime } from '@/core/chatRealtime/useChatRealtime'
import { control, requestCount, signIn, withEmptyMediaFolder } from './service'

let db: SqlJsHandle
let fake: FakeBridge
let focused: boolean
let layout: VueWrapper | null
const { conversations, loadConversations } = useConversations()

const Layout = defineComponent({
  setup() {
    useChatRealtime()
    return () => null
  },
})

const until = (what: () => unknown, timeout = 10_000) =>
  vi.waitFor(() => expect(what()).toBeTruthy(), { timeout, interval: 20 })
const notifications = () =>
  fake.calls.filter((c) => c.command === 'show_message_notifications').map((c) => c.args)
const thread = (id: number) => getThread(id)
const byId = (id: number, messageId: number) => thread(id).find((m) => m.id === messageId)
const entry = (id: number) => conversations.value.find((c) => c.id === id)

async function mountAlice(): Promise<void> {
  await signIn('alice')
  await loadConversations(true)
  layout = mount(Layout)
  await until(() => chatConnection.getState() === 'connected')
}

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  setActivePinia(createPinia())
  fake = withEmptyMediaFolder(installFakeBridge())
  focused = false
  fake.handle('show_message_notifications', () => null)
  fake.handle('plugin:window|is_visible', () => true)
  fake.handle('plugin:window|is_focused', () => focused)
  vi.stubGlobal('Notification', { permission: 'granted' })
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused)
  vi.stubGlobal(
    'Audio',
    class extends EventTarget {
      volume = 1
      play = () => Promise.reject(new DOMException('no sound in tests', 'NotAllowedError'))
    },
  )
  setNotificationPref('notifyNewMessages', true)
  setNotificationPref('showMessagePreview', true)
  db = await openSqlJs()
  await runMigrations({ execute: db.execute, query: db.select })
  __setDbOpenerForTests(async () => db)
  await clearLocalCache()
  layout = null
})

afterEach(async () => {
  layout?.unmount()
  setActiveConversationId(null)
  await clearLocalCache()
  __setDbOpenerForTests(null)
  removeFakeBridge()
  vi.unstubAllGlobals()
})

describe("bob's actions reach alice's stores", () => {
  it('send, edit, react, read, delete and presence, each in the right store', async () => {
    await mountAlice()
    await loadInitial(1)
    const sent = await control<{ id: number }>('messages', {
      conversation_id: 1,
      login: 'bob',
      body: 'привет, Алиса',
    })
    await until(() => byId(1, sent.id)?.content === 'привет, Алиса')
    await until(() => entry(1)?.lastMessagePreview === 'привет, Алиса')

    await control('messages/edit', { login: 'bob', message_id: sent.id, body: 'привет!' })
    await until(() => byId(1, sent.id)?.isEdited)
    expect(byId(1, sent.id)?.content).toBe('привет!')

    await control('messages/react', { login: 'bob', message_id: sent.id, emoji: 'heart' })
    await until(() => byId(1, sent.id)?.reactions.length === 1)
    expect(byId(1, sent.id)?.reactions[0]).toMatchObject({ emoji: 'heart', count: 1, self: false })

    const own = await control<{ id: number }>('messages', { conversation_id: 1, login: 'alice', body: 'моё' })
    await until(() => byId(1, own.id)?.status === 'sent')
    await until(() => entry(1)?.lastMessageId === own.id)
    await control('read', { login: 'bob', conversation_id: 1 })
    await until(() => byId(1, own.id)?.status === 'read')
    await until(() => entry(1)?.lastMessageReadByOthers)

    await control('messages/delete', { login: 'bob', message_id: sent.id })
    await until(() => !byId(1, sent.id))
    const rows = await db.select('SELECT id FROM messages WHERE id = ?', [sent.id])
    expect(rows).toEqual([])

    await control('presence', { login: 'bob', online: true })
    await until(() => isUserOnline('user-bob'))
    await control('presence', { login: 'bob', online: false, last_seen_at: '2024-05-01T10:00:00.000Z' })
    await until(() => !isUserOnline('user-bob'))
    expect(getLastSeenAt('user-bob')).toBe('2024-05-01T10:00:00.000Z')
  })

  it('someone adding alice reloads the contacts and the panel, with a toast-time notification', async () => {
    await mountAlice()
    const panel = useNotificationsPanel()
    await panel.refresh()
    const before = panel.items.value.map((i) => i.id)
    await control('contacts/edge', { from: 'newbie', to: 'alice' })
    await until(() => panel.items.value.some((i) => i.id === 'contact_added:user-newbie'))
    expect(panel.items.value.map((i) => i.id)).toEqual([...before, 'contact_added:user-newbie'])
    await until(() => notifications().length === 1)
    expect(notifications()[0]).toMatchObject({ title: 'Новая заявка в друзья' })
  })
})

describe('notifications', () => {
  it('the open chat of a focused window is marked read; another chat notifies with its name', async () => {
    focused = true
    await mountAlice()
    await loadInitial(1)
    setActiveConversationId(1)
    const reads = await requestCount('PUT', '/api/v1/chat/conversations/1/read')
    await control('messages', { conversation_id: 1, login: 'bob', body: 'ты тут?' })
    await until(async () => (await requestCount('PUT', '/api/v1/chat/conversations/1/read')) > reads)
    await control('messages', { conversation_id: 2, login: 'bob', body: 'всем привет' })
    await control('messages', { conversation_id: 2, login: 'carol', body: 'и вам' })
    await until(() => notifications().length === 1)
    expect(notifications()).toEqual([
      { title: 'Проект KAVRO', lines: ['всем привет', 'и вам'], route: '/chat/2' },
    ])
  })

  it('a batch still waiting at sign-out is never shown', async () => {
    await mountAlice()
    await control('messages', { conversation_id: 2, login: 'bob', body: 'не показывать' })
    await until(() => thread(2).length > 0)
    await clearLocalCache()
    await new Promise((r) => setTimeout(r, 1000))
    expect(notifications()).toEqual([])
  })
})

describe('reconnection', () => {
  it('a restart of the service refreshes the list and reloads the loaded threads', async () => {
    await mountAlice()
    await loadInitial(1)
    await loadInitial(3)
    messengerRealtime.subscribeConversation(1)
    messengerRealtime.subscribeConversation(3)
    const lists = await requestCount('GET', '/api/v1/chat/conversations')
    await control('ws/refuse', { ms: 2500 })
    await control('ws/drop', { login: 'alice' })
    await until(() => chatConnection.getState() === 'reconnecting')
    const missed1 = await control<{ id: number }>('messages', {
      conversation_id: 1,
      login: 'bob',
      body: 'пока тебя не было',
    })
    const missed3 = await control<{ id: number }>('messages', {
      conversation_id: 3,
      login: 'carol',
      body: 'и от меня',
    })
    expect(byId(1, missed1.id)).toBeUndefined()
    await until(() => chatConnection.getState() === 'connected', 15_000)
    await until(() => byId(1, missed1.id) && byId(3, missed3.id))
    expect(await requestCount('GET', '/api/v1/chat/conversations')).toBe(lists + 1)
    await until(() => entry(3)?.lastMessagePreview === 'и от меня')
  })

  it('the first connection catches up presence: a user who came online before it shows online', async () => {
    await signIn('alice')
    await loadConversations(true)
    await until(() => presence.has('user-bob') && !isUserOnline('user-bob'))
    // bob comes online while alice has no socket yet: no event can tell her
    await control('presence', { login: 'bob', online: true })
    layout = mount(Layout)
    await until(() => chatConnection.getState() === 'connected')
    await until(() => isUserOnline('user-bob'))
  })

  it('the first connection refreshes nothing; unmounting disconnects', async () => {
    await mountAlice()
    const lists = await requestCount('GET', '/api/v1/chat/conversations')
    await new Promise((r) => setTimeout(r, 200))
    expect(await requestCount('GET', '/api/v1/chat/conversations')).toBe(lists)
    layout!.unmount()
    layout = null
    expect(chatConnection.getState()).toBe('disconnected')
  })
})
