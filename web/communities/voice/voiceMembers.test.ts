import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

// The users store and the avatars as small stand-ins; the volumes are the real module.
const people = vi.hoisted(() => ({
  names: new Map<string, string>(),
  hidden: new Set<string>(),
  avatars: new Map<string, string>(),
  order: [] as string[],
}))
vi.mock('../store/communityStore', async () => ({
  useCommunityStore: (await import('./fakeVoiceRoom')).useFakeCommunityStore,
}))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({
    displayName: (id: string, fallback?: string) => people.names.get(id) ?? fallback ?? id,
    isHidden: (id: string) => people.hidden.has(id),
    ensureProfiles: async (ids: string[]) => void people.order.push(`profiles ${ids.join()}`),
  }),
}))
vi.mock('@/core/media/peerAvatars', async () => {
  const { computed, toValue } = await import('vue')
  const get = (id: string | null | undefined) => (id ? (people.avatars.get(id) ?? null) : null)
  return {
    ensurePeerAvatars: async (ids: string[]) => void people.order.push(`avatars ${[...ids].join()}`),
    getPeerAvatarUrl: get,
    peerAvatarUrl: (id: () => string) => computed(() => get(toValue(id))),
  }
})
const media = vi.hoisted(() => ({ loads: [] as Array<{ id: string; done: (ok: boolean) => void }> }))
vi.mock('@/core/media/mediaCache', () => ({
  // each load answers when the test says so, as a slow disk or download would
  getCachedMediaUrl: (id: string) =>
    new Promise<string>((resolve, reject) =>
      media.loads.push({ id, done: (ok) => (ok ? resolve(`blob:${id}`) : reject(new Error('offline'))) }),
    ),
}))
vi.mock('@/core/calls', async () => await import('@/core/calls/volumes'))

const { useFakeCommunityStore } = await import('./fakeVoiceRoom')
const { getUserVoiceVolume } = await import('@/core/calls/volumes')
const { USER_ID_KEY } = await import('@/core/session/tokens')
const { default: VoiceParticipantRow } = await import('./VoiceParticipantRow.vue')
const { default: VoiceParticipantContextMenu } = await import('./VoiceParticipantContextMenu.vue')
const { default: VoiceMemberCard } = await import('./VoiceMemberCard.vue')
const { default: CommunityMembersPanel } = await import('./CommunityMembersPanel.vue')
const { default: MembersPanelHost } = await import('./MembersPanelHost.vue')
const { cardGradient, CARD_GRADIENTS } = await import('./memberCard')
const { loadOwnAvatarUrl, useVoiceAvatarUrl } = await import('./useVoiceAvatarUrl')
const { runSessionResets } = await import('@/core/session/sessionReset')

let store: ReturnType<typeof useFakeCommunityStore>
let wrapper: VueWrapper | null = null

const ME = {
  id: 'me',
  first_name: 'Анна',
  last_name: 'Петрова',
  nickname: 'anna',
  avatar_media_id: null,
  profile_completed: true,
}

