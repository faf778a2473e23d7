import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { decodeJwtExpiry, ensureFreshToken, isAuthPath, refreshAccessToken } from './authRefresh'
import { fetchWithAuth, readErrorBody, readJsonBody } from './fetchWithAuth'
import { formatDuration, formatRemaining, isGuestClockRunning, startGuestClock } from './guestSession'
import {
  getAccessToken,
  getRefreshToken,
  getUserId,
  readGuestSession,
  setAccessToken,
  setRefreshToken,
} from './tokens'

import { installSessionOwner } from './sessionReset'

const clearAuthSpy = vi.fn(async () => {})
installSessionOwner({ onAuthFailure: clearAuthSpy, router: {} as never })

function jwt(expSeconds: number): string {
  const b64 = (o: object) =>
    btoa(JSON.stringify(o)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
  return `${b64({ alg: 'HS256' })}.${b64({ exp: expSeconds, sub: 'u' })}.sig`
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })

/** A fake service: /v1/auth/refresh answers `refreshAnswer`, other paths 401 until the token is "fresh". */
function fakeService(refreshAnswer: () => Response | Promise<Response>) {
  const log: Array<{ path: string; auth: string | null }> = []
  const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname
    const auth = new Headers(init.headers).get('Authorization')
    log.push({ path, auth })
    if (path === '/v1/auth/refresh') return refreshAnswer()
    return auth === 'Bearer fresh'
      ? json(200, { ok: true })
      : json(401, { code: 'unauthorized', message: 'no' })
  })
  vi.stubGlobal('fetch', fetchMock)
  return { log, fetchMock }
}

beforeEach(() => {
  localStorage.clear()
  clearAuthSpy.mockClear()
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('refresh and fetchWithAuth', () => {
  it('many concurrent 401s share one refresh, then each request is repeated once with the new token', async () => {
    setAccessToken('stale')
    setRefreshToken('r1')
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const { log } = fakeService(async () => {
      await gate
      return json(200, { access_token: 'fresh', refresh_token: 'r2' })
    })
    const all = Promise.all(Array.from({ length: 10 }, (_, i) => fetchWithAuth(`http://svc/v1/things/${i}`)))
    await vi.waitFor(() => expect(log.filter((l) => l.path.startsWith('/v1/things')).length).toBe(10))
    release()
    const answers = await all
    expect(answers.every((r) => r.status === 200)).toBe(true)
    expect(log.filter((l) => l.path === '/v1/auth/refresh')).toHaveLength(1)
    expect(log.filter((l) => l.auth === 'Bearer fresh')).toHaveLength(10)
    expect(getRefreshToken()).toBe('r2')
    expect(clearAuthSpy).not.toHaveBeenCalled()
  })

  it('an auth path answered 401 is returned without a refresh', async () => {
    setAccessToken('stale')
    setRefreshToken('r1')
    const { log } = fakeService(() => json(200, { access_token: 'fresh', refresh_token: 'r2' }))
    const res = await fetchWithAuth('http://svc/v1/auth/login', { method: 'POST', body: '{}' })
    expect(res.status).toBe(401)
    expect(log.map((l) => l.path)).toEqual(['/v1/auth/login'])
  })

  it('a retried request that answers 401 again is returned as it is, with no second refresh', async () => {
    setAccessToken('stale')
    setRefreshToken('r1')
    const { log } = fakeService(() => json(200, { access_token: 'still-bad', refresh_token: 'r2' }))
    const res = await fetchWithAuth('http://svc/v1/x')
    expect(res.status).toBe(401)
    expect(log.map((l) => l.path)).toEqual(['/v1/x', '/v1/auth/refresh', '/v1/x'])
  })

  it.each([
    ['500 keeps the session', () => json(500, {}), 'network_error', false],
    ['400 signs out', () => json(400, { code: 'invalid_token' }), 'auth_failed', true],
    [
      '200 without a refresh token is refused',
      () => json(200, { access_token: 'fresh' }),
      'auth_failed',
      true,
    ],
    ['malformed JSON', () => new Response('<html>', { status: 200 }), 'network_error', false],
  ])('refresh answered %s', async (_name, answer, status, signsOut) => {
    setAccessToken('stale')
    setRefreshToken('r1')
    fakeService(answer)
    const res = await fetchWithAuth('http://svc/v1/x')
    expect(res.status).toBe(401)
    expect((await refreshAccessToken()).status).toBe(status)
    expect(clearAuthSpy).toHaveBeenCalledTimes(signsOut ? 1 : 0)
    expect(getAccessToken()).toBe('stale') // tokens untouched on any failure
    expect(getRefreshToken()).toBe('r1')
  })

  it('no stored refresh token: "no_refresh" without a request', async () => {
    const { fetchMock } = fakeService(() => json(200, {}))
    expect(await refreshAccessToken()).toEqual({ status: 'no_refresh' })
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('a refresh that hangs is aborted after 30 s as a network error', async () => {
    vi.useFakeTimers()
    setRefreshToken('r1')
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          ),
      ),
    )
    const pending = refreshAccessToken()
    await vi.advanceTimersByTimeAsync(29_999)
    let settled = false
    void pending.then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await pending).status).toBe('network_error')
  })

  it('sets the bearer token over the caller’s and a JSON content type for bodies', async () => {
    setAccessToken('fresh')
    const { fetchMock } = fakeService(() => json(200, {}))
    await fetchWithAuth('http://svc/v1/x', {
      method: 'POST',
      body: '{}',
      headers: { Authorization: 'Bearer mine' },
    })
    const headers = new Headers(fetchMock.mock.calls[0][1]?.headers)
    expect(headers.get('Authorization')).toBe('Bearer fresh')
    expect(headers.get('Content-Type')).toBe('application/json')
  })
})

