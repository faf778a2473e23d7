import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { __setDbOpenerForTests } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { runSessionResets } from '../session/sessionReset'
import { avatarColorClass, initialsOf } from './avatarLook'
import { HIDDEN_USER_NAME, PROFILE_TTL_MS, useUserStore } from './userStore'

type Rec = Record<string, unknown>
let db: SqlJsHandle
let requests: string[][]
let answer: (ids: string[]) => Rec[] | Promise<Rec[]>

const rec = (id: string, fields: Rec = {}): Rec => ({ id, first_name: id.toUpperCase(), ...fields })

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

async function rows(): Promise<Array<{ user_id: string; first_name: string | null }>> {
  return db.select('SELECT user_id, first_name FROM user_profiles ORDER BY user_id')
}

beforeEach(async () => {
  installFakeBridge()
  db = await openSqlJs()
  __setDbOpenerForTests(async () => db)
  setActivePinia(createPinia())
  localStorage.setItem('auth_user_id', 'me')
  requests = []
  answer = (ids) => ids.map((id) => rec(id))
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    expect(url).toMatch(/\/v1\/chat\/users\/profiles$/)
    const ids = (JSON.parse(String(init.body)) as { user_ids: string[] }).user_ids
    requests.push(ids)
    try {
      return new Response(JSON.stringify({ data: await answer(ids) }), { status: 200 })
    } catch {
      return new Response(JSON.stringify({ code: 'down', message: 'нет' }), { status: 503 })
    }
  })
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  __setDbOpenerForTests(null)
  removeFakeBridge()
  localStorage.clear()
})

