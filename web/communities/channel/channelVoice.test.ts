import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

vi.mock('@/core/messaging', () => ({
  followConversation: () => undefined,
  unfollowConversation: () => undefined,
  onSendRefused: () => () => undefined,
  isLocalMessageId: () => false,
  getActiveConversationId: () => null,
  setActiveConversationId: () => undefined,
  useConversations: () => ({ refreshConversations: vi.fn() }),
  useMessageThread: () => ({
    messages: ref([]),
    loading: ref(false),
    loadingOlder: ref(false),
    hasMore: ref(false),
  }),
}))
vi.mock('@/core/services/conversations', () => ({
  getOrCreateChannelConversation: async () => ({ id: 7 }),
}))
vi.mock('../store/communityStore', async () => ({
  useCommunityStore: (await import('../voice/fakeVoiceRoom')).useFakeCommunityStore,
}))
const stub = (name: string, testid: string) => ({
  default: { name, render: () => h('div', { 'data-testid': testid }) },
})
vi.mock('@/messenger/thread/MessageThread.vue', () => stub('MessageThread', 'thread'))
vi.mock('@/messenger/composer/MessageComposer.vue', () => ({
  default: {
    name: 'MessageComposer',
    setup: (_p: unknown, { expose }: { expose: (e: object) => void }) => {
      expose({ focus: () => undefined })
      return () => h('div', { 'data-testid': 'composer' })
    },
  },
}))
vi.mock('@/messenger/actions/ForwardPicker.vue', () => stub('ForwardPicker', 'forward'))
vi.mock('../voice/VoiceStreamView.vue', () => stub('VoiceStreamView', 'stream'))

const { useFakeCommunityStore, voiceSpies } = await import('../voice/fakeVoiceRoom')
const { GUEST_SESSION_KEY } = await import('@/core/session/tokens')
const { default: ChannelRoute } = await import('./ChannelRoute.vue')

type Store = ReturnType<typeof useFakeCommunityStore>
let store: Store
let wrapper: VueWrapper | null = null

const CHANNELS = [
  { id: 't1', name: 'общий', type: 'text', category_id: null, position: 0 },
  { id: 'v1', name: 'Болталка', type: 'voice', category_id: null, position: 1 },
]

beforeEach(() => {
  setActivePinia(createPinia())
  store = useFakeCommunityStore()
  store.channels = CHANNELS.map((c) => ({ ...c }))
  localStorage.clear()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function mountAt(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/c/:communityId/channel/:channelId', name: 'channel', component: ChannelRoute },
      { path: '/guest/:communityId/channel/:channelId', name: 'guest-channel', component: ChannelRoute },
    ],
  })
  await router.push(path)
  wrapper = mount({ render: () => h(ChannelRoute) }, { global: { plugins: [router] } })
  await flushPromises()
  return router
}
const shows = () => (wrapper!.find('[data-testid="stream"]').exists() ? 'stream' : 'chat')

describe('channel page: the stream area', () => {
  it.each([
    { channel: 'v1', set: (s: Store) => (s.voiceRemoteScreenShareAvailable = true), shows: 'stream' },
    { channel: 'v1', set: (s: Store) => (s.voiceRemoteScreenShareSubscribed = true), shows: 'stream' },
    { channel: 'v1', set: (s: Store) => (s.voiceScreenShareEnabled = true), shows: 'stream' },
    { channel: 'v1', set: (s: Store) => (s.voiceNativeScreenShareEnabled = true), shows: 'chat' },
    { channel: 'v1', set: () => undefined, shows: 'chat' },
    { channel: 't1', set: (s: Store) => (s.voiceRemoteScreenShareAvailable = true), shows: 'chat' },
  ])('channel $channel: $shows', async ({ channel, set, shows: expected }) => {
    set(store)
    await mountAt(`/c/c1/channel/${channel}`)
    expect(shows()).toBe(expected)
  })

  it('the chat comes back once the offered share is neither available nor subscribed', async () => {
    await mountAt('/c/c1/channel/v1')
    store.voiceRemoteScreenShareAvailable = true
    await flushPromises()
    expect(shows()).toBe('stream')
    store.voiceRemoteScreenShareSubscribed = true
    store.voiceRemoteScreenShareSubscribed = false
    await flushPromises()
    expect(shows()).toBe('stream')
    store.voiceRemoteScreenShareAvailable = false
    await flushPromises()
    expect(shows()).toBe('chat')
    expect(wrapper!.find('[data-testid="composer"]').exists()).toBe(true)
  })
})

describe('channel page: a guest joins the invite channel', () => {
  const guest = (channelId: string) =>
    localStorage.setItem(
      GUEST_SESSION_KEY,
      JSON.stringify({
        guest_user_id: 'guest_1',
        nickname: 'Гость',
        community_id: 'c1',
        channel_id: channelId,
      }),
    )

  it('joins once per page, however often the channel list comes again', async () => {
    guest('v1')
    await mountAt('/guest/c1/channel/v1')
    expect(voiceSpies.connectVoice).toHaveBeenCalledTimes(1)
    expect(voiceSpies.connectVoice).toHaveBeenCalledWith('v1')
    await store.disconnectVoice()
    store.channels = CHANNELS.map((c) => ({ ...c }))
    await flushPromises()
    expect(voiceSpies.connectVoice).toHaveBeenCalledTimes(1)
  })

  it('waits for the channel list before it joins', async () => {
    guest('v1')
    store.channels = []
    await mountAt('/guest/c1/channel/v1')
    expect(voiceSpies.connectVoice).not.toHaveBeenCalled()
    store.channels = CHANNELS.map((c) => ({ ...c }))
    await flushPromises()
    expect(voiceSpies.connectVoice).toHaveBeenCalledWith('v1')
  })

  it.each([
    { name: 'already joined', path: '/guest/c1/channel/v1', invite: 'v1', joined: 'v1' },
    { name: 'another channel than the invite', path: '/guest/c1/channel/t1', invite: 't1', joined: null },
    { name: 'not a guest', path: '/c/c1/channel/v1', invite: null, joined: null },
  ])('does not join: $name', async ({ path, invite, joined }) => {
    if (invite) guest(invite)
    store.activeVoiceChannelId = joined
    await mountAt(path)
    expect(voiceSpies.connectVoice).not.toHaveBeenCalled()
  })
})
