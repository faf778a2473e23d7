/* eslint-disable vue/one-component-per-file -- the stand-in pages and hosts of the guest views */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import type { CommunityStore } from '../store/communityStore'

const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() }))
vi.mock('@/core/toast', () => ({ toast: toasts }))
const api = vi.hoisted(() => ({
  fetchGuestInviteInfo: vi.fn(),
  enterAsGuest: vi.fn(),
  fetchCommunity: vi.fn(),
  fetchCommunities: vi.fn(),
  joinCommunity: vi.fn(),
}))
vi.mock('@/core/services/communityApi', async (original) => ({
  ...(await original<typeof import('@/core/services/communityApi')>()),
  ...api,
}))

const { CommunityApiError } = await import('@/core/services/communityApi')
const { registerVoiceChannel } = await import('@/core/calls')
const { getSubscribedVoiceChannelIds, messengerRealtime } = await import('@/core/realtime/connectionManager')
const { refreshGuestSession, saveGuestSession } = await import('@/core/session/guestSession')
const { installSessionOwner } = await import('@/core/session/sessionReset')
const { decideNavigation } = await import('@/core/app/guard')
const { getAccessToken, readGuestSession } = await import('@/core/session/tokens')
const { clearAuthState } = await import('@/core/auth/clearAuthState')
const { useCommunityStore } = await import('../store/communityStore')
const { buildGuestInviteLink, guestInvitePath } = await import('./guestLink')
const { freePlaces, unusableReason } = await import('./guestInvite')
const { endGuestSession, GUEST_SESSION_ENDED_TEXT } = await import('./endGuestSession')
const { useGuestSessionWatch, GUEST_WARNING_TEXT } = await import('./useGuestSessionWatch')
const { default: GuestInvitePage } = await import('./GuestInvitePage.vue')

const NOW = Date.parse('2030-01-01T12:00:00Z')
const Stub = defineComponent({ render: () => h('div', { 'data-testid': 'stub' }) })
const WatchedFrame = defineComponent({
  setup: () => (useGuestSessionWatch(), () => h('div', { 'data-testid': 'guest-frame' }, [h(RouterView)])),
})

function appRouter(): Router {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Stub, meta: { requiresAuth: true } },
      { path: '/login', name: 'login', component: Stub, meta: { guestOnly: true } },
      { path: '/invite/:code', name: 'guest-invite', component: GuestInvitePage },
      {
        path: '/c/:communityId/channel/:channelId',
        name: 'channel',
        component: Stub,
        meta: { requiresAuth: true },
      },
      {
        path: '/guest/:communityId',
        component: WatchedFrame,
        meta: { requiresAuth: true, guestArea: true },
        children: [{ path: 'channel/:channelId', name: 'guest-channel', component: Stub }],
      },
    ],
  })
  router.beforeEach((to) =>
    decideNavigation(to, { hasToken: getAccessToken() !== null, guest: readGuestSession() }),
  )
  return router
}

async function mountAt(path: string, prepare?: (store: CommunityStore) => void) {
  const router = appRouter()
  installSessionOwner({ router, onAuthFailure: async () => undefined })
  await router.push(path)
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useCommunityStore()
  prepare?.(store)
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), {
    global: { plugins: [pinia, router] },
    attachTo: document.body,
  })
  await flushPromises()
  return { router, wrapper, store }
}

const info = (extra: Record<string, unknown> = {}) => ({
  community_id: '1',
  community_name: 'KAVRO Community',
  channel_id: '2',
  channel_name: 'общий',
  is_public: true,
  active: true,
  expires_at: new Date(NOW + 86_400_000).toISOString(),
  max_guests: 5,
  used_guests: 1,
  session_max_seconds: 3600,
  ...extra,
})

const session = (expiresInMs: number, code = 'a/b') => ({
  guest_user_id: 'guest_1',
  nickname: 'Гость',
  community_id: '1',
  channel_id: '2',
  conversation_id: 9,
  session_expires_at: new Date(Date.now() + expiresInMs).toISOString(),
  invite_code: code,
})

function beGuest(expiresInMs: number): void {
  localStorage.setItem('auth_token', 'guest-token')
  localStorage.setItem('auth_user_id', 'guest_1')
  saveGuestSession(session(expiresInMs))
}