describe('users store', () => {
  it('fetches 120 unknown ids as 50, 50 and 20, each batch after the previous answer, never the own id', async () => {
    const store = useUserStore()
    const answers = [deferred<Rec[]>(), deferred<Rec[]>(), deferred<Rec[]>()]
    answer = () => answers[requests.length - 1].promise
    const ids = Array.from({ length: 120 }, (_, i) => `u${i}`)
    await store.ensureProfiles(['me', ...ids, 'u0', ''])

    await vi.waitFor(() => expect(requests).toHaveLength(1))
    await new Promise((r) => setTimeout(r, 120)) // two flush periods: still only the first batch
    expect(requests).toHaveLength(1)
    answers[0].resolve(requests[0].map((id) => rec(id)))
    await vi.waitFor(() => expect(requests).toHaveLength(2))
    answers[1].resolve(requests[1].map((id) => rec(id)))
    await vi.waitFor(() => expect(requests).toHaveLength(3))
    answers[2].resolve(requests[2].map((id) => rec(id)))
    await vi.waitFor(() => expect(store.inflight.size).toBe(0))

    expect(requests.map((r) => r.length)).toEqual([50, 50, 20])
    expect(requests.flat()).toEqual(ids)
    expect(store.displayName('u119')).toBe('U119')
    expect(await rows()).toHaveLength(120)
  })

  it('an id the service does not return gets an empty profile and is not asked again for 5 minutes', async () => {
    const store = useUserStore()
    answer = () => [rec('known')]
    await store.ensureProfiles(['known', 'ghost'])
    await vi.waitFor(() => expect(store.profileRecord('ghost')).toBeDefined())
    expect(store.profileRecord('ghost')).toMatchObject({ firstName: null, profileCompleted: false })
    expect(store.avatarMediaId('ghost')).toBeNull()
    expect(store.displayName('ghost', 'Гость')).toBe('Гость')
    expect(store.displayName('ghost')).toBe('ghost')

    await store.ensureProfiles(['known', 'ghost'])
    await new Promise((r) => setTimeout(r, 80))
    expect(requests).toEqual([['known', 'ghost']])

    // after the lifetime both are stale and fetched again together
    vi.useFakeTimers({ now: Date.now() + PROFILE_TTL_MS, toFake: ['Date'] })
    await store.ensureProfiles(['known', 'ghost'])
    await vi.waitFor(() => expect(requests).toHaveLength(2))
    expect(requests[1]).toEqual(['known', 'ghost'])
  })

  it('a failed batch keeps known profiles fresh and leaves unknown ones askable at once', async () => {
    const store = useUserStore()
    store.ingestDisplay('old', 'Старый')
    vi.useFakeTimers({ now: Date.now() + PROFILE_TTL_MS, toFake: ['Date'] })
    answer = () => {
      throw new Error('down')
    }
    await store.ensureProfiles(['old', 'new'])
    await vi.waitFor(() => expect(requests).toHaveLength(1))
    await vi.waitFor(() => expect(store.inflight.size).toBe(0))
    expect(store.displayName('old')).toBe('Старый')
    expect(store.profileRecord('new')).toBeUndefined()

    answer = (ids) => ids.map((id) => rec(id))
    await store.ensureProfiles(['old', 'new'])
    await vi.waitFor(() => expect(requests).toHaveLength(2))
    expect(requests[1]).toEqual(['new'])
  })

  it('names a profile by override, hidden mark, full name, nickname, phone, then the fallback', async () => {
    const store = useUserStore()
    answer = () => [
      rec('over', { name: '  Выбранное  ', hidden: true }),
      rec('hid', { first_name: 'Иван', hidden: true, name: '   ' }),
      rec('full', { first_name: ' Анна ', last_name: 'Ли' }),
      rec('last', { first_name: '  ', last_name: 'Ким' }),
      rec('nick', { first_name: null, nickname: ' ник ' }),
      rec('tel', { first_name: null, nickname: '', phone: '+7 999' }),
      rec('none', { first_name: null }),
    ]
    const ids = ['over', 'hid', 'full', 'last', 'nick', 'tel', 'none']
    await store.ensureProfiles(ids)
    await vi.waitFor(() => expect(store.profileRecord('none')).toBeDefined())
    expect(ids.map((id) => store.displayName(id, 'запасное'))).toEqual([
      'Выбранное',
      HIDDEN_USER_NAME,
      'Анна Ли',
      'Ким',
      'ник',
      '+7 999',
      'запасное',
    ])
    expect(store.isHidden('hid')).toBe(true)
    expect(store.displayName('stranger', 'запасное')).toBe('запасное')
  })

  it('an ingestion without name or avatar keeps both and counts as a fresh fetch', async () => {
    const store = useUserStore()
    store.ingestUserFields('u1', { displayName: 'Боб', avatarMediaId: 'm1', nickname: 'bob' })
    const first = store.profileRecord('u1')!.fetchedAt
    vi.useFakeTimers({ now: first + PROFILE_TTL_MS - 1, toFake: ['Date'] })
    store.ingestDisplay('u1', undefined, undefined)
    expect(store.profileRecord('u1')).toMatchObject({
      displayNameOverride: 'Боб',
      avatarMediaId: 'm1',
      nickname: 'bob',
    })
    expect(store.profileRecord('u1')!.fetchedAt).toBeGreaterThan(first)
    store.ingestUserFields('u1', { avatarMediaId: null })
    expect(store.avatarMediaId('u1')).toBeNull()
    await store.ensureProfiles(['u1'])
    await new Promise((r) => setTimeout(r, 80))
    expect(requests).toEqual([])
    await vi.waitFor(async () => expect(await rows()).toEqual([{ user_id: 'u1', first_name: null }]))
  })

  it('reads the cached profiles once; stale rows are fetched again, fresh ones are not', async () => {
    const recent = new Date(Date.now() - 1000).toISOString()
    const stale = new Date(Date.now() - PROFILE_TTL_MS - 1000).toISOString()
    const { getDb } = await import('../db/db')
    await getDb() // runs the migrations on the test database
    await db.execute(
      "INSERT INTO user_profiles (user_id, first_name, updated_at) VALUES ('fresh', 'Свежий', ?), ('stale', 'Старый', ?), ('bad', 'Плохой', 'never')",
      [recent, stale],
    )
    const store = useUserStore()
    await store.ensureProfiles(['fresh', 'stale', 'bad'])
    expect(store.displayName('fresh')).toBe('Свежий')
    expect(store.displayName('stale')).toBe('Старый') // shown until the new answer
    await vi.waitFor(() => expect(requests).toEqual([['stale', 'bad']]))
  })

  it('clear (also as the sign-out reset) forgets everyone, empties the table and drops a batch in flight', async () => {
    const store = useUserStore()
    store.ingestDisplay('u1', 'Один', 'm1')
    const late = deferred<Rec[]>()
    answer = () => late.promise
    await store.ensureProfiles(['u2'])
    await vi.waitFor(() => expect(requests).toHaveLength(1))

    await runSessionResets()
    late.resolve([rec('u2', { avatar_media_id: 'm2' })])
    await new Promise((r) => setTimeout(r, 20))
    expect(store.avatarMediaId('u1')).toBeUndefined()
    expect(store.avatarMediaId('u2')).toBeUndefined()
    expect(store.avatarMediaIdByUser.size).toBe(0)
    expect(await rows()).toEqual([])

    // a view still mounted while signed out asks for nobody
    localStorage.removeItem('auth_user_id')
    await store.ensureProfiles(['u3'])
    await new Promise((r) => setTimeout(r, 80))
    expect(requests).toHaveLength(1)
    expect(store.inflight.size).toBe(0)
    localStorage.setItem('auth_user_id', 'me')

    // the next user gets fresh answers
    answer = (ids) => ids.map((id) => rec(id))
    await store.ensureProfiles(['u2'])
    await vi.waitFor(() => expect(store.displayName('u2')).toBe('U2'))
  })

  it('keeps names without bidirectional controls, from the service, the cache and other modules', async () => {
    const { getDb } = await import('../db/db')
    await getDb()
    await db.execute("INSERT INTO user_profiles (user_id, first_name, updated_at) VALUES ('cached', ?, ?)", [
      '\u202Eboc',
      new Date().toISOString(),
    ])
    answer = () => [
      rec('served', { first_name: '\u202Ekcin-ecila', last_name: '\u2067x\u2069', nickname: 'n\u202D' }),
      rec('named', { name: '\u202Bguest\u202C' }),
    ]
    const store = useUserStore()
    await store.ensureProfiles(['cached', 'served', 'named'])
    store.ingestUserFields('learnt', { nickname: '\u2066nick', displayName: '\u202Etseug' })
    await vi.waitFor(() => expect(store.profileRecord('named')).toBeDefined())
    expect(['cached', 'served', 'named', 'learnt'].map((id) => store.displayName(id))).toEqual([
      'boc',
      'kcin-ecila x',
      'guest',
      'tseug',
    ])
    expect(store.profileRecord('served')!.nickname).toBe('n')
    expect(store.profileRecord('learnt')!.nickname).toBe('nick')
  })

  it('invalidate forgets a profile and fetches it again', async () => {
    const store = useUserStore()
    store.ingestDisplay('u1', 'Старое имя')
    answer = () => [rec('u1', { name: 'Новое имя' })]
    store.invalidate('u1')
    expect(store.profileRecord('u1')).toBeUndefined()
    await vi.waitFor(() => expect(store.displayName('u1')).toBe('Новое имя'))
    expect(requests).toEqual([['u1']])
  })
})

describe('avatar look', () => {
  it.each([
    [7, 'bg-violet-500 dark:bg-violet-600'],
    ['7', 'bg-indigo-500 dark:bg-indigo-600'], // code 55, 55 mod 7 = 6
    [1, 'bg-blue-500 dark:bg-blue-600'],
    ['Ж', 'bg-amber-500 dark:bg-amber-600'], // 1046 mod 7 = 3
    ['ba', 'bg-indigo-500 dark:bg-indigo-600'], // 98 + 97 = 195, mod 7 = 6
    [-3, 'bg-violet-500 dark:bg-violet-600'],
    ['', 'bg-violet-500 dark:bg-violet-600'],
  ])('avatarColorClass(%j)', (value, expected) => {
    expect(avatarColorClass(value)).toBe(expected)
  })

  it.each([
    ['  анна   мария  ли ', 'АМ'],
    ['ё', 'Ё'],
    ['   ', '?'],
    ['', '?'],
    ['bob', 'B'],
  ])('initialsOf(%j) = %j', (text, expected) => {
    expect(initialsOf(text)).toBe(expected)
  })
})
