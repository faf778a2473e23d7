import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { nextTick } from 'vue'
import { createAppRouter } from '../router'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { installExternalLinkInterceptor } from './externalLinks'

vi.mock('../pages/LoginPage.vue', async () => ({ default: (await import('../app/stub-views')).StubView }))
vi.mock('../pages/RegisterPage.vue', async () => ({ default: (await import('../app/stub-views')).StubView }))

const GUEST_A = {
  guest_user_id: 'guest_1',
  nickname: 'g',
  community_id: 'A',
  channel_id: 'ch1',
  conversation_id: 5,
  session_expires_at: '2999-01-01T00:00:00Z',
}

async function land(path: string, state: { token?: boolean; guest?: boolean }): Promise<string> {
  localStorage.clear()
  if (state.token) localStorage.setItem('auth_token', 't')
  if (state.guest) localStorage.setItem('auth_guest_session', JSON.stringify(GUEST_A))
  const router = createAppRouter(createMemoryHistory())
  await router.push(path).catch(() => undefined)
  return router.currentRoute.value.fullPath
}

describe('navigation guard', () => {
  it.each([
    ['member on /login', '/login', { token: true }, '/'],
    ['member on /register', '/register', { token: true }, '/'],
    ['guest on /login (wants a full account)', '/login', { token: true, guest: true }, '/login'],
    ['visitor on a chat', '/chat/7', {}, '/login'],
    ['visitor on /', '/', {}, '/login'],
    ['visitor on /login', '/login', {}, '/login'],
    ['guest of A on the communities page', '/c', { token: true, guest: true }, '/guest/A/channel/ch1'],
    [
      'guest of A in the guest area of B',
      '/guest/B/channel/x',
      { token: true, guest: true },
      '/guest/A/channel/ch1',
    ],
    [
      'guest of A in its own channel',
      '/guest/A/channel/ch1',
      { token: true, guest: true },
      '/guest/A/channel/ch1',
    ],
    [
      'guest of A in another channel of A',
      '/guest/A/channel/other',
      { token: true, guest: true },
      '/guest/A/channel/ch1',
    ],
    [
      'guest of A in its area without a channel',
      '/guest/A',
      { token: true, guest: true },
      '/guest/A/channel/ch1',
    ],
    ['guest of A on the settings page', '/settings', { token: true, guest: true }, '/guest/A/channel/ch1'],
    [
      'guest of A on a member channel route of A',
      '/c/A/channel/ch1',
      { token: true, guest: true },
      '/guest/A/channel/ch1',
    ],
    ['member in a guest area', '/guest/A/channel/ch1', { token: true }, '/'],
    ['visitor in a guest area ends on /login', '/guest/A/channel/ch1', {}, '/login'],
    ['invite page for a visitor', '/invite/abc', {}, '/invite/abc'],
    ['invite page for a member', '/invite/abc', { token: true }, '/invite/abc'],
    ['invite page for a guest', '/invite/abc', { token: true, guest: true }, '/invite/abc'],
    ['incoming call for a visitor', '/incoming-call?caller=1', {}, '/incoming-call?caller=1'],
    ['member on the chat route', '/chat/7', { token: true }, '/chat/7'],
  ])('%s → %s', async (_name, path, state, expected) => {
    expect(await land(path, state)).toBe(expected)
  })

  it('an unknown path matches nothing', async () => {
    const router = createAppRouter(createMemoryHistory())
    await router.push('/index.html')
    expect(router.currentRoute.value.matched).toEqual([])
  })
})

describe('theme', () => {
  let listeners: Array<(e: { matches: boolean }) => void>
  let dark: boolean
  beforeEach(() => {
    vi.resetModules()
    localStorage.clear()
    listeners = []
    dark = false
    vi.stubGlobal('matchMedia', () => ({
      get matches() {
        return dark
      },
      addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.push(l),
    }))
  })
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('stored %j reads as %s', async (stored, pref) => {
    if (stored !== null) localStorage.setItem('theme_preference', stored)
    const { useTheme } = await import('./theme')
    expect(useTheme().preference.value).toBe(pref)
  })

  it('"system" follows an OS switch to dark live and marks the html element', async () => {
    const { useTheme } = await import('./theme')
    const { resolvedTheme, setPreference } = useTheme()
    expect(resolvedTheme.value).toBe('light')
    dark = true
    listeners.forEach((l) => l({ matches: true }))
    await nextTick()
    expect(resolvedTheme.value).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.style.colorScheme).toBe('dark')
    setPreference('light')
    await nextTick()
    expect(localStorage.getItem('theme_preference')).toBe('light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
  })
})

