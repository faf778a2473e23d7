import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ChatApiError } from './chatClient'
import {
  deleteConversationApi,
  fetchChatUserProfiles,
  fetchConversationAdminPermissions,
} from './conversations'
import { fetchCallHistory } from './callHistory'
import {
  deleteChannelOverride,
  enterAsGuest,
  fetchChannelGuestInvites,
  fetchChannels,
  fetchCommunities,
  fetchCommunity,
  fetchGuestInviteInfo,
  fetchMembers,
  fetchPopularCommunities,
  fetchRoles,
  revokeGuestInvite,
  searchCommunities,
} from './communityApi'

import { installSessionOwner } from '../session/sessionReset'

const clearAuth = vi.fn(async () => {})
installSessionOwner({ onAuthFailure: clearAuth, router: {} as never })

let calls: Array<{ url: string; method: string; body: unknown }>
function answer(fn: (url: string) => Response | Promise<Response>) {
  calls = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    calls.push({ url, method: init.method ?? 'GET', body: init.body })
    return fn(url)
  })
}
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status })

beforeEach(() => {
  localStorage.clear()
  clearAuth.mockClear()
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('chat client', () => {
  it('a conversation DELETE carries its JSON body; {} permissions read as 0; no ids send nothing', async () => {
    answer(() => json(200, {}))
    await deleteConversationApi(5)
    expect(calls[0]).toMatchObject({ method: 'DELETE', body: '{"scope":"for_me"}' })
    expect(await fetchConversationAdminPermissions(5)).toBe(0)
    calls.length = 0
    expect(await fetchChatUserProfiles([])).toEqual([])
    expect(calls).toEqual([])
  })

  it.each([
    ['code only in "error"', json(409, { error: 'exists' }), 'exists', 'Conflict'],
    ['neither code nor error', json(409, { message: 'Уже есть' }), 'unknown_error', 'Уже есть'],
    [
      'an HTML body',
      new Response('<html>502</html>', { status: 502, statusText: 'Bad Gateway' }),
      'unknown_error',
      'Bad Gateway',
    ],
  ])('an answer with %s', async (_name, res, code, message) => {
    if (res.status === 409) Object.defineProperty(res, 'statusText', { value: 'Conflict' })
    answer(() => res)
    const err = await fetchConversationAdminPermissions(1).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ChatApiError)
    expect(err).toMatchObject({ status: res.status, code, message })
  })

  it('asks for one peer’s call history by offset, and reads a malformed answer as empty', async () => {
    answer(() => json(200, { data: [{ call_id: 1, status: 'missed' }, 'junk', null], total: 7 }))
    const page = await fetchCallHistory('user&x=1', 50, 100)
    expect(new URL(calls[0].url).search).toBe('?peer_user_id=user%26x%3D1&limit=50&offset=100')
    expect(page).toEqual({ data: [{ call_id: 1, status: 'missed' }], total: 7 })
    answer(() => json(200, { data: 'nope' }))
    expect(await fetchCallHistory('user-bob')).toEqual({ data: [], total: 0 })
    expect(new URL(calls[0].url).search).toBe('?peer_user_id=user-bob&limit=50&offset=0')
  })

  it('a 401 whose refresh times out keeps the tokens and throws the 401', async () => {
    vi.useFakeTimers()
    localStorage.setItem('auth_token', 'old')
    localStorage.setItem('auth_refresh_token', 'r')
    vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) =>
      url.endsWith('/v1/auth/refresh')
        ? new Promise((_r, reject) =>
            init.signal?.addEventListener('abort', () => reject(new DOMException('', 'AbortError'))),
          )
        : Promise.resolve(json(401, { code: 'unauthorized', message: 'expired' })),
    )
    const pending = fetchConversationAdminPermissions(1).catch((e: unknown) => e)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(await pending).toMatchObject({ name: 'ChatApiError', status: 401 })
    expect(localStorage.getItem('auth_token')).toBe('old')
    expect(clearAuth).not.toHaveBeenCalled()
  })
})

