import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))
vi.mock('@/core/toast', () => ({ toast }))
vi.mock('../store/communityStore', async () => ({
  useCommunityStore: (await import('../voice/fakeVoiceRoom')).useFakeCommunityStore,
}))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({ displayName: (_id: string, f?: string) => f, isHidden: () => false }),
}))
vi.mock('@/core/media/peerAvatars', () => ({
  ensurePeerAvatars: async () => undefined,
  getPeerAvatarUrl: () => null,
}))

const { useFakeCommunityStore, voiceSpies } = await import('../voice/fakeVoiceRoom')
const { default: CommunityChannelSidebar } = await import('./CommunityChannelSidebar.vue')
const { default: ChannelGroup } = await import('./ChannelGroup.vue')

let store: ReturnType<typeof useFakeCommunityStore>
let router: Router
let wrapper: VueWrapper | null = null
const navigated = vi.fn()

beforeEach(async () => {
  setActivePinia(createPinia())
  store = useFakeCommunityStore()
  store.communities = [{ id: 'c1', name: 'Клуб', owner_id: 'owner' }]
  store.channels = [
    { id: 't1', name: 'общий', type: 'text', category_id: null, position: 0 },
    { id: 'v1', name: 'Болталка', type: 'voice', category_id: null, position: 1 },
  ]
  store.readable = new Set(['t1', 'v1'])
  store.members = [{ user_id: 'u-bob-123456', role_ids: [], nickname: 'Боб' }]
  store.voiceParticipants = new Map([
    ['v1', [{ userId: 'u-bob-123456' }, { userId: 'u-ann-987654', isMuted: true }]],
  ])
  toast.error.mockClear()
  navigated.mockClear()
  const Page = { render: () => h('div') }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/c/:communityId', name: 'community', component: Page },
      { path: '/c/:communityId/channel/:channelId', name: 'channel', component: Page },
    ],
  })
  await router.push('/c/c1')
  router.afterEach(navigated)
  wrapper = mount(CommunityChannelSidebar, { props: { inline: true }, global: { plugins: [router] } })
  await flushPromises()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const row = (id: string) => wrapper!.find(`[data-testid="channel-row"][data-channel-id="${id}"]`)

describe('voice channels in the channel sidebar', () => {
  it('lists the members of a voice channel under it', () => {
    const names = wrapper!.findAll('[data-testid="voice-participant-name"]').map((n) => n.text())
    expect(names).toEqual(['Боб', 'u-ann-98'])
    expect(row('t1').find('[data-testid="channel-chat"]').exists()).toBe(false)
  })

  it('a click on a voice channel navigates first and then joins it', async () => {
    await row('v1').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/c/c1/channel/v1')
    expect(voiceSpies.connectVoice).toHaveBeenCalledWith('v1')
    expect(navigated.mock.invocationCallOrder[0]).toBeLessThan(
      voiceSpies.connectVoice.mock.invocationCallOrder[0],
    )
    expect(store.activeVoiceChannelId).toBe('v1')
  })

  it('a text channel opens without a join', async () => {
    await row('t1').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/c/c1/channel/t1')
    expect(voiceSpies.connectVoice).not.toHaveBeenCalled()
  })

  it("the voice channel's chat button navigates without joining", async () => {
    await row('v1').find('[data-testid="channel-chat"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/c/c1/channel/v1')
    expect(voiceSpies.connectVoice).not.toHaveBeenCalled()
  })

  it('the guest-link button asks for the guest link of that channel and opens nothing', async () => {
    await row('v1').find('[data-testid="channel-guest-link"]').trigger('click')
    await flushPromises()
    expect(wrapper!.findComponent(ChannelGroup).emitted('guest-invite')?.[0]).toEqual([store.channels[1]])
    expect(router.currentRoute.value.fullPath).toBe('/c/c1')
  })

  it('a failed join says why', async () => {
    store.nextJoinFails = 'Не удалось получить токен голосового канала'
    await row('v1').trigger('click')
    await flushPromises()
    expect(store.activeVoiceChannelId).toBeNull()
    expect(toast.error).toHaveBeenCalledWith('Не удалось получить токен голосового канала')
  })
})
