import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { formatPhoneMask, isPhoneComplete, normalizeLoginPhone } from './phone'
import { useCallCheckLogin } from './useCallCheckLogin'
import { QR_EXPIRES_AT_ONCE, useQrLogin } from './useQrLogin'

vi.mock('qrcode', () => ({
  default: { toDataURL: async (text: string) => `data:image/png;base64,${btoa(text)}` },
}))

describe('phone mask and normalisation', () => {
  it.each([
    ['89991234567', '+7 (999) 123-45-67', '+79991234567', true],
    ['+7 (999) 123-45-67', '+7 (999) 123-45-67', '+79991234567', true],
    ['375291234567', '+375 (29) 123-45-67', '+375291234567', true],
    ['9991234567', '+7 (999) 123-45-67', '+79991234567', true],
    ['99912345', '+7 (999) 123-45', '+799912345', false],
    // nine national digits: incomplete, and never "+77…"
    ['+7 (999) 123-45-6', '+7 (999) 123-45-6', '+7999123456', false],
    ['7', '+7', '+7', false],
    ['', '', '+7', false],
    ['+7 (999) 123-45-678', '+7 (999) 123-45-67', '+79991234567', true],
  ])('%j shows %j, sends %j, complete: %s', (typed, shown, sent, complete) => {
    expect(formatPhoneMask(typed)).toBe(shown)
    expect(normalizeLoginPhone(shown)).toBe(sent)
    expect(isPhoneComplete(shown)).toBe(complete)
  })

  it('re-masking the shown text is stable (the input handler runs on every keystroke)', () => {
    for (const t of ['8999', '89991234567', '3752912', '77']) {
      const once = formatPhoneMask(t)
      expect(formatPhoneMask(once)).toBe(once)
    }
  })
})

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status })

/** Runs a composable inside a mounted component so that its unmount hook works. */
function withSetup<T>(use: () => T): { result: T; wrapper: VueWrapper } {
  let result!: T
  const wrapper = mount(
    defineComponent({
      setup() {
        result = use()
        return () => h('div')
      },
    }),
  )
  return { result, wrapper }
}

describe('call-check sign-in', () => {
  let statuses: number[]
  let requests: string[]
  const authResponse = { access_token: 'a', refresh_token: 'r', user: { id: 'u1' } }

  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') })
    localStorage.clear()
    statuses = []
    requests = []
    vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname
      requests.push(`${init.method ?? 'GET'} ${path} ${init.body ?? ''}`.trim())
      if (path === '/v1/auth/callcheck/init')
        return json(200, {
          check_id: 'c1',
          call_phone_pretty: '+7 (800) 000-00-00',
          expires_at: '2030-01-01T00:01:00Z',
        })
      if (path.endsWith('/status')) return json(200, { status: statuses.shift() ?? 100 })
      if (path === '/v1/auth/callcheck/verify') return json(200, authResponse)
      return json(404, {})
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  function setup() {
    const onAuthenticated = vi.fn()
    const onError = vi.fn()
    const { result, wrapper } = withSetup(() => useCallCheckLogin({ onAuthenticated, onError }))
    result.setPhone('89991234567')
    return { c: result, wrapper, onAuthenticated, onError }
  }

  it('sends the normalised number, polls every 2.5 s and signs in on 401', async () => {
    const { c, onAuthenticated } = setup()
    await c.start()
    expect(requests[0]).toBe('POST /v1/auth/callcheck/init {"phone":"+79991234567"}')
    expect(c.step.value).toBe('calling')
    expect(c.remaining.value).toBe(60)
    statuses.push(100, 401)
    await vi.advanceTimersByTimeAsync(2500)
    expect(onAuthenticated).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(2500)
    expect(requests.at(-1)).toBe('POST /v1/auth/callcheck/verify {"check_id":"c1"}')
    expect(onAuthenticated).toHaveBeenCalledWith(authResponse)
    const count = requests.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(requests.length).toBe(count) // both timers stopped
  })

  it('a rejected number (202) returns to input with the message and keeps the typed phone', async () => {
    const { c, onError } = setup()
    await c.start()
    statuses.push(202)
    await vi.advanceTimersByTimeAsync(2500)
    expect(c.step.value).toBe('input')
    expect(c.phone.value).toBe('+7 (999) 123-45-67')
    expect(onError.mock.calls[0][0]).toMatchObject({ code: 'callcheck_rejected' })
  })

  it('counts down every second and expires at zero, stopping the polls', async () => {
    const { c } = setup()
    await c.start()
    await vi.advanceTimersByTimeAsync(1000)
    expect(c.remaining.value).toBe(59)
    await vi.advanceTimersByTimeAsync(59_000)
    expect(c.step.value).toBe('expired')
    const count = requests.length
    await vi.advanceTimersByTimeAsync(5000)
    expect(requests.length).toBe(count)
  })

  it('unmounting stops the timers', async () => {
    const { c, wrapper } = setup()
    await c.start()
    wrapper.unmount()
    const count = requests.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(requests.length).toBe(count)
  })

  it('an incomplete number cannot start a check', async () => {
    const { c } = setup()
    c.setPhone('+7 (999) 123-45-6')
    expect(c.canStart.value).toBe(false)
    await c.start()
    expect(requests).toEqual([])
  })
})