/** A joined voice channel of the community store, whose leave is watched. */
function joinedVoiceOf(store: CommunityStore) {
  messengerRealtime.subscribeVoiceChannel('3')
  messengerRealtime.subscribeVoiceChannel('5')
  return vi.spyOn(store, 'disconnectVoice').mockResolvedValue(undefined)
}

/** A joined voice channel as the call store sees it. */
function joinedVoice() {
  const port = {
    isJoined: () => true,
    voiceMuted: () => false,
    voiceDeafened: () => false,
    toggleVoiceMute: () => undefined,
    toggleVoiceDeafen: () => undefined,
    setVoiceMuted: () => undefined,
    disconnectVoice: vi.fn(async () => undefined),
  }
  registerVoiceChannel(port)
  messengerRealtime.subscribeVoiceChannel('3')
  messengerRealtime.subscribeVoiceChannel('5')
  return port
}

const $ = (id: string) => document.querySelector(`[data-testid=${id}]`)
const text = () => document.body.textContent ?? ''

beforeEach(() => {
  localStorage.clear()
  refreshGuestSession()
  for (const f of [...Object.values(toasts), ...Object.values(api)]) f.mockReset()
  api.fetchGuestInviteInfo.mockResolvedValue(info())
})
afterEach(() => {
  vi.useRealTimers()
  registerVoiceChannel(null)
  messengerRealtime.forgetVoiceChannels()
  document.body.innerHTML = ''
})

describe('the guest link', () => {
  it.each([
    ['abc', '/invite/abc'],
    ['a/b?c#d e', '/invite/a%2Fb%3Fc%23d%20e'],
    ['../x', '/invite/..%2Fx'],
  ])('the code %s goes into the path encoded', (code, path) => {
    expect(guestInvitePath(code)).toBe(path)
    expect(buildGuestInviteLink(code)).toBe(`${location.origin}${path}`)
  })
})

