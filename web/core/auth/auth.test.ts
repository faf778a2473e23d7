import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toast } from 'vue-sonner'
import { router } from '../router'
import { __setDbOpenerForTests } from '../db/db'
import { openSqlJs } from '../db/sqljs-handle'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { AuthApiError, cacheCurrentUser, getCurrentUser, readCachedUser, type CurrentUser } from './authApi'
import { clearAuthState, clearLocalCache, handleAuthFailure } from './clearAuthState'
import { LOGOUT_TIMEOUT_MS } from './serviceLogout'
import { authServiceBaseUrl } from '../config'
import { mapAuthError } from './mapAuthError'
import { installSessionOwner, registerSessionReset, reportAuthFailure } from '../session/sessionReset'
import { applyAuthResponse, safeRedirectPath } from './useAuthSession'

vi.mock('../pages/LoginPage.vue', async () => ({ default: (await import('../app/stub-views')).StubView }))
vi.mock('../pages/RegisterPage.vue', async () => ({ default: (await import('../app/stub-views')).StubView }))

const user: CurrentUser = {
  id: 'u1',
  phone: '+79991112233',
  first_name: 'Алиса',
  last_name: null,
  nickname: 'alice',
  avatar_media_id: null,
  profile_completed: true,
  has_password: true,
  dm_visibility: 'everyone',
}

installSessionOwner({ onAuthFailure: handleAuthFailure, router })

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status })

beforeEach(() => localStorage.clear())
afterEach(() => {
  vi.unstubAllGlobals()
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

describe('mapAuthError', () => {
  it.each([
    [new AuthApiError(409, 'phone_already_taken', 'x'), 'Этот номер уже зарегистрирован'],
    [new AuthApiError(409, 'nickname_already_taken', 'x'), 'Этот никнейм занят'],
    [new AuthApiError(401, 'unauthorized', 'bad creds'), 'Неверный телефон или пароль'],
    [new AuthApiError(400, 'validation_error', 'validation_error: login'), 'Проверьте введённые данные'],
    [new AuthApiError(400, 'validation_error', 'Логин слишком короткий'), 'Логин слишком короткий'],
    [new AuthApiError(400, 'callcheck_rejected', ''), 'Неверный номер телефона'],
    [new AuthApiError(429, 'callcheck_rate_limited', ''), 'Слишком много попыток. Попробуйте позже'],
    [new AuthApiError(500, 'boom', 'Сервис недоступен'), 'Сервис недоступен'],
    [new AuthApiError(500, 'boom', ''), 'Не удалось выполнить запрос'],
    [new AuthApiError(500, 'unknown_error', 'Internal Server Error'), 'Не удалось выполнить запрос'],
    [new AuthApiError(400, 'validation_error', 'field too long'), 'Проверьте введённые данные'],
    [new TypeError('Failed to fetch'), 'Не удалось связаться с сервером авторизации'],
    [new Error('other'), 'Не удалось выполнить запрос'],
  ])('%o → %s', (error, text) => expect(mapAuthError(error)).toBe(text))
})

describe('auth client', () => {
  it('a guest is refused the account endpoints without a request but may sign in', async () => {
    localStorage.setItem('auth_guest_session', JSON.stringify({ community_id: 'A' }))
    const fetchMock = vi.fn(async () => json(200, { access_token: 'a', refresh_token: 'r', user }))
    vi.stubGlobal('fetch', fetchMock)
    const err = await getCurrentUser().catch((e: unknown) => e)
    expect(err).toMatchObject({ name: 'AuthApiError', status: 403, code: 'guest_mode' })
    expect(fetchMock).not.toHaveBeenCalled()
    const { startCallCheck, createDesktopLoginSession } = await import('./authApi')
    await startCallCheck('+79991112233')
    await createDesktopLoginSession()
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })

  it('a failure carries the status, code and message of the error body', async () => {
    vi.stubGlobal('fetch', async () => json(401, { error: 'unauthorized', message: 'Неверные данные' }))
    const { loginWithPassword } = await import('./authApi')
    const err = await loginWithPassword('alice', 'wrong1').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(AuthApiError)
    expect(err).toMatchObject({ status: 401, code: 'unauthorized', message: 'Неверные данные' })
  })

  it('getCurrentUser answers the cached row at once and refreshes it in the background', async () => {
    installFakeBridge()
    const h = await openSqlJs()
    __setDbOpenerForTests(async () => h)
    await cacheCurrentUser(user)
    localStorage.setItem('auth_user_id', 'u1')
    let answer!: (r: Response) => void
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise<Response>((r) => (answer = r))),
    )
    const cached = await getCurrentUser()
    expect(cached).toEqual({ ...user, last_name: null })
    answer(json(200, { ...user, nickname: 'alice2', phone: null }))
    await vi.waitFor(async () => expect((await readCachedUser('u1'))?.nickname).toBe('alice2'))
    expect((await readCachedUser('u1'))?.phone).toBe('')
  })
})