describe('external link interceptor', () => {
  afterEach(removeFakeBridge)

  function click(href: string): MouseEvent {
    const a = document.createElement('a')
    a.setAttribute('href', href)
    const span = document.createElement('span')
    a.appendChild(span)
    document.body.appendChild(a)
    const event = new MouseEvent('click', { bubbles: true, cancelable: true })
    span.dispatchEvent(event)
    a.remove()
    return event
  }

  it('inside the shell opens web links in the system browser and leaves others alone', async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:shell|open', () => null)
    const remove = installExternalLinkInterceptor()
    expect(click('https://example.org/a').defaultPrevented).toBe(true)
    expect(click('/chat/1').defaultPrevented).toBe(false)
    expect(click('mailto:a@b.c').defaultPrevented).toBe(false)
    remove()
    expect(fake.calls).toEqual([{ command: 'plugin:shell|open', args: { path: 'https://example.org/a' } }])
  })

  it("leaves a click that the shell's own link script took already: the link opens once", () => {
    const fake = installFakeBridge()
    fake.handle('plugin:shell|open', () => null)
    const shellScript = (event: Event) => event.preventDefault()
    document.addEventListener('click', shellScript, true)
    const remove = installExternalLinkInterceptor()
    expect(click('https://example.org/a').defaultPrevented).toBe(true)
    remove()
    document.removeEventListener('click', shellScript, true)
    expect(fake.calls).toEqual([])
  })

  it('does nothing in an ordinary browser', () => {
    const remove = installExternalLinkInterceptor()
    expect(click('https://example.org/a').defaultPrevented).toBe(false)
    remove()
  })
})

describe('AppProvider', () => {
  it('hands the kit its dark theme, loaded when first in use, and drops it for the light one', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { NConfigProvider, darkTheme } = await import('naive-ui')
    const { useTheme } = await import('./theme')
    const { default: AppProvider } = await import('./AppProvider.vue')
    const { setPreference } = useTheme()
    setPreference('light')
    const w = mount(AppProvider, { slots: { default: () => 'вид' } })
    const theme = () => w.findComponent(NConfigProvider).props('theme')
    expect(theme()).toBeNull()
    setPreference('dark')
    await vi.waitFor(async () => {
      await flushPromises()
      expect(theme()).toBe(darkTheme)
    })
    setPreference('light')
    await nextTick()
    expect(theme()).toBeNull()
    w.unmount()
    localStorage.clear()
  })

  it('shows the toasts once the first page is on screen, one raised before among them', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { default: AppProvider } = await import('./AppProvider.vue')
    const { firstPagePainted } = await import('./firstPaint')
    const { toast } = await import('../toast')
    const w = mount(AppProvider, { slots: { default: () => 'вид' }, attachTo: document.body })
    toast.error('Не удалось войти')
    await flushPromises()
    expect(document.body.textContent).not.toContain('Не удалось войти')
    firstPagePainted.value = true
    await vi.waitFor(async () => {
      await flushPromises()
      expect(document.body.textContent).toContain('Не удалось войти')
    })
    toast.success('Готово')
    await vi.waitFor(() => expect(document.body.textContent).toContain('Готово'))
    w.unmount()
    firstPagePainted.value = false
  })

  it('gives every view the tooltip context', async () => {
    const { mount } = await import('@vue/test-utils')
    const { defineComponent, h } = await import('vue')
    const { default: AppProvider } = await import('./AppProvider.vue')
    const { Tooltip, TooltipContent, TooltipTrigger } = await import('@/ui/tooltip')
    const View = defineComponent(
      () => () =>
        h(Tooltip, { open: true }, () => [
          h(TooltipTrigger, null, () => 'наведите'),
          h(TooltipContent, null, () => 'подсказка'),
        ]),
    )
    const w = mount(AppProvider, { slots: { default: () => h(View) }, attachTo: document.body })
    await nextTick()
    await nextTick()
    expect(document.body.textContent).toContain('подсказка')
    w.unmount()
  })
})
