/* eslint-disable vue/one-component-per-file -- counting stand-ins of the rows and menus */
// How much of the sidebar a voice channel's change draws again. Ten members all speaking change the
// speakers several times a second; drawing every member (and every channel) each time starved a
// loaded page's main thread until it missed the room's pings. Each row here counts its draws.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { VoiceParticipant } from '../store/voiceMembers'

const draws = vi.hoisted(() => new Map<string, number>())
const drawn = (key: string) => draws.set(key, (draws.get(key) ?? 0) + 1)
// Each stand-in counts its draws and draws what it wraps.
vi.mock('../voice/VoiceParticipantRow.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      props: { participant: { type: Object, required: true } },
      setup(props) {
        return () => {
          const p = props.participant as VoiceParticipant
          drawn(`row ${p.userId}`)
          return h(
            'div',
            { 'data-testid': 'voice-participant', 'data-speaking': String(!!p.isSpeaking) },
            p.userId,
          )
        }
      },
    }),
  }
})
vi.mock('../voice/VoiceParticipantContextMenu.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      props: { userId: { type: String, required: true }, name: { type: String, required: true } },
      setup(props, { slots }) {
        return () => {
          drawn(`card ${props.userId}`)
          return h('div', slots.default?.())
        }
      },
    }),
  }
})
vi.mock('./CommunityChannelContextMenu.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      setup(_, { slots }) {
        return () => {
          drawn('channel menu')
          return h('div', slots.default?.())
        }
      },
    }),
  }
})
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

const { useFakeCommunityStore } = await import('../voice/fakeVoiceRoom')
const { default: CommunityChannelSidebar } = await import('./CommunityChannelSidebar.vue')

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const bob: VoiceParticipant = { userId: 'bob' }
const ann: VoiceParticipant = { userId: 'ann', isMuted: true }
const carol: VoiceParticipant = { userId: 'carol' }

beforeEach(async () => {
  setActivePinia(createPinia())
  draws.clear()
  const store = useFakeCommunityStore()
  store.communities = [{ id: 'c1', name: 'Клуб', owner_id: 'owner' }]
  store.channels = [
    { id: 'v1', name: 'Болталка', type: 'voice', category_id: null, position: 0 },
    { id: 'v2', name: 'Музыка', type: 'voice', category_id: null, position: 1 },
  ]
  store.readable = new Set(['v1', 'v2'])
  store.voiceParticipants = new Map([
    ['v1', [bob, ann]],
    ['v2', [carol]],
  ])
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/c/:communityId', name: 'community', component: { render: () => null } }],
  })
  await router.push('/c/c1')
  wrapper = mount(CommunityChannelSidebar, { props: { inline: true }, global: { plugins: [router] } })
  await flushPromises()
})

// (A channel's own menu mounts at its first right-click, so none is drawn here at all.)
it('a speaker change draws that member again, and no other member or channel', async () => {
  const first = {
    'row bob': 1,
    'row ann': 1,
    'row carol': 1,
    'card bob': 1,
    'card ann': 1,
    'card carol': 1,
  }
  expect(Object.fromEntries(draws)).toEqual(first)
  const store = useFakeCommunityStore()
  // as the room's list comes: the unchanged entries kept, the changed one new
  store.voiceParticipants = new Map([
    ['v1', [{ ...bob, isSpeaking: true }, ann]],
    ['v2', [carol]],
  ])
  await nextTick()
  expect(wrapper!.find('[data-speaking="true"]').text()).toBe('bob')
  expect(Object.fromEntries(draws)).toEqual({ ...first, 'row bob': 2, 'card bob': 2 })
})

it('a crowded voice channel lists a page of its members and a line that shows a page more', async () => {
  const store = useFakeCommunityStore()
  const crowd: VoiceParticipant[] = Array.from({ length: 75 }, (_, i) => ({ userId: `u${i}` }))
  store.voiceParticipants = new Map([['v1', crowd]])
  await nextTick()
  const rows = () => wrapper!.findAll('[data-testid="voice-participant"]').length
  const more = () => wrapper!.find('[data-testid="voice-members-more"]')
  expect([rows(), more().text()]).toEqual([30, 'и ещё 45 участников'])
  await more().trigger('click')
  expect([rows(), more().text()]).toEqual([60, 'и ещё 15 участников'])
  await more().trigger('click')
  expect([rows(), more().exists()]).toEqual([75, false])
})