describe('QR sign-in', () => {
  let status: Record<string, unknown>
  let sessions: number
  let lifetimeS: number
  let sessionAnswer: () => Response
  // Each answer a new code of `lifetimeS` seconds.
  const freshSession = () => {
    const n = ++sessions
    return json(200, {
      login_token: `L${n}`,
      expires_at: new Date(Date.now() + lifetimeS * 1000).toISOString(),
      qr_payload: `kavro://qr/L${n}`,
    })
  }
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') })
    status = { status: 'pending' }
    sessions = 0
    lifetimeS = 30
    sessionAnswer = freshSession
    vi.stubGlobal('fetch', async (url: string) => {
      const path = new URL(url).pathname
      if (path === '/v1/auth/desktop/session') return sessionAnswer()
      if (path === '/v1/auth/desktop/status') return json(200, status)
      return json(404, {})
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    setVisibility('visible')
  })

  function setVisibility(state: DocumentVisibilityState) {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
    document.dispatchEvent(new Event('visibilitychange'))
  }

  function setup() {
    const cb = { onTokens: vi.fn(), onConfirmed: vi.fn(), onError: vi.fn() }
    const { result } = withSetup(() => useQrLogin(cb))
    return { q: result, cb }
  }

  it('shows the code, then signs in on "confirmed" with the tokens', async () => {
    const { q, cb } = setup()
    expect(q.remaining.value).toBe(180)
    await q.startSession()
    expect(q.step.value).toBe('ready')
    expect(q.image.value).toBe(`data:image/png;base64,${btoa('kavro://qr/L1')}`)
    status = {
      status: 'confirmed',
      access_token: 'a',
      refresh_token: 'r',
      user: { id: 'u1', profile_completed: false },
    }
    await vi.advanceTimersByTimeAsync(2500)
    expect(cb.onTokens.mock.calls[0][0]).toMatchObject({
      token_type: 'bearer',
      access_expires_at: '',
      profile_required: true,
    })
    expect(cb.onConfirmed).toHaveBeenCalled()
    expect(q.step.value).toBe('confirmed')
  })

  it('"claimed" without tokens stops polling and keeps the image', async () => {
    const { q, cb } = setup()
    await q.startSession()
    status = { status: 'claimed' }
    await vi.advanceTimersByTimeAsync(2500)
    expect(q.step.value).toBe('ready')
    expect(cb.onTokens).not.toHaveBeenCalled()
    const fetchSpy = vi.spyOn(globalThis, 'fetch')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fetchSpy.mock.calls.filter((c) => String(c[0]).includes('/desktop/status'))).toHaveLength(0)
  })

  it('a code that expires on the visible page (its countdown, or the service saying so) is replaced at once', async () => {
    const { q } = setup()
    await q.startSession()
    await vi.advanceTimersByTimeAsync(30_000)
    await nextTick()
    expect([q.step.value, q.loginToken.value, sessions]).toEqual(['ready', 'L2', 2])
    expect(q.image.value).toBe(`data:image/png;base64,${btoa('kavro://qr/L2')}`)
    status = { status: 'expired' }
    await vi.advanceTimersByTimeAsync(2500)
    status = { status: 'pending' }
    await vi.advanceTimersByTimeAsync(10_000)
    expect([q.step.value, q.loginToken.value, sessions]).toEqual(['ready', 'L3', 3])
    expect(q.failure.value).toBeNull()
  })

  it('a hidden page asks for the new code when it is shown again', async () => {
    const { q } = setup()
    await q.startSession()
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(60_000)
    expect([q.step.value, sessions]).toEqual(['loading', 1])
    setVisibility('visible')
    await vi.advanceTimersByTimeAsync(0)
    expect([q.step.value, q.loginToken.value, sessions]).toEqual(['ready', 'L2', 2])
  })

  it('the expired step shows only when no new code can be had, with the reason', async () => {
    const cases: [string, () => void, string][] = [
      [
        'the service is unreachable',
        () => (sessionAnswer = () => Promise.reject(new TypeError('Failed to fetch')) as never),
        'Не удалось получить новый QR-код: Не удалось связаться с сервером авторизации',
      ],
      [
        'the service refuses',
        () => (sessionAnswer = () => json(429, { code: 'too_many', message: 'Слишком часто' })),
        'Не удалось получить новый QR-код: Слишком часто',
      ],
      // A clock far ahead of the service's: every new code is expired on arrival.
      ['every new code expires at once', () => (lifetimeS = -5), QR_EXPIRES_AT_ONCE],
    ]
    for (const [what, arrange, reason] of cases) {
      const { q, cb } = setup()
      await q.startSession()
      arrange()
      await vi.advanceTimersByTimeAsync(40_000)
      expect([q.step.value, q.failure.value], what).toEqual(['expired', reason])
      expect(cb.onError, `${what}: the renewal raises no toast`).not.toHaveBeenCalled()
      const asked = sessions
      await vi.advanceTimersByTimeAsync(60_000)
      expect(sessions, `${what}: no more tries on its own`).toBe(asked)
      // The button asks again, whatever came before.
      lifetimeS = 30
      sessionAnswer = freshSession
      await q.startSession()
      expect([q.step.value, q.failure.value], what).toEqual(['ready', null])
      q.stopTimers()
    }
  })

  it('the first code that cannot be had says why, also in a toast', async () => {
    sessionAnswer = () => json(500, { code: 'boom', message: 'Сервис недоступен' })
    const { q, cb } = setup()
    await q.startSession()
    expect([q.step.value, q.failure.value]).toEqual([
      'expired',
      'Не удалось получить новый QR-код: Сервис недоступен',
    ])
    expect(cb.onError).toHaveBeenCalledTimes(1)
  })
})
