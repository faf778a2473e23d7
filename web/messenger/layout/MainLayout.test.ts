import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'

const calls = vi.hoisted(() => [] as string[])
const me = vi.hoisted(() => {
  const listeners = new Set<(user: unknown) => void>()
  return {
    fetchCurrentUser: vi.fn(),
    onCurrentUserUpdated: (listener: (user: unknown) => void) => {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    listeners,
  }
})

const order = vi.hoisted(() => [] as string[])

// The binding lets the socket go when the layout has unmounted, as the real one does.
vi.mock('@/core/chatRealtime/useChatRealtime', async () => {
  const { onUnmounted } = await import('vue')
  return {
    useChatRealtime: () => {
      calls.push('realtime')
      onUnmounted(() => order.push('socket unbound'))
    },
  }
})
vi.mock('@/core/calls', async () => {
  const { ref } = await import('vue')
  return { isInCall: ref(false), callScreenVisible: ref(true), hangUp: () => order.push('hang up') }
})
vi.mock('@/core/session/authRefresh', () => ({ ensureFreshToken: vi.fn(async () => true) }))
vi.mock('@/core/auth/authApi', () => me)
vi.mock('@/core/messaging/threadFollow', () => ({
  followConversation: (id: number) => calls.push(`sub ${id}`),
  unfollowConversation: (id: number) => calls.push(`unsub ${id}`),
}))
vi.mock('@/core/messaging/conversations', () => ({
  setActiveConversationId: (id: number | null) => calls.push(`active ${id}`),
}))
vi.mock('../sidebar/ChatSidebar.vue', () => ({
  default: {
    props: { collapsed: Boolean },
    setup: (p: { collapsed: boolean }) => () => h('aside', { 'data-collapsed': String(p.collapsed) }),
  },
}))

// The members panel's place beside the main area, registered before the layout loads, as the
// communities area does.
const { registerAppView } = await import('@/core/app/appViews')
registerAppView('main-layout-aside', 'members-panel', async () => ({
  render: () => h('section', { 'data-testid': 'aside-view' }),
}))
const { default: MainLayout } = await import('./MainLayout.vue')
const { isInCall, callScreenVisible } = (await import('@/core/calls')) as unknown as {
  isInCall: { value: boolean }
  callScreenVisible: { value: boolean }
}

const Page = { render: () => h('div') }

async function mountAt(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      {
        path: '/',
        component: MainLayout,
        children: [
          { path: '', name: 'messenger', component: Page },
          { path: 'c', name: 'communities', component: Page },
          { path: 'chat/:conversationId', name: 'chat', component: Page },
          { path: 'friends', name: 'friends', component: Page },
        ],
      },
      { path: '/login', component: Page },
    ],
  })
  await router.push(path)
  const wrapper = mount(
    { render: () => h(RouterView) },
    {
      global: {
        plugins: [router],
      },
    },
  )
  await flushPromises()
  return { router, wrapper }
}

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
  window.dispatchEvent(new Event('resize'))
}

beforeEach(() => {
  calls.length = 0
  me.fetchCurrentUser.mockResolvedValue({ nickname: 'alice' })
})
afterEach(() => setWidth(1024))

