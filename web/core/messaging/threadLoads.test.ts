import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runSessionResets } from '../session/sessionReset'
import { LOAD_NETWORK_TEXT, loadInitial, loadOlder } from './threadLoads'
import {
  applyMessageCreated,
  applyMessageDeleted,
  getStatus,
  getThread,
  isConversationLoaded,
} from './threadStore'
import { reloadThread } from './threadCatchUp'
import {
  ALICE,
  BOB,
  flush,
  held,
  json,
  msg,
  page,
  rec,
  refuse,
  setUpThreads,
  type Kit,
} from './threadTestKit'

let kit: Kit
const PAGE = 'GET /v1/chat/conversations/1/messages'
const ids = (id = 1) => getThread(id).map((m) => m.id)
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i)

beforeEach(async () => {
  kit = await setUpThreads()
  kit.route('PUT /v1/chat/conversations/1/read', () => json({}))
})

afterEach(async () => {
  await flush() // answers still on their way land in this test's service
  vi.unstubAllGlobals()
})

describe('loadInitial', () => {
  it('shows the cached copy at once with hasMore from the cache, then merges the newest page without replacing what it shows', async () => {
    await kit.cache(...range(1, 60).map((id) => msg(id)))
    const answer = held()
    kit.route(PAGE, () => answer.promise)
    const done = loadInitial(1)
    await flush()
    expect(ids()).toEqual(range(11, 60))
    expect(getStatus(1)).toMatchObject({ loading: false, hasMore: true })
    const shown = getThread(1).find((m) => m.id === 60)

    // the page holds 60 again (edited on the service) and a new 61
    answer.release(json({ data: [rec(61), rec(60, { body: 'other copy' })], meta: { has_more: false } }))
    await done
    expect(ids()).toEqual(range(11, 61))
    expect(getThread(1).find((m) => m.id === 60)).toBe(shown)
    expect(getStatus(1).hasMore).toBe(false)
    expect(isConversationLoaded(1)).toBe(true)
    expect(await kit.cachedIds()).toContain(61)
    expect(kit.count('PUT /v1/chat/conversations/1/read')).toBe(1)
    expect(kit.requests.find((r) => r.key === PAGE)!.url.searchParams.get('limit')).toBe('50')
  })

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), LOAD_NETWORK_TEXT],
    ['a refusal', () => refuse('Нет доступа', 403), 'Нет доступа'],
  ])('an empty cache and %s leave an empty thread with the error', async (_name, answer, text) => {
    kit.route(PAGE, answer as () => Promise<Response>)
    await loadInitial(1)
    expect(getThread(1)).toEqual([])
    expect(getStatus(1)).toMatchObject({ loading: false, error: text })
    expect(isConversationLoaded(1)).toBe(false)
  })

  it('shares one load between callers', async () => {
    kit.route(PAGE, () => page([1, 2]))
    await Promise.all([loadInitial(1), loadInitial(1)])
    expect(kit.count(PAGE)).toBe(1)
  })
})

describe('loadOlder', () => {
  it('merges older cached rows at once, then the service page before the oldest saved message', async () => {
    kit.route(PAGE, () => page(range(51, 100), true))
    await loadInitial(1)
    await kit.cache(...range(45, 50).map((id) => msg(id)))
    const answer = held()
    kit.route(PAGE, () => answer.promise)
    const done = loadOlder(1)
    await flush()
    expect(getStatus(1).loadingOlder).toBe(true)
    expect(ids().slice(0, 6)).toEqual(range(45, 50))
    answer.release(page(range(1, 50), false))
    await done
    expect(ids()).toEqual(range(1, 100))
    expect(kit.requests.at(-1)!.url.searchParams.get('before_id')).toBe('51')
    expect(getStatus(1)).toMatchObject({ loadingOlder: false, hasMore: false })
    await loadOlder(1) // nothing more to load
    expect(kit.count(PAGE)).toBe(2)
  })
})

describe('late answers', () => {
  it('a newest page asked before a clear, a delete or a newer page does not bring back what they changed', async () => {
    kit.route(PAGE, () => page([1, 2, 3], true))
    await loadInitial(1)

    const late = held()
    kit.route(PAGE, () => late.promise)
    const reload = reloadThread(1)
    await flush()
    await applyMessageDeleted(1, 3)
    kit.route(PAGE, () => page([1, 2, 4], false))
    await loadInitial(1)
    expect(ids()).toEqual([1, 2, 4])

    late.release(page([1, 2, 3], true))
    await reload
    expect(ids()).toEqual([1, 2, 4])
    expect(getStatus(1).hasMore).toBe(false)
    expect(await kit.cachedIds()).toEqual([1, 2, 4])

    const beforeClear = held()
    kit.route(PAGE, () => beforeClear.promise)
    const pending = reloadThread(1)
    await flush()
    await applyMessageDeleted(1, 0)
    beforeClear.release(page([1, 2, 4]))
    await pending
    expect(ids()).toEqual([])
    expect(await kit.cachedIds()).toEqual([])
  })

  it('an answer that arrives after sign-out lands nowhere, neither in memory nor in the cache', async () => {
    const answer = held()
    kit.route(PAGE, () => answer.promise)
    const load = loadInitial(1)
    await flush()
    await runSessionResets()
    answer.release(page([1, 2]))
    await load
    expect(getThread(1)).toEqual([])
    expect(getStatus(1)).toMatchObject({ loading: false, hasMore: false })
    expect(isConversationLoaded(1)).toBe(false)
    expect(await kit.cachedIds()).toEqual([])
  })
})

describe('sign-out', () => {
  it('empties threads, flags and the loaded set; the next account gets its own view of the messages', async () => {
    kit.route(PAGE, () => page([1, 2], true))
    await loadInitial(1)
    expect(getThread(1)).toHaveLength(2)
    await runSessionResets()
    expect(getThread(1)).toEqual([])
    expect(getStatus(1).hasMore).toBe(false)
    expect(isConversationLoaded(1)).toBe(false)

    // bob signs in within the same page: his own message is his, not alice's
    localStorage.setItem('auth_user_id', BOB)
    const m = await applyMessageCreated(rec(3, { sender_id: BOB, is_read: true, read_by_others: false }))
    expect(m).toMatchObject({ senderId: BOB, status: 'sent' })
    localStorage.setItem('auth_user_id', ALICE)
    const seenByAlice = await applyMessageCreated(rec(4, { sender_id: BOB, is_read: true }))
    expect(seenByAlice!.status).toBe('read')
  })
})
