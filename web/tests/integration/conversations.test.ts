// The conversation list, pins, removal and presence against the development service, with the
// real SQL of the cache (sql.js behind the shell's database handle).
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearLocalCache } from '@/core/auth/clearAuthState'
import { __setDbOpenerForTests, runMigrations } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { chatServiceBaseUrl } from '@/core/config'
import { useConversations } from '@/core/messaging/conversations'
import { mapConversationDto } from '@/core/messaging/mapping'
import { fetchPresence, getLastSeenAt, isUserOnline } from '@/core/messaging/presence'
import { readConversationRows, saveConversationRow } from '@/core/messaging/rows'
import { fetchConversations } from '@/core/services/conversations'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'
import { useUserStore } from '@/core/users/userStore'
import { control, signIn, type Session, withEmptyMediaFolder } from './service'

let h: SqlJsHandle

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  setActivePinia(createPinia())
  withEmptyMediaFolder(installFakeBridge())
  h = await openSqlJs()
  await runMigrations({ execute: h.execute, query: h.select })
  __setDbOpenerForTests(async () => h)
  await clearLocalCache()
})

afterEach(() => {
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

const ids = (list: readonly { id: number }[]) => list.map((c) => c.id)
const serviceList = async () => Object.fromEntries((await fetchConversations()).map((c) => [c.id, c]))

describe("alice's conversation list", () => {
  it('comes from the cache at once and then from the service', async () => {
    await signIn('alice')
    await saveConversationRow({ ...mapConversationDto({ id: 1, type: 'direct', name: 'копия' }) })
    await saveConversationRow({ ...mapConversationDto({ id: 99, type: 'group', name: 'ушедшая' }) })
    await control('faults', {
      method: 'GET',
      path: '/api/v1/chat/conversations',
      delay_ms: 400,
      pass_through: true,
    })
    const { conversations, directConversations, loadConversations } = useConversations()
    const load = loadConversations()
    await vi.waitFor(() => expect(ids(conversations.value)).toEqual([1, 99]), { interval: 10 })
    expect(conversations.value[0]?.name).toBe('копия')
    await load
    expect(ids(conversations.value).sort()).toEqual([1, 2, 3, 4])
    const bob = conversations.value.find((c) => c.id === 1)!
    expect(bob).toMatchObject({
      type: 'direct',
      name: 'Борис Петров',
      peerUserId: 'user-bob',
      unreadCount: 1,
    })
    expect(bob.lastMessagePreview).not.toBe('')
    expect(ids(directConversations.value)).toEqual(expect.arrayContaining([1, 2, 3]))
    expect(useUserStore().displayName('user-bob')).toBe('Борис Петров')
    // Rows of the list are saved; a row the service no longer lists stays.
    expect(ids(await readConversationRows()).sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 99])
    const row = (await readConversationRows()).find((c) => c.id === 1)
    expect(row).toMatchObject({ name: 'Борис Петров', unreadCount: 1, lastMessageId: bob.lastMessageId })
  })

  it('pins, reorders, unpins and removes over HTTP; a refused pin is rolled back', async () => {
    await signIn('alice')
    const { conversations, loadConversations, togglePin, reorderPinnedConversations, removeConversation } =
      useConversations()
    await loadConversations()
    const entry = (id: number) => conversations.value.find((c) => c.id === id)!

    expect(await togglePin(entry(1))).toBe(true)
    expect(await togglePin(entry(2))).toBe(true)
    expect(ids(conversations.value).slice(0, 2)).toEqual([1, 2])
    let remote = await serviceList()
    expect([remote[1]?.is_pinned, remote[1]?.pin_order, remote[2]?.pin_order]).toEqual([true, 0, 1])

    await reorderPinnedConversations([2, 1])
    expect(ids(conversations.value).slice(0, 2)).toEqual([2, 1])
    remote = await serviceList()
    expect([remote[2]?.pin_order, remote[1]?.pin_order]).toEqual([0, 1])

    await control('faults', { method: 'PUT', path: '/api/v1/chat/conversations/3/pin', status: 500 })
    expect(await togglePin(entry(3))).toBe(false)
    expect(entry(3)).toMatchObject({ isPinned: false, pinOrder: null })

    expect(await togglePin(entry(1))).toBe(true)
    expect(entry(1)).toMatchObject({ isPinned: false, pinOrder: null })
    expect((await serviceList())[1]?.is_pinned).toBe(false)

    await expect(removeConversation(999)).rejects.toMatchObject({ name: 'ChatApiError' })
    expect(ids(conversations.value)).toHaveLength(4)
    await removeConversation(3)
    expect(ids(conversations.value)).not.toContain(3)
    expect(ids(await readConversationRows())).not.toContain(3)
    expect(Object.keys(await serviceList())).not.toContain('3')
  })

  it('sign-out empties the list: the next account in the page sees only its own', async () => {
    await signIn('alice')
    const { conversations, loadConversations } = useConversations()
    await loadConversations()
    expect(ids(conversations.value)).toContain(3) // alice–carol
    await clearLocalCache()
    expect(conversations.value).toEqual([])
    await signIn('bob')
    await loadConversations()
    expect(ids(conversations.value)).not.toContain(3)
    expect(conversations.value.find((c) => c.id === 1)?.name).toBe('Алиса Иванова')
  })
})

describe('presence', () => {
  async function openSocket(s: Session): Promise<WebSocket> {
    const res = await fetch(`${chatServiceBaseUrl}/v1/chat/ws-ticket`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${s.access_token}` },
    })
    const { ticket } = (await res.json()) as { ticket: string }
    const wsBase = chatServiceBaseUrl.replace(/^http/, 'ws')
    const ws = new WebSocket(
      `${wsBase}/v1/chat/ws?user_id=${s.user_id}&ws_ticket=${encodeURIComponent(ticket)}`,
    )
    await new Promise((resolve, reject) => {
      ws.onopen = resolve
      ws.onerror = reject
    })
    return ws
  }

  it('follows a user who comes online and leaves', async () => {
    const bob = await control<Session>('login', { login: 'bob' })
    await signIn('alice')
    const socket = await openSocket(bob)
    await fetchPresence(['user-bob', 'user-carol', 'user-bob'])
    expect([isUserOnline('user-bob'), isUserOnline('user-carol')]).toEqual([true, false])
    socket.close()
    await vi.waitFor(async () => {
      await fetchPresence(['user-bob'])
      expect(isUserOnline('user-bob')).toBe(false)
    })
    expect(Number.isNaN(Date.parse(getLastSeenAt('user-bob') ?? ''))).toBe(false)
  })
})
