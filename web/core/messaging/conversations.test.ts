import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { __setDbOpenerForTests, runMigrations } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { runSessionResets } from '../session/sessionReset'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { useUserStore } from '../users/userStore'
import {
  getActiveConversationId,
  LISTED_CONVERSATIONS,
  patchConversationInList,
  removeConversationFromList,
  setActiveConversationId,
  setUnreadCount,
  sortConversations,
  upsertConversationInList,
  useConversations,
} from './conversations'
import { mapConversationDto } from './mapping'
import type { Conversation } from './models'
import { presence } from './presence'
import { CACHED_CONVERSATIONS, readConversationRows, saveConversationRow } from './rows'

// ---- a scripted chat service --------------------------------------------------------------

type Handler = (body: unknown) => Response | Promise<Response>
let routes: Map<string, Handler>
let requests: string[]

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status })
const refuse = (message = 'Отказано') => json({ code: 'refused', message }, 409)

function route(key: string, handler: Handler) {
  routes.set(key, handler)
}

/** An answer the test releases when it wants to. */
function held<T = Response>() {
  let release!: (v: T) => void
  const promise = new Promise<T>((r) => (release = r))
  return { promise, release }
}

const dto = (id: number, fields: Record<string, unknown> = {}) => ({
  id,
  type: 'direct',
  name: `chat ${id}`,
  peer_user_id: `user-${id}`,
  last_message_at: `2024-05-0${id}T10:00:00Z`,
  ...fields,
})

const flush = () => new Promise((r) => setTimeout(r, 0))

let h: SqlJsHandle
let selects: string[]

