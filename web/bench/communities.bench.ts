// A community of 500 channels in 50 categories with 5,000 members, each channel with overrides for
// "@everyone", two roles and one member:
// - the permission evaluation of every channel for one member (the sidebar asks it of each row);
// - the channel sidebar's first render (happy-dom, Vue's development build: the DOM emulation and
//   its garbage take most of it), with the same data in the store, for a member and for the owner
//   (whose every row has its menu);
// - beside it, the chat list's first render of 500 conversations in the same run and environment,
//   and the two taken in turns, their medians and the median of their ratio printed (the steadier
//   comparison on a busy machine);
// - the sidebar shown while the service reports the members of its 50 voice channels one by one,
//   each report drawn before the next (as the realtime socket delivers them, a task each);
// - a community of 5,000 channels in 500 categories: the sidebar's first render.
// happy-dom lays nothing out: the sidebar draws the window of a list 600 px tall.
import { bench, describe, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { h, nextTick } from 'vue'
import { conversationFixture } from '../core/messaging/fixtures'
import type { Conversation } from '../core/messaging/models'

const CHANNELS = 500
const CATEGORIES = 50
const MEMBERS = 5_000
const CONVERSATIONS = 500
const BIG_CHANNELS = 5_000
const BIG_CATEGORIES = 500
// The viewer is the last member listed, the farthest for any look-up of them.
const ME = `user-${MEMBERS - 1}`

const roles = [
  {
    id: 'r-e',
    name: '@everyone',
    color: 0,
    position: 0,
    permissions: 1024 | 2048,
    is_everyone: true,
    mentionable: false,
    show_separately: false,
  },
  ...Array.from({ length: 20 }, (_, i) => ({
    id: `r-${i}`,
    name: `Роль ${i}`,
    color: 0x6366f1,
    position: i + 1,
    permissions: 4096,
    is_everyone: false,
    mentionable: false,
    show_separately: false,
  })),
]
const categories = Array.from({ length: CATEGORIES }, (_, i) => ({
  id: `k-${i}`,
  name: `Категория ${i}`,
  position: i,
}))
const channelsOf = (count: number, inCategories: number) =>
  Array.from({ length: count }, (_, i) => ({
    id: `c-${i}`,
    name: `канал-${i}`,
    // the last of each category's ten
    type: Math.floor(i / inCategories) % 10 === 9 ? 'voice' : 'text',
    category_id: `k-${i % inCategories}`,
    position: Math.floor(i / inCategories),
  }))
const channels = channelsOf(CHANNELS, CATEGORIES)
const voiceChannelIds = channels.filter((c) => c.type === 'voice').map((c) => c.id)
const members = Array.from({ length: MEMBERS }, (_, i) => ({
  user_id: `user-${i}`,
  role_ids: [`r-${i % 20}`, `r-${(i + 7) % 20}`],
  nickname: '',
}))
const overrides = Object.fromEntries(
  channels.map((c, i) => [
    c.id,
    [
      { user_id: `user-${i % MEMBERS}`, allow: 1024, deny: 0 },
      { role_id: `r-${i % 20}`, allow: 0, deny: 2048 },
      { role_id: 'r-e', allow: 0, deny: i % 3 === 0 ? 1024 : 0 },
      { role_id: `r-${(i + 3) % 20}`, allow: 1024, deny: 0 },
    ],
  ]),
)

vi.mock('@/core/realtime/connectionManager', () => ({
  messengerRealtime: {
    subscribe: () => undefined,
    subscribeVoiceChannel: () => undefined,
    unsubscribeVoiceChannel: () => undefined,
  },
}))
vi.mock('@/core/services/communityApi', () => ({
  fetchCommunities: async () => [{ id: '1', name: 'Большое', owner_id: 'user-owner' }],
  fetchCommunity: async () => ({ id: '1', name: 'Большое', owner_id: 'user-owner' }),
  fetchChannels: async () => ({ channels, categories }),
  fetchRoles: async () => roles,
  fetchMembers: async () => members,
  fetchChannelOverrides: async () => overrides,
}))
vi.mock('@/core/auth/authApi', () => ({ getCurrentUser: async () => ({ id: ME }) }))
vi.mock('@/core/media/peerAvatars', async (original) => ({
  ...(await original<object>()),
  ensurePeerAvatars: async () => undefined,
}))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({
    ensureProfiles: async () => undefined,
    ingestUserFields: () => undefined,
    displayName: (id: string) => id,
    isHidden: () => false,
  }),
}))
const list = vi.hoisted(() => ({ value: [] as unknown[] }))
vi.mock('@/core/messaging/conversations', async () => {
  const { computed, ref } = await import('vue')
  return {
    useConversations: () => ({
      directConversations: computed(() => list.value),
      reorderPinnedConversations: async () => undefined,
      loading: ref(false),
    }),
  }
})