describe('ensureFreshToken and decodeJwtExpiry', () => {
  it.each([
    [119, true],
    [121, false],
  ])('a token expiring in %i s is refreshed: %s', async (ahead, refreshed) => {
    // Only the clock is frozen, on a whole second, so a slow run can't eat the one-second margin.
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_800_000_000_000)
    setAccessToken(jwt(1_800_000_000 + ahead))
    setRefreshToken('r1')
    const { log } = fakeService(() => json(200, { access_token: 'fresh', refresh_token: 'r2' }))
    expect(await ensureFreshToken()).toBe(true)
    expect(log.some((l) => l.path === '/v1/auth/refresh')).toBe(refreshed)
  })

  it('a guest (no refresh token) is never refreshed; a refused refresh signs out', async () => {
    setAccessToken('guest-token')
    expect(await ensureFreshToken()).toBe(true)
    setRefreshToken('r1')
    fakeService(() => json(401, {}))
    expect(await ensureFreshToken()).toBe(false)
    expect(clearAuthSpy).toHaveBeenCalledTimes(1)
  })

  it.each(['not-a-jwt', 'a.%%%.c', `a.${btoa('not json')}.c`, `a.${btoa('{"exp":"soon"}')}.c`, ''])(
    'an unreadable token %j has no expiry',
    (token) => expect(decodeJwtExpiry(token)).toBeNull(),
  )

  it('reads exp as milliseconds from a base64url payload', () => {
    expect(decodeJwtExpiry(jwt(1_700_000_000))).toBe(1_700_000_000_000)
  })
})

describe('body readers', () => {
  it.each([
    [{ code: 'c1', error: 'e1', message: 'm' }, 'c1', 'm'],
    [{ error: 'e1', message: 'm' }, 'e1', 'm'],
    [{ message: '   ' }, 'unknown_error', 'Bad Request'],
    ['<html>oops</html>', 'unknown_error', 'Bad Request'],
  ])('readErrorBody of %j', async (body, code, message) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body)
    const res = new Response(text, { status: 400, statusText: 'Bad Request' })
    expect(await readErrorBody(res)).toEqual({ code, message })
  })

  it('readErrorBody falls back to "Request failed" without a status text', async () => {
    expect(await readErrorBody(new Response('', { status: 500 }))).toEqual({
      code: 'unknown_error',
      message: 'Request failed',
    })
  })

  it('readJsonBody: nothing for 204 and blank bodies, throws on non-JSON', async () => {
    expect(await readJsonBody(new Response(null, { status: 204 }))).toBeUndefined()
    expect(await readJsonBody(new Response('  \n'))).toBeUndefined()
    expect(await readJsonBody(new Response('{"a":1}'))).toEqual({ a: 1 })
    await expect(readJsonBody(new Response('nope'))).rejects.toThrow()
  })
})

describe('tokens and the guest session', () => {
  it('reads "undefined" as no user and malformed guest JSON as no guest session', () => {
    localStorage.setItem('auth_user_id', 'undefined')
    localStorage.setItem('auth_guest_session', '{broken')
    expect(getUserId()).toBeNull()
    expect(readGuestSession()).toBeNull()
    expect(localStorage.getItem('auth_guest_session')).toBe('{broken')
  })

  it('the paths that sign-in needs are auth paths', () => {
    for (const p of [
      '/v1/auth/refresh',
      '/v1/auth/login',
      '/v1/auth/callcheck/init',
      '/v1/auth/desktop/session',
    ])
      expect(isAuthPath(`http://h${p}`)).toBe(true)
    expect(isAuthPath('/v1/users/me')).toBe(false)
  })

  it.each([
    [3_725_000, '1 ч 02 мин'],
    [61_000, '1 мин 01 с'],
    [5_000, '5 секунд'],
    [22_000, '22 секунды'],
    [21_000, '21 секунда'],
    [11_000, '11 секунд'],
  ])('formatRemaining(%i) = %s', (ms, text) => expect(formatRemaining(ms)).toBe(text))

  it.each([
    [3600, '1 час'],
    [5400, '1 час 30 минут'],
    [45, '45 секунд'],
    [7320, '2 часа 2 минуты'],
  ])('formatDuration(%i) = %s', (s, text) => expect(formatDuration(s)).toBe(text))

  it('the guest clock stops only after its last user, and a stop counts once', () => {
    const a = startGuestClock()
    const b = startGuestClock()
    a()
    a()
    expect(isGuestClockRunning()).toBe(true)
    b()
    expect(isGuestClockRunning()).toBe(false)
  })
})