describe('MainLayout', () => {
  it('collapses the sidebar below 860 px, strictly, and follows every resize', async () => {
    setWidth(859)
    const { wrapper } = await mountAt('/')
    const collapsed = () => wrapper.find('aside').attributes('data-collapsed')
    expect(collapsed()).toBe('true')
    setWidth(860)
    await flushPromises()
    expect(collapsed()).toBe('false')
    setWidth(500)
    await flushPromises()
    expect(collapsed()).toBe('true')
    wrapper.unmount()
  })

  it('starts the realtime binding and subscribes the first routed conversation during set-up', async () => {
    const { wrapper } = await mountAt('/chat/5')
    expect(calls).toEqual(['realtime', 'active 5', 'sub 5'])
    wrapper.unmount()
  })

  it.each(['/chat/0', '/chat/-3', '/chat/abc'])(
    '%s subscribes nothing and leaves no active conversation',
    async (path) => {
      const { wrapper } = await mountAt(path)
      expect(calls).toEqual(['realtime', 'active null'])
      wrapper.unmount()
    },
  )

  it('moves the subscription with the route and gives it up on unmount', async () => {
    const { router, wrapper } = await mountAt('/chat/5')
    calls.length = 0
    await router.push('/chat/7')
    expect(calls).toEqual(['unsub 5', 'active 7', 'sub 7'])
    calls.length = 0
    await router.push('/c')
    expect(calls).toEqual(['unsub 7', 'active null'])
    await router.push('/chat/9')
    calls.length = 0
    await router.push('/login')
    await flushPromises()
    expect(calls).toEqual(['unsub 9', 'active null'])
    wrapper.unmount()
  })

  it.each([
    [{ nickname: '   ' }, true],
    [{ nickname: null }, true],
    [{ nickname: 'alice' }, false],
  ])('a profile %j opens the profile setup: %s', async (user, opens) => {
    const { useProfileSetup } = await import('@/core/app/settingsPanels')
    me.fetchCurrentUser.mockResolvedValue(user)
    const { wrapper } = await mountAt('/')
    expect(useProfileSetup().profileSetupOpen.value).toBe(opens)
    useProfileSetup().closeProfileSetup()
    wrapper.unmount()
  })

  it('a failed first load is tried again until it answers; a record loaded elsewhere is checked too', async () => {
    vi.useFakeTimers()
    const { useProfileSetup } = await import('@/core/app/settingsPanels')
    const setup = useProfileSetup()
    me.fetchCurrentUser.mockClear()
    const failure = new Error('500')
    me.fetchCurrentUser.mockRejectedValueOnce(failure).mockRejectedValueOnce(failure)
    me.fetchCurrentUser.mockResolvedValue({ id: 'u1', nickname: null })
    const { wrapper } = await mountAt('/')
    expect(setup.profileSetupOpen.value).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect([me.fetchCurrentUser.mock.calls.length, setup.profileSetupOpen.value]).toEqual([2, false])
    await vi.advanceTimersByTimeAsync(5000)
    expect([me.fetchCurrentUser.mock.calls.length, setup.profileSetupOpen.value]).toEqual([3, true])
    await vi.advanceTimersByTimeAsync(60_000)
    expect(me.fetchCurrentUser).toHaveBeenCalledTimes(3) // answered: no more tries
    setup.closeProfileSetup()

    // the settings' "Повторить" (any load of the own record) brings the setup back
    for (const listener of me.listeners) listener({ id: 'u1', nickname: '' })
    expect(setup.profileSetupOpen.value).toBe(true)
    setup.closeProfileSetup()
    wrapper.unmount()
    expect(me.listeners.size).toBe(0)
    vi.useRealTimers()
  })
})

describe('MainLayout — calls', () => {
  afterEach(() => {
    isInCall.value = false
    callScreenVisible.value = true
  })

  it('the call screen owns the view: nothing stays beside it while it shows, and it comes back once minimised', async () => {
    const { wrapper } = await mountAt('/')
    const aside = () => wrapper.find('[data-testid=aside-view]').exists()
    await vi.waitFor(() => expect(aside()).toBe(true))
    isInCall.value = true
    await flushPromises()
    expect(aside()).toBe(false)
    callScreenVisible.value = false
    await vi.waitFor(() => expect(aside()).toBe(true))
    wrapper.unmount()
  })

  it.each([
    [true, ['hang up', 'socket unbound']],
    [false, ['socket unbound']],
  ])('leaving the layout (in a call: %s) hangs up before the socket unbinds', async (inCall, expected) => {
    const { router, wrapper } = await mountAt('/chat/5')
    isInCall.value = inCall
    order.length = 0
    await router.push('/login')
    await flushPromises()
    expect(order).toEqual(expected)
    wrapper.unmount()
  })
})
