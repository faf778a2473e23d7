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
  fetchChannels,
  fetchCommunity,
  fetchGuestInviteInfo,
  revokeGuestInvite,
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