setActivePinia(createPinia())
localStorage.setItem('auth_user_id', ME)
const { useCommunityStore } = await import('../communities/store/communityStore')
const { default: CommunityChannelSidebar } =
  await import('../communities/channels/CommunityChannelSidebar.vue')
const { default: ConversationList } = await import('../messenger/sidebar/ConversationList.vue')

const pinia = createPinia()
setActivePinia(pinia)
const store = useCommunityStore()
await store.showCommunity('1')
const router = createRouter({
  history: createMemoryHistory(),
  routes: [{ path: '/c/:communityId/:rest(.*)*', name: 'channel', component: { render: () => h('div') } }],
})
await router.push('/c/1')
list.value = Array.from({ length: CONVERSATIONS }, (_, i): Conversation =>
  conversationFixture({
    id: i + 1,
    name: `Беседа ${i}`,
    lastMessagePreview: `Сообщение ${i}`,
    isPinned: i < 3,
  }),
)

// A first render takes tens of milliseconds: samples over 2 s each, for a comparison that a busy
// machine's noise does not decide.
const FIRST_RENDER = { time: 2000, warmupIterations: 5 }

const mountSidebar = () =>
  mount(CommunityChannelSidebar, { props: { inline: true }, global: { plugins: [pinia, router] } })
const mountChatList = () =>
  mount(ConversationList, {
    props: { collapsed: false, search: '', dragMode: false },
    global: { plugins: [pinia, router] },
  })
const PAIRS = 40
const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]
const asOwner = {
  setup: () => void (store.currentUser = { ...store.currentUser!, id: 'user-owner' }),
  teardown: () => void (store.currentUser = { ...store.currentUser!, id: ME }),
}

describe(`community of ${CHANNELS} channels in ${CATEGORIES} categories, ${MEMBERS.toLocaleString('en')} members`, () => {
  bench(`permissions of all ${CHANNELS} channels for one member`, () => {
    for (const c of channels) store.canReadChannel(c.id)
  })
  bench(`the same after the member list changed (the viewer and their roles looked up again)`, () => {
    store.members = [...store.members]
    for (const c of channels) store.canReadChannel(c.id)
  })
  bench('channel sidebar first render', () => mountSidebar().unmount(), FIRST_RENDER)
  bench('channel sidebar first render, as the owner', () => mountSidebar().unmount(), {
    ...FIRST_RENDER,
    ...asOwner,
  })
  bench(
    `chat list first render (${CONVERSATIONS} conversations)`,
    () => mountChatList().unmount(),
    FIRST_RENDER,
  )
  // The two first renders taken in turns, so that a busy machine slows both alike: the median of
  // each and of their ratio, printed. (Its own time per iteration says nothing.)
  bench(
    `the sidebar's and the chat list's first renders in turns, ${PAIRS} pairs (printed)`,
    () => {
      const sidebar: number[] = []
      const chat: number[] = []
      const ratio: number[] = []
      for (let i = 0; i < PAIRS; i++) {
        const t0 = performance.now()
        mountSidebar().unmount()
        const t1 = performance.now()
        mountChatList().unmount()
        const t2 = performance.now()
        sidebar.push(t1 - t0)
        chat.push(t2 - t1)
        ratio.push((t1 - t0) / (t2 - t1))
      }
      console.log(
        `in turns: channel sidebar ${median(sidebar).toFixed(1)} ms, chat list ${median(chat).toFixed(1)} ms,` +
          ` sidebar ÷ chat list ${median(ratio).toFixed(2)} (medians of ${PAIRS})`,
      )
    },
    { iterations: 1, time: 0, warmupIterations: 0 },
  )
  let shown: ReturnType<typeof mountSidebar> | null = null
  let round = 0
  bench(
    `channel sidebar shown, ${voiceChannelIds.length} voice channels' members reported one by one`,
    async () => {
      round++
      for (const id of voiceChannelIds) {
        store.applyVoiceParticipantsUpdate(id, round % 2 ? [] : [`user-${id}`])
        await nextTick()
      }
    },
    { setup: () => void (shown = mountSidebar()), teardown: () => shown?.unmount() },
  )
})

const big = channelsOf(BIG_CHANNELS, BIG_CATEGORIES)
const bigCategories = Array.from({ length: BIG_CATEGORIES }, (_, i) => ({
  id: `k-${i}`,
  name: `Категория ${i}`,
  position: i,
}))
describe(`community of ${BIG_CHANNELS.toLocaleString('en')} channels in ${BIG_CATEGORIES} categories`, () => {
  const saved = { channels: store.channels, categories: store.categories }
  bench('channel sidebar first render', () => mountSidebar().unmount(), {
    ...FIRST_RENDER,
    setup: () => {
      store.channels = big
      store.categories = bigCategories
    },
    teardown: () => {
      store.channels = saved.channels
      store.categories = saved.categories
    },
  })
})