describe('the invite page', () => {
  it.each([
    [
      'expired by time',
      { active: false, expires_at: new Date(NOW - 1).toISOString() },
      'Срок действия ссылки истёк',
    ],
    ['full', { active: false, used_guests: 5 }, 'По этой ссылке уже вошло максимальное число гостей'],
    ['revoked', { active: false }, 'Ссылка больше не действует'],
    ['active', {}, null],
  ])('a link %s: %s', (_case, fields, reason) => {
    expect(unusableReason(info(fields), NOW)).toBe(reason)
  })

  it('counts no negative places: 5 of 5 with 7 used shows 0 free, and the full link says why', async () => {
    expect(freePlaces(info({ used_guests: 7 }))).toBe(0)
    api.fetchGuestInviteInfo.mockResolvedValue(info({ used_guests: 7, active: false }))
    const { wrapper } = await mountAt('/invite/abc')
    expect($('guest-invite-places')!.textContent!.trim()).toBe('Свободных мест: 0 из 5')
    expect($('guest-invite-reason')!.textContent!.trim()).toBe(
      'По этой ссылке уже вошло максимальное число гостей',
    )
    expect(document.querySelector('#guest-nickname')).toBeNull()
    wrapper.unmount()
  })

  it.each<[string, Record<string, unknown>, string]>([
    [
      'counts past any real one',
      { max_guests: 1e308, used_guests: -3, session_max_seconds: 1e300 },
      'из 9007199254740991',
    ],
    [
      'counts as texts and objects',
      { max_guests: '100', used_guests: { n: 1 }, session_max_seconds: 'час' },
      'из 0',
    ],
    ['a date of 10 kB and a number for a date', { expires_at: 'x'.repeat(10_000), max_guests: NaN }, 'из 0'],
  ])('shows %s as plain bounded words', async (_case, fields, places) => {
    api.fetchGuestInviteInfo.mockResolvedValue(info({ active: false, ...fields }))
    const { wrapper } = await mountAt('/invite/abc')
    const facts = $('guest-invite-facts')!.textContent!
    expect($('guest-invite-places')!.textContent).toContain(places)
    expect(facts).not.toMatch(/NaN|Infinity|object|e\+|xxxx/)
    expect(facts.length).toBeLessThan(300)
    wrapper.unmount()
  })

  it('a private community has no nickname field, only the text and the account button (to the encoded page)', async () => {
    api.fetchGuestInviteInfo.mockResolvedValue(info({ is_public: false }))
    const { router, wrapper } = await mountAt(`/invite/${encodeURIComponent('a/b')}`)
    expect(api.fetchGuestInviteInfo).toHaveBeenCalledWith('a/b')
    expect(document.querySelector('#guest-nickname')).toBeNull()
    expect($('guest-invite-private')!.textContent).toContain(
      'Сообщество закрытое — гостевой вход недоступен.',
    )
    ;($('guest-invite-sign-in') as HTMLElement).click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('login')
    expect(router.currentRoute.value.query.redirect).toBe('/invite/a%2Fb')
    wrapper.unmount()
  })

  it('a nickname of blanks is refused without a request; a nickname enters the channel as a guest', async () => {
    api.enterAsGuest.mockResolvedValue({
      access_token: 'gt',
      guest_user_id: 'guest_9',
      nickname: 'Ник',
      community_id: 1,
      channel_id: 2,
      conversation_id: 9,
      session_expires_at: new Date(Date.now() + 3_600_000).toISOString(),
    })
    localStorage.setItem('auth_refresh_token', 'left-over')
    const { router, wrapper } = await mountAt('/invite/abc')
    const field = document.querySelector('#guest-nickname') as HTMLInputElement
    const submit = () => {
      field.closest('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
      return flushPromises()
    }
    field.value = '   '
    field.dispatchEvent(new Event('input'))
    await submit()
    expect($('guest-invite-error')!.textContent).toBe('Введите ник')
    expect(api.enterAsGuest).not.toHaveBeenCalled()

    field.value = ' Ник '
    field.dispatchEvent(new Event('input'))
    await submit()
    expect(api.enterAsGuest).toHaveBeenCalledWith('abc', 'Ник')
    expect(router.currentRoute.value.fullPath).toBe('/guest/1/channel/2')
    expect([
      getAccessToken(),
      localStorage.getItem('auth_user_id'),
      localStorage.getItem('auth_refresh_token'),
    ]).toEqual(['gt', 'guest_9', null])
    expect(localStorage.getItem('auth_profile_completed')).toBe('true')
    expect(readGuestSession()).toMatchObject({
      guest_user_id: 'guest_9',
      community_id: '1',
      invite_code: 'abc',
    })
    wrapper.unmount()
  })

  it('a refused entry shows the service\u2019s text; an unreachable service a Russian one', async () => {
    const { wrapper } = await mountAt('/invite/abc')
    const field = document.querySelector('#guest-nickname') as HTMLInputElement
    field.value = 'Ник'
    field.dispatchEvent(new Event('input'))
    api.enterAsGuest.mockRejectedValueOnce(
      new CommunityApiError(410, 'invite_full', 'По этой ссылке уже вошло максимальное число гостей'),
    )
    field.closest('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()
    expect($('guest-invite-error')!.textContent).toBe('По этой ссылке уже вошло максимальное число гостей')
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    api.enterAsGuest.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    field.closest('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()
    expect($('guest-invite-error')!.textContent).toBe('Не удалось войти по приглашению')
    wrapper.unmount()
  })

  it('an unknown link says so and offers the way home', async () => {
    api.fetchGuestInviteInfo.mockRejectedValue(
      new CommunityApiError(404, 'not_found', 'Приглашение не найдено или недействительно'),
    )
    const { wrapper } = await mountAt('/invite/nope')
    expect(text()).toContain('Не удалось открыть ссылку')
    expect($('guest-invite-error')!.textContent).toBe('Приглашение не найдено или недействительно')
    expect(text()).toContain('На главную')
    wrapper.unmount()
  })

  it('a member who has joined opens the channel without joining again', async () => {
    localStorage.setItem('auth_token', 'member')
    api.fetchCommunity.mockResolvedValue({ id: '1', name: 'KAVRO Community', is_public: true })
    api.fetchCommunities.mockResolvedValue([{ id: '1', name: 'KAVRO Community' }])
    const { router, wrapper } = await mountAt('/invite/abc')
    expect($('guest-invite-join')!.textContent).toBe('Перейти в канал')
    expect($('guest-invite-continue')).toBeNull()
    ;($('guest-invite-join') as HTMLElement).click()
    await flushPromises()
    expect(api.joinCommunity).not.toHaveBeenCalled()
    expect(router.currentRoute.value.fullPath).toBe('/c/1/channel/2')
    wrapper.unmount()
  })
})

describe('leaving the voice room with the session', () => {
  it('opening an invite link leaves the joined voice channel and forgets the followed ones', async () => {
    let leave: ReturnType<typeof joinedVoiceOf> | undefined
    const { wrapper, store } = await mountAt('/invite/abc', (s) => (leave = joinedVoiceOf(s)))
    expect(leave).toHaveBeenCalledOnce()
    expect(getSubscribedVoiceChannelIds()).toEqual([])
    expect(store.activeCommunityId).toBeNull()
    wrapper.unmount()
  })

  it('sign-out leaves it and forgets them too', async () => {
    const port = joinedVoice()
    installSessionOwner({ router: appRouter(), onAuthFailure: async () => undefined })
    localStorage.setItem('auth_token', 'member')
    await clearAuthState({ reason: 'manual' })
    expect(port.disconnectVoice).toHaveBeenCalled()
    expect(getSubscribedVoiceChannelIds()).toEqual([])
  })

  it('a guest\u2019s "Выйти" leaves the room once, however often it is pressed, and lands on the sign-in page', async () => {
    beGuest(3_600_000)
    let leave: ReturnType<typeof joinedVoiceOf> | undefined
    const { router, wrapper, store } = await mountAt('/guest/1/channel/2', (s) => (leave = joinedVoiceOf(s)))
    store.activeCommunityId = '1'
    await Promise.all([endGuestSession(store, router, 'manual'), endGuestSession(store, router, 'manual')])
    await flushPromises()
    expect(leave).toHaveBeenCalledOnce()
    expect(getSubscribedVoiceChannelIds()).toEqual([])
    expect(store.activeCommunityId).toBeNull()
    expect(router.currentRoute.value.name).toBe('login')
    expect([getAccessToken(), readGuestSession()]).toEqual([null, null])
    expect(toasts.info).not.toHaveBeenCalled()
    wrapper.unmount()
  })
})

describe('the guest clock', () => {
  it('warns once at a minute left (61 s: not yet), again after the time grew, and ends on expiry', async () => {
    vi.useFakeTimers({ now: NOW })
    beGuest(61_000)
    let leave: ReturnType<typeof joinedVoiceOf> | undefined
    const { router, wrapper } = await mountAt('/guest/1/channel/2', (s) => (leave = joinedVoiceOf(s)))
    const warnings = () => toasts.warning.mock.calls.filter((c) => c[0] === GUEST_WARNING_TEXT).length
    expect($('guest-frame')).not.toBeNull()
    expect(warnings()).toBe(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(warnings()).toBe(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(warnings()).toBe(1)

    // The session grew (a longer one saved meanwhile): the warning is armed again.
    saveGuestSession(session(120_000))
    await vi.advanceTimersByTimeAsync(1000)
    expect(warnings()).toBe(1)
    await vi.advanceTimersByTimeAsync(59_000)
    expect(warnings()).toBe(2)

    await vi.advanceTimersByTimeAsync(60_000)
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/invite/a%2Fb?expired=1')
    expect(toasts.info).toHaveBeenCalledWith(GUEST_SESSION_ENDED_TEXT)
    expect(leave).toHaveBeenCalled()
    expect(getSubscribedVoiceChannelIds()).toEqual([])
    expect([getAccessToken(), readGuestSession()]).toEqual([null, null])
    expect($('guest-invite-expired-note')!.textContent).toContain(
      'Гостевая сессия закончилась — время доступа по ссылке истекло.',
    )
    wrapper.unmount()
  })

  it('a restart after the expiry goes back to the invite page with the note at once', async () => {
    beGuest(-5000)
    const { router, wrapper } = await mountAt('/')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/invite/a%2Fb?expired=1')
    expect($('guest-invite-expired-note')).not.toBeNull()
    expect(toasts.info).toHaveBeenCalledWith(GUEST_SESSION_ENDED_TEXT)
    wrapper.unmount()
  })
})
