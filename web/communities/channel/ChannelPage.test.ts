import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

// The page's neighbours as strict stand-ins: the active conversation is one value, as in core.
const state = vi.hoisted(() => ({ active: null as number | null, subscribed: [] as string[] }))
vi.mock('@/core/messaging', () => ({
  followConversation: (id: number) => state.subscribed.push(`+${id}`),
  unfollowConversation: (id: number) => state.subscribed.push(`-${id}`),
  onSendRefused: () => () => undefined,
  isLocalMessageId: () => false,
  getActiveConversationId: () => state.active,
  setActiveConversationId: (id: number | null) => void (state.active = id),
  useConversations: () => ({ refreshConversations: vi.fn() }),
  useMessageThread: () => ({
    messages: ref([]),
    loading: ref(false),
    loadingOlder: ref(false),
    hasMore: ref(false),
    sendText: vi.fn(async () => true),
  }),
}))
const records = vi.hoisted(() => ({ held: null as null | Promise<void> }))
vi.mock('@/core/services/conversations', () => ({
  getOrCreateChannelConversation: vi.fn(async (_c: string, ch: string) => {
    if (ch === '1' && records.held) await records.held
    return { id: 40 + Number(ch) }
  }),
}))
vi.mock('../store/communityStore', () => ({
  useCommunityStore: () => ({
    channels: [
      { id: '1', name: 'общий', type: 'text', category_id: null, position: 0 },
      { id: '2', name: 'новости', type: 'text', category_id: null, position: 1 },
    ],
    channelsLoading: false,
    ensureCommunityShown: vi.fn(async () => undefined),
  }),
}))
const stub = (name: string) => ({ default: { name, render: () => h('div') } })
vi.mock('@/messenger/thread/MessageThread.vue', () => stub('MessageThread'))
vi.mock('@/messenger/composer/MessageComposer.vue', () => ({
  default: {
    name: 'MessageComposer',
    setup: (_p: unknown, { expose }: { expose: (e: object) => void }) => {
      expose({ focus: () => undefined })
      return () => h('div')
    },
  },
}))
vi.mock('@/messenger/actions/ForwardPicker.vue', () => stub('ForwardPicker'))

const { default: ChannelRoute } = await import('./ChannelRoute.vue')

beforeEach(() => {
  state.active = null
  state.subscribed.length = 0
  records.held = null
})

async function mountAt(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/c/:communityId/channel/:channelId', name: 'channel', component: ChannelRoute },
      { path: '/chat/:id', name: 'chat', component: { render: () => h('div') } },
    ],
  })
  await router.push(path)
  const wrapper = mount(
    { render: () => h('div', [h(router.options.routes[0].component as never)]) },
    {
      global: { plugins: [createPinia(), router] },
    },
  )
  await flushPromises()
  return { router, wrapper }
}

describe('channel page', () => {
  it('holds its conversation while shown and gives it up when the channel changes or the page goes', async () => {
    const { router, wrapper } = await mountAt('/c/1/channel/1')
    expect(state.active).toBe(41)
    await router.push('/c/1/channel/2')
    await flushPromises()
    expect(state.subscribed).toEqual(['+41', '-41', '+42'])
    expect(state.active).toBe(42)
    wrapper.unmount()
    expect(state.subscribed.at(-1)).toBe('-42')
    expect(state.active).toBeNull()
  })

  it('a channel record that answers after its page went is not taken up', async () => {
    let answer!: () => void
    records.held = new Promise((resolve) => (answer = resolve))
    const { router, wrapper } = await mountAt('/c/1/channel/1')
    await router.push('/c/1/channel/2')
    await flushPromises()
    expect(state.active).toBe(42)
    answer()
    await flushPromises()
    expect(state.active).toBe(42)
    expect(state.subscribed).toEqual(['+42'])
    wrapper.unmount()
  })

  it('leaves alone an active conversation that another page set meanwhile', async () => {
    const { wrapper } = await mountAt('/c/1/channel/1')
    state.active = 7
    wrapper.unmount()
    expect(state.active).toBe(7)
  })
})