describe('community client', () => {
  // Each row: a read, where the answer holds its record (a list or one under "data", or the answer
  // itself), the fields that are names. A name comes
  // without bidirectional controls, a name that is no text reads as empty, and the rest stays.
  const HOSTILE = '<b>abc\u202Edef\u2067</b>'
  const CLEAN = '<b>abcdef</b>'
  const reads: Array<[string, () => Promise<unknown>, 'list' | 'one' | 'bare', string[]]> = [
    ['communities', () => fetchCommunities(), 'list', ['name']],
    ['a community', () => fetchCommunity('c1'), 'one', ['name']],
    ['found communities', () => searchCommunities('x'), 'list', ['name']],
    ['popular communities', () => fetchPopularCommunities(), 'list', ['name']],
    ['roles', () => fetchRoles('c1'), 'list', ['name']],
    ['members', () => fetchMembers('c1'), 'list', ['nickname']],
    ['guest links', () => fetchChannelGuestInvites('c1', 'ch1'), 'list', ['channel_name', 'role_name']],
    [
      'a guest link seen by a visitor',
      () => fetchGuestInviteInfo('x'),
      'bare',
      ['community_name', 'channel_name'],
    ],
  ]
  it.each(reads)('%s come with their names as names', async (_what, read, shape, keys) => {
    const record = (value: unknown) => ({
      id: 'r1',
      user_id: 'u1',
      description: 'abc\u202Edef',
      ...Object.fromEntries(keys.map((k) => [k, value])),
    })
    const wrap = (r: unknown) => (shape === 'list' ? { data: [r] } : shape === 'one' ? { data: r } : r)
    for (const [value, shown] of [
      [HOSTILE, CLEAN],
      [{ toString: 1 }, ''],
      [42, ''],
      [null, null],
    ] as const) {
      answer(() => json(200, wrap(record(value))))
      const got = await read()
      const r = (Array.isArray(got) ? got[0] : got) as Record<string, unknown>
      for (const k of keys) expect(r[k], `${k} = ${JSON.stringify(value)}`).toBe(shown)
      expect(r.description).toBe('abc\u202Edef')
    }
  })

  it('channel and category names come as names; a list of 20,000 clean records is passed on uncopied', async () => {
    answer(() =>
      json(200, {
        data: { channels: [{ id: 'c', name: '\u202Eлаьноб' }], categories: [{ id: 'k', name: 'x\u2066' }] },
      }),
    )
    const { channels, categories } = await fetchChannels('c1')
    expect([channels[0].name, categories[0].name]).toEqual(['лаьноб', 'x'])
    const many = Array.from({ length: 20_000 }, (_, i) => ({ user_id: `u${i}`, nickname: `n${i}` }))
    answer(() => json(200, { data: many }))
    const members = await fetchMembers('c1')
    expect(members).toHaveLength(20_000)
    expect(members[19_999]).toEqual({ user_id: 'u19999', nickname: 'n19999' })
  })

  it('fetchCommunity of {} is "Сообщество не найдено"; {data: {}} channels are two empty lists', async () => {
    answer(() => json(200, {}))
    await expect(fetchCommunity('c1')).rejects.toMatchObject({
      status: 404,
      code: 'not_found',
      message: 'Сообщество не найдено',
    })
    answer(() => json(200, { data: {} }))
    expect(await fetchChannels('c1')).toEqual({ channels: [], categories: [] })
  })

  it('an override is removed by role or by member, never both', async () => {
    answer(() => new Response(null, { status: 204 }))
    await deleteChannelOverride('ch 1', { role_id: 'r1' })
    await deleteChannelOverride('ch 1', { user_id: 'u1' })
    expect(calls.map((c) => new URL(c.url).pathname + new URL(c.url).search)).toEqual([
      '/v1/channels/ch%201/permissions?role_id=r1',
      '/v1/channels/ch%201/permissions?user_id=u1',
    ])
  })

  it('an invite code goes into the path encoded: it names the invite and nothing else', async () => {
    answer(() => json(200, {}))
    await fetchGuestInviteInfo('a/../b?x#y')
    await enterAsGuest('a/../b?x#y', 'Гость')
    await revokeGuestInvite('c 1', 'ch/2', 'i?3')
    expect(calls.map((c) => new URL(c.url).pathname + new URL(c.url).search + new URL(c.url).hash)).toEqual([
      '/v1/guest/invites/a%2F..%2Fb%3Fx%23y',
      '/v1/guest/invites/a%2F..%2Fb%3Fx%23y/enter',
      '/v1/communities/c%201/channels/ch%2F2/guest-invites/i%3F3',
    ])
  })

  it('a new page load makes a new device id, also without crypto.randomUUID', async () => {
    vi.resetModules()
    const a = (await import('./communityApi')).getDeviceId()
    vi.resetModules()
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) })
    const b = (await import('./communityApi')).getDeviceId()
    expect(b).not.toBe(a)
    expect(b).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })
})