beforeEach(() => {
  setActivePinia(createPinia())
  store = useFakeCommunityStore()
  store.currentUser = ME
  localStorage.clear()
  localStorage.setItem(USER_ID_KEY, 'me')
  people.names.clear()
  people.hidden.clear()
  people.avatars.clear()
  people.order.length = 0
  media.loads.length = 0
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('voice participant row', () => {
  type Case = {
    name: string
    userId: string
    muted?: boolean
    set: (s: typeof store) => void
    status: string
  }
  const remote = (s: typeof store, video: boolean, owner = 'bob') => {
    s.voiceRemoteScreenShareAvailable = true
    s.voiceRemoteScreenShareUserId = owner
    s.voiceRemoteScreenShareVideoPub = video ? {} : null
    s.voiceRemoteScreenShareAudioPub = {}
  }
  const cases: Case[] = [
    { name: 'nobody streams', userId: 'bob', set: () => undefined, status: 'none' },
    {
      name: 'muted wins over a share',
      userId: 'bob',
      muted: true,
      set: (s) => remote(s, true),
      status: 'muted',
    },
    { name: "bob's share with a picture", userId: 'bob', set: (s) => remote(s, true), status: 'screen' },
    { name: "bob's sound-only share", userId: 'bob', set: (s) => remote(s, false), status: 'audio' },
    { name: "someone else's share", userId: 'bob', set: (s) => remote(s, true, 'carl'), status: 'none' },
    {
      name: 'own browser sound',
      userId: 'me',
      set: (s) => ((s.voiceScreenShareEnabled = true), (s.voiceScreenShareType = 'audio')),
      status: 'audio',
    },
    {
      name: 'own browser screen',
      userId: 'me',
      set: (s) => ((s.voiceScreenShareEnabled = true), (s.voiceScreenShareType = 'window')),
      status: 'screen',
    },
    {
      name: 'own native sound',
      userId: 'me',
      set: (s) => ((s.voiceNativeScreenShareEnabled = true), (s.voiceNativeScreenShareMode = 'audio')),
      status: 'audio',
    },
    {
      name: "a remote share is not the user's own",
      userId: 'me',
      set: (s) => remote(s, true, 'me'),
      status: 'none',
    },
  ]
  it.each(cases)('status icon: $name', async ({ userId, muted, set, status }) => {
    set(store)
    wrapper = mount(VoiceParticipantRow, { props: { participant: { userId, isMuted: muted } } })
    const icon = wrapper.find('[data-status]')
    expect(icon.exists() ? icon.attributes('data-status') : 'none').toBe(status)
    if (status === 'audio') expect(icon.attributes('title')).toBe('Транслирует аудио')
    if (status === 'screen') expect(icon.attributes('title')).toBe('Демонстрирует экран')
  })

  it('names the member as text, green while speaking, and says when privacy hides the profile', async () => {
    people.hidden.add('bob-0000-1111')
    wrapper = mount(VoiceParticipantRow, {
      props: { participant: { userId: 'bob-0000-1111', isSpeaking: true } },
    })
    const name = wrapper.find('[data-testid="voice-participant-name"]')
    expect(name.text()).toBe('bob-0000')
    expect(name.attributes('title')).toBe('Пользователь скрыт настройками приватности')
    expect(name.classes()).toContain('text-green-600')

    // a community nickname is shown as text; privacy still names the row's tooltip
    store.members = [{ user_id: 'bob-0000-1111', role_ids: [], nickname: '<b>Боб</b>' }]
    await flushPromises()
    expect(name.text()).toBe('<b>Боб</b>')
    expect(name.find('b').exists()).toBe(false)
    expect(name.attributes('title')).toBe('Пользователь скрыт настройками приватности')
  })

  it('a primary click opens the member card at the pointer', async () => {
    wrapper = mount(
      {
        render: () =>
          h(VoiceParticipantContextMenu, { userId: 'bob', name: 'Боб' }, () =>
            h(VoiceParticipantRow, { participant: { userId: 'bob' } }),
          ),
      },
      { attachTo: document.body },
    )
    expect(document.querySelector('[data-testid="voice-member-card"]')).toBeNull()
    await wrapper
      .find('[data-testid="voice-participant"]')
      .trigger('click', { button: 0, clientX: 40, clientY: 60 })
    await flushPromises()
    expect(document.querySelector('[data-testid="voice-member-card"]')?.getAttribute('data-user-id')).toBe(
      'bob',
    )
    expect(document.body.textContent).toContain('Действия с участником')
  })
})

describe('voice member card', () => {
  it('has no volume slider for the signed-in user and names them from the profile', async () => {
    wrapper = mount(VoiceMemberCard, { props: { userId: 'me', name: 'me' } })
    await flushPromises()
    expect(wrapper.find('[data-testid="voice-member-name"]').text()).toBe('Анна Петрова')
    expect(wrapper.find('[data-testid="voice-member-slider"]').exists()).toBe(false)
    expect(people.order).toEqual([])
  })

  it("sets another member's voice volume from 0 to 200 % and loads the profile, then the avatar", async () => {
    people.names.set('bob', 'Боб Иванов')
    wrapper = mount(VoiceMemberCard, { props: { userId: 'bob', name: 'bob' } })
    await flushPromises()
    expect(people.order).toEqual(['profiles bob', 'avatars bob'])
    expect(wrapper.find('[data-testid="voice-member-name"]').text()).toBe('Боб Иванов')
    expect(wrapper.find('[data-testid="voice-member-volume"]').text()).toBe('100%')
    const slider = wrapper.find('[data-testid="voice-member-slider"]')
    expect([slider.attributes('min'), slider.attributes('max'), slider.attributes('step')]).toEqual([
      '0',
      '200',
      '1',
    ])
    await slider.setValue('150')
    expect(getUserVoiceVolume('bob')).toBe(150)
    expect(wrapper.find('[data-testid="voice-member-volume"]').text()).toBe('150%')
    expect(slider.attributes('title')).toBe('150%')
  })

  it.each([
    ['b', 0], // 98
    ['c', 1], // 99
    ['user-42', 6], // 594
  ])('the band of %s takes gradient %i', (id, index) => {
    const [from, to] = CARD_GRADIENTS[index]
    expect(cardGradient(id)).toBe(`linear-gradient(135deg, ${from}, ${to})`)
  })
})

describe('community members panel', () => {
  it('shows nickname or name with roles, and the hidden tooltip only without a nickname', async () => {
    store.roles = [
      {
        id: 'r1',
        name: 'Модератор',
        color: 0,
        position: 1,
        permissions: 0,
        is_everyone: false,
        mentionable: false,
        show_separately: false,
      },
      {
        id: 'r2',
        name: 'Ветеран',
        color: 0,
        position: 2,
        permissions: 0,
        is_everyone: false,
        mentionable: false,
        show_separately: false,
      },
    ]
    store.members = [
      { user_id: 'hidden-nick', role_ids: ['r1', 'gone', 'r2'], nickname: '  Ночной  ' },
      { user_id: 'hidden-plain-id', role_ids: [] },
      { user_id: 'open', role_ids: [] },
    ]
    people.hidden.add('hidden-nick').add('hidden-plain-id')
    people.names.set('hidden-plain-id', 'Аноним').set('open', 'Вера')
    wrapper = mount(CommunityMembersPanel)
    await flushPromises()
    const rows = wrapper.findAll('[data-testid="community-member"]')
    const name = (i: number) => rows[i].find('[data-testid="community-member-name"]')
    expect(rows.map((_, i) => [name(i).text(), name(i).attributes('title')])).toEqual([
      ['Ночной', 'Ночной'],
      ['Аноним', 'Пользователь скрыт настройками приватности'],
      ['Вера', 'Вера'],
    ])
    expect(rows[0].find('[data-testid="community-member-roles"]').text()).toBe(
      '\u2068Модератор\u2069, \u2068Ветеран\u2069',
    )
    expect(rows[1].find('[data-testid="community-member-roles"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="members-count"]').text()).toBe('3')
    expect(people.order).toEqual(['avatars hidden-nick,hidden-plain-id,open'])

    store.membersPanelOpen = true
    await wrapper.find('[data-testid="members-panel-close"]').trigger('click')
    expect(store.membersPanelOpen).toBe(false)
  })
})

describe('voice avatar url', () => {
  it('loads the own avatar once at a time and keeps it; others come from the peer avatars', async () => {
    await runSessionResets()
    const first = loadOwnAvatarUrl('me', 'm1')
    const second = loadOwnAvatarUrl('me', 'm1')
    expect(media.loads.map((l) => l.id)).toEqual(['m1'])
    media.loads[0].done(true)
    expect(await Promise.all([first, second])).toEqual(['blob:m1', 'blob:m1'])
    expect(await loadOwnAvatarUrl('me', 'm1')).toBe('blob:m1')
    expect(media.loads).toHaveLength(1)

    people.avatars.set('bob', 'blob:bob')
    store.currentUser = { ...ME, avatar_media_id: 'm1' }
    const id = ref<string | null>('me')
    const { url } = useVoiceAvatarUrl(id)
    await flushPromises()
    expect(url.value).toBe('blob:m1')
    id.value = 'bob'
    await flushPromises()
    expect(url.value).toBe('blob:bob')
    expect(people.order).toContain('avatars bob')
    id.value = null
    await flushPromises()
    expect(url.value).toBeNull()
  })

  it('a failed own load answers none to everyone who waited for it', async () => {
    await runSessionResets()
    const first = loadOwnAvatarUrl('me', 'm2')
    const waiting = loadOwnAvatarUrl('me', 'm2')
    media.loads[0].done(false)
    expect(await Promise.all([first, waiting])).toEqual([null, null])
  })
})

describe('members panel beside the main area', () => {
  it('opens when a voice channel is entered and shows only on community pages', async () => {
    store.channels = [
      { id: 't1', name: 'общий', type: 'text', category_id: null, position: 0 },
      { id: 'v1', name: 'Болталка', type: 'voice', category_id: null, position: 1 },
    ]
    const Page = { render: () => h('div') }
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/c/:communityId', name: 'community', component: Page },
        { path: '/c/:communityId/channel/:channelId', name: 'channel', component: Page },
        { path: '/chat/:conversationId', name: 'chat', component: Page },
      ],
    })
    await router.push('/c/c1/channel/t1')
    wrapper = mount(MembersPanelHost, { global: { plugins: [router] } })
    const shown = () => wrapper!.find('[data-testid="community-members-panel"]').exists()
    const go = async (path: string) => {
      await router.push(path)
      await flushPromises()
    }
    expect(shown()).toBe(false)
    await go('/c/c1/channel/v1')
    expect(store.membersPanelOpen).toBe(true)
    expect(shown()).toBe(true)
    await go('/chat/5')
    expect(shown()).toBe(false)
    await go('/c/c1')
    expect(shown()).toBe(true)
    store.membersPanelOpen = false
    await go('/c/c1/channel/t1')
    expect(store.membersPanelOpen).toBe(false)
  })
})
