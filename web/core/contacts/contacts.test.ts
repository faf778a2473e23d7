import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { __setDbOpenerForTests, getDb } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { runSessionResets } from '../session/sessionReset'
import { useUserStore } from '../users/userStore'
import { fetchIncomingRequests, searchUsers, type ContactEntry, type ContactUser } from './contactsApi'
import { useContacts } from './useContacts'
import {
  canSendFriendRequest,
  contactBaseName,
  contactDisplayName,
  contactInitials,
  contactListName,
  contactNickname,
  isFriendOrPending,
  nicknameHandle,
  relationshipActionLabel,
} from './userDisplay'

vi.mock('../media/peerAvatars', () => ({ ensurePeerAvatars: vi.fn(async () => undefined) }))

type Handler = (body: unknown) => unknown | Promise<unknown>
let routes: Map<string, Handler>
let calls: string[]
let db: SqlJsHandle

const entry = (id: string, relationship: string, user: Partial<ContactUser> = {}, extra = {}) =>
  ({
    user: {
      id,
      first_name: null,
      last_name: null,
      nickname: null,
      phone: null,
      avatar_media_id: null,
      ...user,
    },
    relationship,
    ...extra,
  }) as ContactEntry

function route(method: string, path: string, handler: Handler) {
  routes.set(`${method} ${path}`, handler)
}

beforeEach(async () => {
  installFakeBridge()
  db = await openSqlJs()
  __setDbOpenerForTests(async () => db)
  await getDb()
  setActivePinia(createPinia())
  routes = new Map()
  calls = []
  route('GET', '/v1/chat/contacts/aliases', () => ({ aliases: [] }))
  route('POST', '/v1/chat/users/presence', () => ({ data: [] }))
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET'
    const path = new URL(url).pathname.replace(/^\/api/, '')
    calls.push(`${method} ${path}`)
    const handler = routes.get(`${method} ${path}`)
    if (!handler) return new Response(JSON.stringify({ code: 'not_found', message: 'нет' }), { status: 404 })
    try {
      const body = await handler(init.body ? JSON.parse(String(init.body)) : undefined)
      return new Response(body === undefined ? null : JSON.stringify(body), {
        status: body === undefined ? 204 : 200,
      })
    } catch (e) {
      return new Response(JSON.stringify({ code: 'failed', message: (e as Error).message }), { status: 500 })
    }
  })
})