describe('completing a sign-in', () => {
  it.each([
    ['/chat/7', '/chat/7'],
    ['/chat/7?x=1#m', '/chat/7?x=1#m'],
    ['//evil.example/x', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/', '/'],
    ['javascript:alert(1)', '/'],
    ['/ok\nSet-Cookie', '/'],
    [['/a', '/b'], '/'],
    [undefined, '/'],
  ])('redirect %j goes to %s', (value, expected) => expect(safeRedirectPath(value)).toBe(expected))

  it('stores the tokens, drops a guest session and sets the profile flag', () => {
    localStorage.setItem('auth_guest_session', '{}')
    applyAuthResponse({
      access_token: 'a',
      refresh_token: 'r',
      token_type: 'bearer',
      access_expires_at: '',
      user: { ...user, profile_completed: false },
      is_new_user: true,
      profile_required: true,
    })
    expect(localStorage.getItem('auth_guest_session')).toBeNull()
    expect(localStorage.getItem('auth_token')).toBe('a')
    expect(localStorage.getItem('auth_refresh_token')).toBe('r')
    expect(localStorage.getItem('auth_user_id')).toBe('u1')
    expect(localStorage.getItem('auth_profile_completed')).toBe('false')
  })
})

describe('clearAuthState', () => {
  let errorToast: ReturnType<typeof vi.spyOn>
  let logout: ReturnType<typeof vi.fn>
  beforeEach(() => {
    errorToast = vi.spyOn(toast, 'error')
    logout = vi.fn(async () => new Response(null, { status: 204 }))
    vi.stubGlobal('fetch', logout)
  })
  afterEach(() => {
    toast.dismiss()
    vi.useRealTimers()
  })

  async function signedInAt(path: string) {
    localStorage.setItem('auth_token', 't')
    localStorage.setItem('auth_refresh_token', 'r')
    await router.replace(path)
    localStorage.clear()
    localStorage.setItem('auth_token', 't')
    localStorage.setItem('auth_refresh_token', 'r')
  }

  it('an expiry on a chat wipes everything but the device preferences and keeps the chat as redirect', async () => {
    await signedInAt('/chat/7')
    localStorage.setItem('theme_preference', 'dark')
    localStorage.setItem('kavro_desktop_hotkeys_v1', '{}')
    localStorage.setItem('chat:infoPanelOpen', 'true')
    localStorage.setItem('kavronet-sticker-recents-v1', '[]')
    const resets = { avatars: vi.fn(), users: vi.fn(), realtime: vi.fn() }
    for (const [name, reset] of Object.entries(resets)) registerSessionReset(name, reset)
    await Promise.all([reportAuthFailure(), handleAuthFailure()])
    expect(Object.keys({ ...localStorage }).sort()).toEqual(
      ['chat:infoPanelOpen', 'kavro_desktop_hotkeys_v1', 'theme_preference'].sort(),
    )
    for (const reset of Object.values(resets)) expect(reset).toHaveBeenCalledTimes(1)
    expect(errorToast).toHaveBeenCalledTimes(1)
    expect(errorToast).toHaveBeenCalledWith('Сессия истекла — войдите снова')
    expect(router.currentRoute.value.fullPath).toBe('/login?redirect=/chat/7')
  })

  it('a sign-out asks the service to end the session, then wipes whatever the answer, also offline', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const never = (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) =>
        init.signal!.addEventListener('abort', () => reject(init.signal!.reason)),
      )
    const answers: [string, (url: string, init: RequestInit) => Promise<Response>][] = [
      ['ended', async () => new Response(null, { status: 204 })],
      ['refused', async () => json(500, { code: 'boom', message: 'x' })],
      ['offline', async () => Promise.reject(new TypeError('Failed to fetch'))],
      ['no answer', never],
    ]
    for (const [what, answer] of answers) {
      await signedInAt('/chat/3')
      let storedAtRequest: string | null = 'not asked'
      logout.mockImplementation((url: string, init: RequestInit) => {
        storedAtRequest = localStorage.getItem('auth_refresh_token')
        return answer(url, init)
      })
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const done = clearAuthState({ reason: 'manual', forceRedirect: true })
      await vi.advanceTimersByTimeAsync(LOGOUT_TIMEOUT_MS)
      await done
      vi.useRealTimers()
      const [url, init] = logout.mock.lastCall as [string, RequestInit]
      expect([url, init.method, JSON.parse(String(init.body))], what).toEqual([
        `${authServiceBaseUrl}/v1/auth/logout`,
        'POST',
        { refresh_token: 'r' },
      ])
      expect(new Headers(init.headers).get('Authorization'), what).toBe('Bearer t')
      expect(storedAtRequest, what).toBe('r')
      expect([localStorage.getItem('auth_token'), localStorage.getItem('auth_refresh_token')], what).toEqual([
        null,
        null,
      ])
      expect(router.currentRoute.value.path, what).toBe('/login')
    }

    // A guest holds no refresh token: nothing to end at the service.
    logout.mockClear()
    localStorage.setItem('auth_token', 'guest-token')
    localStorage.setItem('auth_guest_session', JSON.stringify({ invite_code: 'INV1' }))
    await clearAuthState({ reason: 'manual' })
    expect(logout).not.toHaveBeenCalled()
  })

  it('on "/" lands on /login without a redirect; a manual sign-out shows no toast', async () => {
    await signedInAt('/')
    await clearAuthState({ reason: 'manual', forceRedirect: true })
    expect(router.currentRoute.value.fullPath).toBe('/login')
    expect(errorToast).not.toHaveBeenCalled()
  })

  it('on a public page it wipes without a toast or navigation', async () => {
    await router.replace('/invite/abc')
    localStorage.setItem('auth_token', 't')
    await handleAuthFailure()
    expect(localStorage.getItem('auth_token')).toBeNull()
    expect(router.currentRoute.value.fullPath).toBe('/invite/abc')
    expect(errorToast).not.toHaveBeenCalled()
  })

  it('an expired guest returns to its invite page', async () => {
    const guest = {
      community_id: 'A',
      channel_id: 'c',
      invite_code: 'INV1',
      session_expires_at: '2999-01-01',
    }
    localStorage.setItem('auth_token', 't')
    localStorage.setItem('auth_guest_session', JSON.stringify(guest))
    await router.replace('/guest/A/channel/c')
    await handleAuthFailure()
    expect(router.currentRoute.value.fullPath).toBe('/invite/INV1?expired=1')
    expect(errorToast).toHaveBeenCalledWith('Гостевой доступ по ссылке истёк')
  })

  it('inside the shell empties the cache tables and removes the media folder, even when one step fails', async () => {
    const fake = installFakeBridge()
    const h = await openSqlJs()
    __setDbOpenerForTests(async () => h)
    await cacheCurrentUser(user)
    fake.handle('plugin:fs|exists', () => true)
    fake.handle('plugin:fs|remove', () => {
      throw 'No such file or directory'
    })
    registerSessionReset('avatars', () => Promise.reject(new Error('x')))
    await signedInAt('/')
    await clearAuthState({ reason: 'manual', forceRedirect: true })
    expect(await h.select('SELECT * FROM users')).toEqual([])
    expect(fake.calls.find((c) => c.command === 'plugin:fs|remove')?.args).toEqual({
      path: '$APPDATA/media',
      options: { recursive: true },
    })
    expect(router.currentRoute.value.path).toBe('/login')
  })

  // The storage reset reloads only after a complete wipe: a failed step is reported, and the
  // steps after it still ran. Web storage and the route are left alone.
  it('the cache reset runs every step and then reports the failed ones', async () => {
    const fake = installFakeBridge()
    const h = await openSqlJs()
    __setDbOpenerForTests(async () => h)
    await cacheCurrentUser(user)
    let exists = true
    fake.handle('plugin:fs|exists', () => exists)
    fake.handle('plugin:fs|remove', () => undefined)
    const order: string[] = []
    registerSessionReset('avatars', () => undefined) // the failing one of the case before
    registerSessionReset('first store', () => order.push('store'))
    registerSessionReset('failing store', () => Promise.reject(new Error('x')))
    await signedInAt('/chat/1')
    localStorage.setItem('auth_token', 'kept')

    await expect(clearLocalCache()).rejects.toThrow('failing store')
    expect(order).toEqual(['store'])
    expect(await h.select('SELECT * FROM users')).toEqual([])
    expect(fake.calls.some((c) => c.command === 'plugin:fs|remove')).toBe(true)
    expect(localStorage.getItem('auth_token')).toBe('kept')
    expect(router.currentRoute.value.path).toBe('/chat/1')

    // A media folder that was never made is no failure.
    registerSessionReset('failing store', () => undefined)
    exists = false
    const removes = fake.calls.filter((c) => c.command === 'plugin:fs|remove').length
    await expect(clearLocalCache()).resolves.toBeUndefined()
    expect(fake.calls.filter((c) => c.command === 'plugin:fs|remove').length).toBe(removes)
  })
})