beforeEach(async () => {
  setActivePinia(createPinia())
  await runSessionResets()
  installFakeBridge()
  h = await openSqlJs()
  await runMigrations({ execute: h.execute, query: h.select })
  selects = []
  const select = h.select.bind(h)
  h.select = (async (q: string, v?: unknown[]) => {
    selects.push(q)
    return select(q, v)
  }) as SqlJsHandle['select']
  __setDbOpenerForTests(async () => h)
  routes = new Map()
  requests = []
  route('POST /v1/chat/users/presence', () => json({ data: [] }))
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname.replace(/^\/api/, '')
    const key = `${init.method ?? 'GET'} ${path}`
    requests.push(key)
    const handler = routes.get(key)
    if (!handler) return json({ code: 'not_found', message: key }, 404)
    return handler(init.body ? JSON.parse(String(init.body)) : undefined)
  })
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(() => {
  vi.unstubAllGlobals()
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

const ids = (list: readonly Conversation[]) => list.map((c) => c.id)
const conv = (id: number, fields: Partial<Conversation> = {}): Conversation => ({
  ...mapConversationDto(dto(id)),
  ...fields,
})

// ---- list operations ----------------------------------------------------------------------

describe('sorting and list operations', () => {
  it('pinned by order (missing last), then newest first, no time last, equal times by larger id', () => {
    const list = [
      conv(1, { lastMessageAt: null }),
      conv(2, { lastMessageAt: '2024-05-01T10:00:00Z' }),
      conv(3, { lastMessageAt: '2024-05-01T10:00:00Z' }),
      conv(4, { lastMessageAt: '2024-06-01T10:00:00Z' }),
      conv(5, { isPinned: true, pinOrder: null }),
      conv(6, { isPinned: true, pinOrder: 1 }),
      conv(7, { isPinned: true, pinOrder: 0 }),
      conv(8, { lastMessageAt: 'garbage' }),
    ]
    expect(ids(sortConversations(list))).toEqual([7, 6, 5, 4, 3, 2, 8, 1])
  })

  it('upserts in place or first, removes and patches without touching the input', () => {
    const list = [conv(1), conv(2)]
    expect(ids(upsertConversationInList(list, conv(9, { lastMessageAt: null })))).toEqual([2, 1, 9])
    expect(upsertConversationInList(list, conv(1, { name: 'new' })).find((c) => c.id === 1)?.name).toBe('new')
    expect(ids(removeConversationFromList(list, 1))).toEqual([2])
    expect(patchConversationInList(list, 2, { unreadCount: 7 })[1]?.unreadCount).toBe(7)
    expect(list[1]?.unreadCount).toBe(0)
  })
})

// ---- loading ------------------------------------------------------------------------------

describe('loadConversations', () => {
  it('keeps a bounded list in memory and a smaller one in the cache', async () => {
    const time = (n: number) => new Date(Date.UTC(2024, 0, 1) + n * 60_000).toISOString()
    // An earlier run cached more than is kept now (older than everything the service lists).
    await h.execute(
      'WITH RECURSIVE n(i) AS (SELECT 5001 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ' +
        'INSERT INTO conversations (id, type, last_message_at, created_at, updated_at) ' +
        "SELECT i, 'direct', '2000-01-01T00:00:00Z', 't', 't' FROM n",
      [5000 + CACHED_CONVERSATIONS + 100],
    )
    const count = LISTED_CONVERSATIONS + 500
    const list = Array.from({ length: count }, (_, i) => dto(i + 1, { last_message_at: time(count - i) }))
    route('GET /v1/chat/conversations', () => json({ data: list }))
    setActiveConversationId(count) // the oldest, open in the chat page
    const { conversations, loadConversations } = useConversations()
    await loadConversations()
    // The pinned and newest, and the open one wherever it is.
    expect(conversations.value).toHaveLength(LISTED_CONVERSATIONS + 1)
    expect(ids(conversations.value).slice(0, 2)).toEqual([1, 2])
    expect(conversations.value.some((c) => c.id === count)).toBe(true)
    const cached = ids(await readConversationRows()).sort((a, b) => a - b)
    expect(cached).toHaveLength(CACHED_CONVERSATIONS)
    expect(cached.slice(0, 3)).toEqual([1, 2, 3])
    const all = await h.select<{ id: number }>("SELECT id FROM conversations WHERE type <> ''")
    expect(all.length).toBe(CACHED_CONVERSATIONS + 1)
    expect(all.some((r) => r.id === count)).toBe(true)
    expect(all.some((r) => r.id > 5000)).toBe(false)
    // The users store takes the people of the kept conversations, not thousands at once.
    const users = useUserStore()
    expect(users.profileRecord('user-1')).toBeDefined()
    expect(users.profileRecord(`user-${CACHED_CONVERSATIONS + 10}`)).toBeUndefined()
  })

  it('shows the cache at once on the first load only, then the service list; unlisted rows stay', async () => {
    await saveConversationRow(conv(1, { name: 'из кэша' }))
    await saveConversationRow(conv(42))
    const answer = held()
    route('GET /v1/chat/conversations', () => answer.promise)
    const { conversations, loading, loadConversations } = useConversations()
    const load = loadConversations()
    await vi.waitFor(() => expect(ids(conversations.value)).toEqual([1, 42]))
    expect(conversations.value[0]?.name).toBe('из кэша')
    expect(loading.value).toBe(true)
    answer.release(json({ data: [dto(2), dto(1, { name: 'Bob' })] }))
    await load
    expect(loading.value).toBe(false)
    expect(ids(conversations.value)).toEqual([2, 1])
    expect(conversations.value[1]?.name).toBe('Bob')
    expect(ids(await readConversationRows()).sort()).toEqual([1, 2, 42])

    const reads = selects.filter((q) => q.includes('FROM conversations')).length
    route('GET /v1/chat/conversations', () => json({ data: [dto(1)] }))
    await loadConversations()
    expect(selects.filter((q) => q.includes('FROM conversations')).length).toBe(reads)
    expect(ids(conversations.value)).toEqual([1])
  })

  it('asks for the presence of the direct peers', async () => {
    route('GET /v1/chat/conversations', () =>
      json({ data: [dto(1), dto(2, { type: 'group', peer_user_id: null })] }),
    )
    let asked: unknown
    route('POST /v1/chat/users/presence', (body) => {
      asked = body
      return json({ data: [{ user_id: 'user-1', is_online: true }] })
    })
    await useConversations().loadConversations()
    await vi.waitFor(() => expect(presence.get('user-1')?.isOnline).toBe(true))
    expect(asked).toEqual({ user_ids: ['user-1'] })
  })

  it('hands the peers and last-message authors that come with the list to the users store', async () => {
    route('GET /v1/chat/conversations', () =>
      json({
        data: [
          dto(1, {
            peer_user_id: 'user-bob',
            participants: [
              { id: 'user-alice', name: 'alice' },
              { id: 'user-bob', name: 'Боб', avatar_media_id: 'av-bob' },
            ],
            last_message: { id: 3, sender_id: 'user-carol', user: { id: 'user-carol', name: 'Кэрол' } },
          }),
          dto(2, { peer_user_id: 'user-dan', participants: [] }),
        ],
      }),
    )
    await useConversations().loadConversations()
    const users = useUserStore()
    expect(users.displayName('user-bob')).toBe('Боб')
    expect(users.avatarMediaId('user-bob')).toBe('av-bob')
    expect(users.displayName('user-carol')).toBe('Кэрол')
    expect(users.profileRecord('user-dan')).toBeDefined()
    expect(users.profileRecord('user-alice')).toBeUndefined()
  })

  it('an unforced load joins the one in flight; a forced one starts its own', async () => {
    route('GET /v1/chat/conversations', () => json({ data: [dto(1)] }))
    const { loadConversations, refreshConversations } = useConversations()
    const a = loadConversations()
    expect(loadConversations()).toBe(a)
    const b = refreshConversations()
    expect(b).not.toBe(a)
    await Promise.all([a, b])
    expect(requests.filter((r) => r === 'GET /v1/chat/conversations')).toHaveLength(2)
  })

  it('a late answer of an older load never replaces the list of the newer one', async () => {
    const first = held()
    const second = held()
    const answers = [first, second]
    route('GET /v1/chat/conversations', () => answers.shift()!.promise)
    const { conversations, loading, loadConversations } = useConversations()
    const older = loadConversations()
    await vi.waitFor(() => expect(answers).toHaveLength(1))
    const newer = loadConversations(true)
    await vi.waitFor(() => expect(answers).toHaveLength(0))
    second.release(json({ data: [dto(2)] }))
    await newer
    expect(ids(conversations.value)).toEqual([2])
    first.release(json({ data: [dto(1)] }))
    await older
    expect(ids(conversations.value)).toEqual([2])
    expect(loading.value).toBe(false)
    expect(ids(await readConversationRows())).toEqual([2])
  })

  it('the loading flag stays on while the newest load runs, whatever finished first', async () => {
    const first = held()
    const second = held()
    const answers = [first, second]
    route('GET /v1/chat/conversations', () => answers.shift()!.promise)
    const { loading, loadConversations } = useConversations()
    const older = loadConversations()
    await vi.waitFor(() => expect(answers).toHaveLength(1))
    const newer = loadConversations(true)
    await vi.waitFor(() => expect(answers).toHaveLength(0))
    first.release(json({ data: [dto(1)] }))
    await older
    expect(loading.value).toBe(true)
    second.release(json({ data: [] }))
    await newer
    expect(loading.value).toBe(false)
  })

  it.each<[string, () => Promise<Response> | Response, string]>([
    [
      'a network failure',
      () => Promise.reject(new TypeError('Failed to fetch')),
      'Не удалось загрузить список бесед. Проверьте подключение к интернету.',
    ],
    [
      'a message naming one',
      () => Promise.reject(new Error('NETWORKERROR when attempting')),
      'Не удалось загрузить список бесед. Проверьте подключение к интернету.',
    ],
    ['an error of the service', () => refuse('Нет доступа'), 'Нет доступа'],
    // A success that holds no list is a failed load, not an empty list.
    ...[null, {}, { data: null }, { data: {} }, 'x', 5, [dto(2)]].map(
      (body): [string, () => Response, string] => [
        `the answer ${JSON.stringify(body)}`,
        () => json(body),
        'Не удалось загрузить список бесед: сервис ответил с ошибкой. Попробуйте позже.',
      ],
    ),
  ])('%s keeps the list and sets the error text', async (_what, answer, text) => {
    route('GET /v1/chat/conversations', () => json({ data: [dto(1)] }))
    const { conversations, error, loading, loadConversations, refreshConversations } = useConversations()
    await loadConversations()
    route('GET /v1/chat/conversations', answer as Handler)
    await refreshConversations()
    expect(error.value).toBe(text)
    expect(ids(conversations.value)).toEqual([1])
    expect(loading.value).toBe(false)
    expect(console.error).toHaveBeenCalledWith('[conversations] fetch failed:', expect.anything())
    route('GET /v1/chat/conversations', () => json({ data: [dto(1)] }))
    await refreshConversations()
    expect(error.value).toBeNull()
  })
})

// ---- sign-out -----------------------------------------------------------------------------

describe('sign-out', () => {
  it('empties the list, error, active id and the cache flag', async () => {
    route('GET /v1/chat/conversations', () => refuse())
    const { conversations, error, loadConversations } = useConversations()
    await saveConversationRow(conv(1))
    await loadConversations()
    expect(ids(conversations.value)).toEqual([1])
    expect(error.value).toBe('Отказано')
    setActiveConversationId(1)
    await runSessionResets()
    expect([conversations.value, error.value, getActiveConversationId()]).toEqual([[], null, null])
    // The next account's first load reads the cache again (emptied by the sign-out in real life).
    await h.execute('DELETE FROM conversations')
    await saveConversationRow(conv(7))
    await loadConversations()
    expect(ids(conversations.value)).toEqual([7])
  })

  it('a load that finishes after the reset neither shows nor stores the previous account', async () => {
    const answer = held()
    route('GET /v1/chat/conversations', () => answer.promise)
    const { conversations, loading, loadConversations } = useConversations()
    const load = loadConversations()
    await vi.waitFor(() => expect(requests).toContain('GET /v1/chat/conversations'))
    await runSessionResets()
    expect(loading.value).toBe(false)
    // The next account's load does not join the previous one.
    route('GET /v1/chat/conversations', () => json({ data: [dto(5)] }))
    const next = loadConversations()
    expect(next).not.toBe(load)
    answer.release(json({ data: [dto(1), dto(2)] }))
    await Promise.all([load, next])
    expect(ids(conversations.value)).toEqual([5])
    expect(ids(await readConversationRows())).toEqual([5])
  })

  it('a pin answer of the previous account does not touch the next one', async () => {
    route('GET /v1/chat/conversations', () => json({ data: [dto(1)] }))
    const { conversations, loadConversations, togglePin } = useConversations()
    await loadConversations()
    const pin = held()
    route('PUT /v1/chat/conversations/1/pin', () => pin.promise)
    const toggled = togglePin(conversations.value[0]!)
    await runSessionResets()
    route('GET /v1/chat/conversations', () => json({ data: [dto(1, { is_pinned: true, pin_order: 0 })] }))
    await loadConversations()
    pin.release(refuse())
    expect(await toggled).toBe(false)
    expect(conversations.value[0]).toMatchObject({ isPinned: true, pinOrder: 0 })
  })
})

// ---- pins, order, removal, unread ---------------------------------------------------------

describe('pins', () => {
  async function loaded(list: unknown[]) {
    route('GET /v1/chat/conversations', () => json({ data: list }))
    const store = useConversations()
    await store.loadConversations()
    return store
  }
  const byId = (list: readonly Conversation[], id: number) => list.find((c) => c.id === id)!

  it('refuses a sixth pin without a request; unpinning answers true and clears the order', async () => {
    const pinned = [1, 2, 3, 4, 5].map((id) => dto(id, { is_pinned: true, pin_order: id - 1 }))
    const { conversations, pinnedCount, togglePin } = await loaded([...pinned, dto(6)])
    expect(pinnedCount.value).toBe(5)
    expect(await togglePin(byId(conversations.value, 6))).toBe(false)
    expect(requests.some((r) => r.includes('/pin'))).toBe(false)
    route('DELETE /v1/chat/conversations/3/pin', () => new Response(null, { status: 204 }))
    expect(await togglePin(byId(conversations.value, 3))).toBe(true)
    expect(byId(conversations.value, 3)).toMatchObject({ isPinned: false, pinOrder: null })
    expect(pinnedCount.value).toBe(4)
    expect((await readConversationRows()).find((c) => c.id === 3)?.isPinned).toBe(false)
  })

  it('shows a pin at once at the end of the pinned ones and rolls it back in list and row', async () => {
    const { conversations, togglePin } = await loaded([
      dto(1, { is_pinned: true, pin_order: 0 }),
      dto(2),
      dto(3),
    ])
    const answer = held()
    route('PUT /v1/chat/conversations/2/pin', () => answer.promise)
    const toggled = togglePin(byId(conversations.value, 2))
    expect(ids(conversations.value)).toEqual([1, 2, 3])
    expect(byId(conversations.value, 2)).toMatchObject({ isPinned: true, pinOrder: 1 })
    await vi.waitFor(async () =>
      expect((await readConversationRows()).find((c) => c.id === 2)).toMatchObject({
        isPinned: true,
        pinOrder: 1,
      }),
    )
    answer.release(refuse())
    expect(await toggled).toBe(false)
    expect(byId(conversations.value, 2)).toMatchObject({ isPinned: false, pinOrder: null })
    expect(ids(conversations.value)).toEqual([1, 3, 2])
    await vi.waitFor(async () =>
      expect((await readConversationRows()).find((c) => c.id === 2)).toMatchObject({
        isPinned: false,
        pinOrder: null,
      }),
    )
  })

  it('a second toggle while the first is in flight works on the changed entry', async () => {
    const { conversations, togglePin } = await loaded([dto(1)])
    const pin = held()
    route('PUT /v1/chat/conversations/1/pin', () => pin.promise)
    route('DELETE /v1/chat/conversations/1/pin', () => new Response(null, { status: 204 }))
    const stale = conversations.value[0]!
    const first = togglePin(stale)
    const second = togglePin(stale)
    expect(conversations.value[0]?.isPinned).toBe(false)
    pin.release(new Response(null, { status: 204 }))
    expect([await first, await second]).toEqual([true, true])
    expect(requests.filter((r) => r.includes('/pin'))).toEqual([
      'PUT /v1/chat/conversations/1/pin',
      'DELETE /v1/chat/conversations/1/pin',
    ])
  })

  it('a refused order changes nothing; an accepted one orders the pinned ones it names', async () => {
    const { conversations, reorderPinnedConversations } = await loaded([
      dto(1, { is_pinned: true, pin_order: 0 }),
      dto(2, { is_pinned: true, pin_order: 1 }),
      dto(3),
    ])
    route('PUT /v1/chat/conversations/pins/order', () => refuse())
    await reorderPinnedConversations([2, 1])
    expect(ids(conversations.value)).toEqual([1, 2, 3])
    let sent: unknown
    route('PUT /v1/chat/conversations/pins/order', (body) => {
      sent = body
      return new Response(null, { status: 204 })
    })
    await reorderPinnedConversations([2, 3, 1])
    expect(sent).toEqual({ conversation_ids: [2, 3, 1] })
    expect(ids(conversations.value)).toEqual([2, 1, 3])
    expect(byId(conversations.value, 3)).toMatchObject({ isPinned: false, pinOrder: null })
    await vi.waitFor(async () =>
      expect((await readConversationRows()).find((c) => c.id === 1)?.pinOrder).toBe(2),
    )
  })
})

describe('removal and unread counts', () => {
  it('removes only after the service agreed; a refusal reaches the caller with the list unchanged', async () => {
    route('GET /v1/chat/conversations', () => json({ data: [dto(1), dto(2)] }))
    const { conversations, loadConversations, removeConversation } = useConversations()
    await loadConversations()
    route('DELETE /v1/chat/conversations/1', () => refuse('Нельзя'))
    await expect(removeConversation(1)).rejects.toThrow('Нельзя')
    expect(ids(conversations.value)).toEqual([1, 2])
    let scope: unknown
    route('DELETE /v1/chat/conversations/1', (body) => {
      scope = body
      return new Response(null, { status: 204 })
    })
    await removeConversation(1, 'for_everyone')
    expect(scope).toEqual({ scope: 'for_everyone' })
    expect(ids(conversations.value)).toEqual([2])
    expect(ids(await readConversationRows())).toEqual([2])
  })

  it('sets one unread count in the list and its row', async () => {
    route('GET /v1/chat/conversations', () => json({ data: [dto(1, { unread_count: 4 }), dto(2)] }))
    const { conversations, loadConversations } = useConversations()
    await loadConversations()
    setUnreadCount(1, 0)
    expect(conversations.value.map((c) => c.unreadCount)).toEqual([0, 0])
    await flush()
    expect((await readConversationRows()).find((c) => c.id === 1)?.unreadCount).toBe(0)
  })
})