afterEach(async () => {
  await runSessionResets()
  vi.unstubAllGlobals()
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

describe('contacts', () => {
  it('sorts online first, then the most recently seen, then by name in Russian order', async () => {
    const now = Date.now()
    route('GET', '/v1/users/contacts/book', () => ({
      data: [
        entry('ya', 'mutual', { first_name: 'Яна' }),
        entry('seen-old', 'mutual', { first_name: 'Борис' }),
        entry('ann', 'mutual', { first_name: 'анна' }),
        entry('online', 'mutual', { first_name: 'Юрий' }),
        entry('seen-new', 'added', { first_name: 'Вера' }),
        entry('ed', 'incoming_added', { first_name: 'Эдуард' }),
        entry('req', 'request_incoming', { first_name: 'Заявка' }),
        entry('out', 'request_outgoing', { first_name: 'Моя заявка' }),
      ],
    }))
    route('POST', '/v1/chat/users/presence', () => ({
      data: [
        { user_id: 'online', is_online: true, last_seen_at: null },
        { user_id: 'seen-old', is_online: false, last_seen_at: new Date(now - 86_400_000).toISOString() },
        { user_id: 'seen-new', is_online: false, last_seen_at: new Date(now - 60_000).toISOString() },
      ],
    }))
    const c = useContacts()
    await c.loadContacts()
    expect(c.error.value).toBeNull()
    expect(c.friends.value.map((e) => e.user.id)).toEqual(['online', 'seen-old', 'ann', 'ya'])
    expect(c.contacts.value.map((e) => e.user.id)).toEqual([
      'online',
      'seen-new',
      'seen-old',
      'ann',
      'ed',
      'ya',
    ])
    expect(c.incomingRequestsCount.value).toBe(1)
    expect(c.allContacts.value.map((e) => e.user.id)).toHaveLength(8) // the service's order, everyone
  })

  it('takes the names of the book, the search and the requests without bidirectional controls', async () => {
    const hostile = {
      first_name: '\u202Ekcin',
      last_name: 'ecila\u2067',
      nickname: '\u202Bn',
      phone: '+7\u202E1',
    }
    route('GET', '/v1/users/contacts/book', () => ({ data: [entry('u1', 'mutual', hostile)] }))
    route('GET', '/v1/users/contacts/search', () => ({ data: [{ id: 'u2', ...hostile }] }))
    route('GET', '/v1/users/contacts/requests/incoming', () => ({
      data: [{ request: { id: 1 }, user: { id: 'u3', ...hostile } }],
    }))
    const c = useContacts()
    await c.loadContacts()
    const [found] = await searchUsers('a')
    const [request] = await fetchIncomingRequests()
    for (const user of [c.allContacts.value[0].user, found, request.user]) {
      expect([user.first_name, user.last_name, user.nickname, user.phone]).toEqual([
        'kcin',
        'ecila',
        'n',
        '+71',
      ])
    }
    expect(contactDisplayName(c.allContacts.value[0].user)).toBe('kcin ecila')
  })

  it('shows the cached book at once (named through the users store), then the service book with aliases', async () => {
    await db.execute(
      "INSERT INTO contacts (user_id, relationship, local_alias, request_id) VALUES ('u-bob', 'mutual', NULL, NULL), ('u-cat', 'request_incoming', 'Котя', 7)",
    )
    useUserStore().ingestDisplay('u-bob', 'Боб из кэша')
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    route('GET', '/v1/users/contacts/book', async () => {
      await gate
      return {
        data: [
          entry('u-bob', 'mutual', { first_name: 'Боб', avatar_media_id: 'm-bob' }),
          entry('u-dan', 'added', { nickname: 'dan' }),
        ],
      }
    })
    route('GET', '/v1/chat/contacts/aliases', () => ({
      aliases: [
        { user_id: 'u-dan', alias: '  Даня ' },
        { user_id: 'u-bob', alias: '   ' },
      ],
    }))
    const c = useContacts()
    const load = c.loadContacts()
    expect(c.loadContacts()).toBe(load) // single flight
    await vi.waitFor(() => expect(c.allContacts.value).toHaveLength(2))
    expect(c.loading.value).toBe(true)
    expect(c.allContacts.value.map((e) => contactDisplayName(e.user))).toEqual(['Боб из кэша', 'Котя'])
    expect(c.allContacts.value[1]).toMatchObject({ relationship: 'request_incoming', contact_request_id: 7 })
    expect(calls).toContain('POST /v1/chat/users/presence')

    release()
    await load
    expect(c.loading.value).toBe(false)
    expect(c.allContacts.value.map((e) => [e.user.id, e.user.localAlias])).toEqual([
      ['u-bob', undefined],
      ['u-dan', 'Даня'],
    ])
    expect(useUserStore().avatarMediaId('u-bob')).toBe('m-bob')
    expect(
      await db.select('SELECT user_id, relationship, local_alias, request_id FROM contacts ORDER BY user_id'),
    ).toEqual([
      { user_id: 'u-bob', relationship: 'mutual', local_alias: null, request_id: null },
      { user_id: 'u-dan', relationship: 'added', local_alias: 'Даня', request_id: null },
    ])

    // the cache is read once per page life
    calls.length = 0
    await db.execute('DELETE FROM contacts')
    await c.refreshContacts()
    expect(c.allContacts.value).toHaveLength(2)
  })

  it.each([
    ['the book', 'GET /v1/users/contacts/book'],
    ['the presence request', 'POST /v1/chat/users/presence'],
  ])('a failure of %s fails the load and keeps the list; failing aliases do not', async (_name, failing) => {
    route('GET', '/v1/users/contacts/book', () => ({ data: [entry('u1', 'mutual')] }))
    const c = useContacts()
    await c.loadContacts()
    expect(c.allContacts.value).toHaveLength(1)

    route('GET', '/v1/chat/contacts/aliases', () => {
      throw new Error('aliases down')
    })
    await c.refreshContacts()
    expect(c.error.value).toBeNull()

    route('GET', '/v1/users/contacts/book', () => ({ data: [entry('u2', 'mutual')] })) // a load that went through would show u2
    const [method, path] = failing.split(' ')
    route(method, path, () => {
      throw new Error('Сервис недоступен')
    })
    await c.refreshContacts()
    expect(c.error.value).toBe('Сервис недоступен')
    expect(c.allContacts.value.map((e) => e.user.id)).toEqual(['u1'])
    expect(c.loading.value).toBe(false)
  })

  it('setAlias saves first; an alias of spaces is deleted and the name shows again; a failure changes nothing', async () => {
    route('GET', '/v1/users/contacts/book', () => ({ data: [entry('u1', 'mutual', { first_name: 'Иван' })] }))
    const saved: unknown[] = []
    route('PUT', '/v1/chat/contacts/aliases/u1', (body) => void saved.push(body))
    route('DELETE', '/v1/chat/contacts/aliases/u1', () => void saved.push('deleted'))
    const c = useContacts()
    await c.loadContacts()

    await c.setAlias('u1', '  Ваня ')
    expect(contactDisplayName(c.friends.value[0].user)).toBe('Ваня')
    await c.setAlias('u1', '   ')
    expect(contactDisplayName(c.friends.value[0].user)).toBe('Иван')
    expect(saved).toEqual([{ alias: 'Ваня' }, 'deleted'])
    expect(
      await db.select('SELECT relationship, local_alias FROM contacts WHERE user_id = ?', ['u1']),
    ).toEqual([{ relationship: 'mutual', local_alias: null }])

    route('PUT', '/v1/chat/contacts/aliases/u1', () => {
      throw new Error('Не сохранено')
    })
    await expect(c.setAlias('u1', 'Другое')).rejects.toThrow('Не сохранено')
    expect(c.friends.value[0].user.localAlias).toBeUndefined()

    // a user outside the book is kept as "none"
    route('PUT', '/v1/chat/contacts/aliases/u%2F2', () => undefined)
    await c.setAlias('u/2', 'Чужой')
    expect(
      await db.select('SELECT relationship, local_alias FROM contacts WHERE user_id = ?', ['u/2']),
    ).toEqual([{ relationship: 'none', local_alias: 'Чужой' }])
  })

  it('sign-out empties the list, and the next load reads the cache again', async () => {
    route('GET', '/v1/users/contacts/book', () => ({ data: [entry('u1', 'mutual')] }))
    const c = useContacts()
    await c.loadContacts()
    await runSessionResets()
    expect(c.allContacts.value).toEqual([])
    await db.execute('DELETE FROM contacts') // the sign-out's table wipe
    await db.execute("INSERT INTO contacts (user_id, relationship) VALUES ('cached', 'mutual')")
    let release!: () => void
    route('GET', '/v1/users/contacts/book', () => new Promise((r) => (release = () => r({ data: [] }))))
    const load = c.loadContacts()
    await vi.waitFor(() => expect(c.allContacts.value.map((e) => e.user.id)).toEqual(['cached']))
    await vi.waitFor(() => expect(release).toBeTypeOf('function'))
    release()
    await load
  })
})

describe('user display', () => {
  const u = (fields: Partial<ContactUser>): ContactUser => ({ id: 'u1', ...fields })

  it.each([
    [{}, 'Пользователь', 'Пользователь', ''],
    [{ localAlias: '  Друг ', first_name: 'Анна' }, 'Друг', 'Друг', 'Анна'],
    [{ first_name: ' Анна ', last_name: ' Ли ' }, 'Анна Ли', 'Анна Ли', 'Анна Ли'],
    [{ nickname: ' ann ' }, 'ann', 'ann', '@ann'],
    [{ phone: ' +7 999 ' }, '+7 999', '+7 999', ''],
  ])('%j: base %j, shown %j, in lists %j', (fields, base, shown, list) => {
    expect(contactBaseName(u(fields))).toBe(base)
    expect(contactDisplayName(u(fields))).toBe(shown)
    expect(contactListName(u(fields))).toBe(list)
  })

  it('the users store names a contact unless an alias is set', () => {
    const users = useUserStore()
    users.ingestUserFields('u1', { displayName: 'Анна Сервисная', nickname: 'anna_s' })
    expect(contactDisplayName(u({ first_name: 'Анна' }))).toBe('Анна Сервисная')
    expect(contactDisplayName(u({ localAlias: 'Аня' }))).toBe('Аня')
    expect(contactListName(u({}))).toBe('Анна Сервисная')
    expect(contactInitials(u({}))).toBe('АС')
    expect(contactNickname(u({}))).toBe('anna_s')
    expect(contactNickname(u({ nickname: ' own ' }))).toBe('own')
    expect(contactNickname({ id: 'nobody' })).toBeNull()
    expect([
      nicknameHandle(u({ nickname: ' ann ' })),
      nicknameHandle(' bob '),
      nicknameHandle(u({})),
    ]).toEqual(['@ann', '@bob', null])
  })

  it.each([
    ['none', 'Добавить в друзья', true, false],
    ['request_incoming', 'Принять', true, false],
    ['request_outgoing', 'Заявка отправлена', false, true],
    ['mutual', 'В друзьях', false, true],
    ['added', 'В друзьях', false, true],
    ['incoming_added', 'Добавить в ответ', true, false],
    ['blocked', null, false, false],
  ])('%s → %j, can send %s, friend or pending %s', (rel, label, canSend, friendOrPending) => {
    expect(relationshipActionLabel(rel)).toBe(label)
    expect(canSendFriendRequest(rel)).toBe(canSend)
    expect(isFriendOrPending(rel)).toBe(friendOrPending)
  })
})
