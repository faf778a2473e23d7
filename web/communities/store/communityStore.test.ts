import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { RealtimeEvent } from '@/core/realtime/connectionManager'
import { runSessionResets } from '@/core/session/sessionReset'

// The community service as the store sees it: each call answers what the test scripts, and can be
// held back to answer late.
const api = vi.hoisted(() => ({
  fetchCommunities: vi.fn(),
  fetchCommunity: vi.fn(),
  fetchChannels: vi.fn(),
  fetchRoles: vi.fn(),
  fetchMembers: vi.fn(),
  fetchChannelOverrides: vi.fn(),
  updateRole: vi.fn(),
  reorderChannels: vi.fn(),
  createCommunity: vi.fn(),
}))
const realtime = vi.hoisted(() => ({
  listeners: [] as Array<(e: RealtimeEvent) => void>,
  calls: [] as string[],
}))
const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))

vi.mock('@/core/services/communityApi', () => api)
vi.mock('@/core/realtime/connectionManager', () => ({
  chatConnection: {},
  messengerRealtime: {
    subscribe: (l: (e: RealtimeEvent) => void) => realtime.listeners.push(l),
    subscribeVoiceChannel: (id: string) => realtime.calls.push(`+${id}`),
    unsubscribeVoiceChannel: (id: string) => realtime.calls.push(`-${id}`),
  },
}))
vi.mock('@/core/auth/authApi', () => ({
  getCurrentUser: vi.fn(async () => ({ id: 'user-me', first_name: 'Я', last_name: '', nickname: 'me' })),
}))
vi.mock('@/core/media/peerAvatars', () => ({ ensurePeerAvatars: vi.fn(async () => undefined) }))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({
    ensureProfiles: vi.fn(async () => undefined),
    ingestUserFields: vi.fn(),
    displayName: (id: string, fallback?: string) => fallback ?? id,
  }),
}))
vi.mock('@/core/toast', () => ({ toast }))

const { useCommunityStore } = await import('./communityStore')

function held<T>() {
  let release!: (v: T) => void
  let fail!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    release = res
    fail = rej
  })
  return { promise, release, fail }
}
const flush = () => new Promise((r) => setTimeout(r, 0))

const channel = (id: string, position: number, extra: object = {}) => ({
  id,
  name: `канал ${id}`,
  type: 'text',
  category_id: null,
  position,
  ...extra,
})
const community = (id: string, owner: string) => ({ id, name: `Сообщество ${id}`, owner_id: owner })
const ROLES = [
  {
    id: 'e',
    name: '@everyone',
    color: 0,
    position: 0,
    permissions: 1024,
    is_everyone: true,
    mentionable: false,
    show_separately: false,
  },
]

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  localStorage.setItem('auth_user_id', 'user-me')
  realtime.listeners.length = 0
  realtime.calls.length = 0
  for (const f of Object.values(api)) f.mockReset()
  api.fetchCommunities.mockResolvedValue([])
  api.fetchCommunity.mockImplementation(async (id: string) => community(id, 'user-other'))
  api.fetchChannels.mockResolvedValue({ channels: [], categories: [] })
  api.fetchRoles.mockResolvedValue(ROLES)
  api.fetchMembers.mockResolvedValue([])
  api.fetchChannelOverrides.mockResolvedValue({})
  toast.error.mockReset()
})

describe('community store', () => {
  it('a late answer for the community left behind never shows under the next one', async () => {
    const s = useCommunityStore()
    const late = held<unknown>()
    api.fetchChannels.mockImplementation((id: string) =>
      id === 'a' ? late.promise : Promise.resolve({ channels: [channel('b1', 0)], categories: [] }),
    )
    void s.showCommunity('a')
    await flush()
    await s.showCommunity('b')
    late.release({ channels: [channel('a1', 0)], categories: [] })
    await flush()
    expect(s.channels.map((c) => c.id)).toEqual(['b1'])
    expect(s.activeCommunityId).toBe('b')
  })

  it('a channel of the community shown loads nothing again; another community, or a cleared one, does', async () => {
    const s = useCommunityStore()
    await s.showCommunity('a')
    await s.ensureCommunityShown('a')
    expect(api.fetchMembers).toHaveBeenCalledTimes(1)
    await s.ensureCommunityShown('b')
    expect(api.fetchMembers).toHaveBeenCalledTimes(2)
    s.clearActiveCommunity()
    await s.ensureCommunityShown('b')
    expect(api.fetchMembers).toHaveBeenCalledTimes(3)
  })

  it('judges ownership against the community shown, a viewed one included, however it was reached', async () => {
    const s = useCommunityStore()
    api.fetchCommunity.mockImplementation(async (id: string) =>
      community(id, id === 'mine' ? 'user-me' : 'user-other'),
    )
    await s.showCommunity('mine')
    expect(s.isMemberById('mine')).toBe(false)
    expect(s.isChannelOwner).toBe(true)
    await s.showCommunity('theirs')
    expect(s.isChannelOwner).toBe(false)
  })

  it('puts a role back as it was when its save is refused', async () => {
    const s = useCommunityStore()
    await s.showCommunity('a')
    api.updateRole.mockRejectedValue(new Error('Отказано'))
    await expect(s.updateRole('a', 'e', { permissions: 0, name: 'x' })).rejects.toThrow('Отказано')
    expect(s.roles[0]).toMatchObject({ name: '@everyone', permissions: 1024 })
  })

  it('sends the order of one change once, as shown; a refusal reloads the service order', async () => {
    const s = useCommunityStore()
    api.fetchChannels.mockResolvedValue({
      // listed out of order: renumbering must follow the order shown
      channels: [channel('y', 1), channel('x', 0), channel('z', 2, { category_id: 'k' })],
      categories: [
        { id: 'k2', name: 'Б', position: 1 },
        { id: 'k', name: 'А', position: 0 },
      ],
    })
    await s.showCommunity('a')
    api.reorderChannels.mockResolvedValue(undefined)
    const z = s.channels.find((c) => c.id === 'z')!
    const first = s.applyChannelDrag('a', null, [z, ...s.sortedChannels.filter((c) => !c.category_id)])
    const second = s.applyChannelDrag('a', 'k', [])
    await Promise.all([first, second])
    expect(api.reorderChannels).toHaveBeenCalledTimes(1)
    expect(api.reorderChannels.mock.calls[0][1]).toEqual([
      { id: 'k', type: 'category', parent_id: null, position: 0 },
      { id: 'k2', type: 'category', parent_id: null, position: 1 },
      { id: 'z', type: 'channel', parent_id: null, position: 0 },
      { id: 'x', type: 'channel', parent_id: null, position: 1 },
      { id: 'y', type: 'channel', parent_id: null, position: 2 },
    ])

    api.reorderChannels.mockRejectedValue(new Error('403'))
    api.fetchChannels.mockClear()
    await s.applyCategoryDrag('a', [...s.sortedCategories].reverse())
    await flush()
    expect(toast.error).toHaveBeenCalledWith('Не удалось сохранить порядок')
    expect(api.fetchChannels).toHaveBeenCalledWith('a')
  })

  it('never overlaps order saves: a change during a save goes once that save is answered', async () => {
    const s = useCommunityStore()
    api.fetchChannels.mockResolvedValue({ channels: [channel('x', 0), channel('y', 1)], categories: [] })
    await s.showCommunity('a')
    const answer = held<void>()
    api.reorderChannels.mockReturnValueOnce(answer.promise).mockResolvedValue(undefined)
    const a = s.applyChannelDrag('a', null, [s.channels[1], s.channels[0]])
    await flush()
    const b = s.applyChannelDrag('a', null, [...s.sortedChannels].reverse())
    await flush()
    expect(api.reorderChannels).toHaveBeenCalledTimes(1)
    answer.release()
    await Promise.all([a, b])
    expect(api.reorderChannels).toHaveBeenCalledTimes(2)
    expect(api.reorderChannels.mock.calls[1][1].map((i: { id: string }) => i.id)).toEqual(['x', 'y'])
  })

  it('follows the voice channels of the loaded list: old ones go first, none after a failed reload', async () => {
    const s = useCommunityStore()
    api.fetchChannels.mockResolvedValueOnce({
      channels: [channel('v1', 0, { type: 'voice' })],
      categories: [],
    })
    await s.loadChannels('a')
    api.fetchChannels.mockRejectedValueOnce(new Error('down'))
    await s.loadChannels('a')
    expect(realtime.calls).toEqual(['+v1', '-v1'])
    expect(s.channels).toEqual([])
  })

  it('keeps the known voice members of a channel and drops screen identities', async () => {
    const s = useCommunityStore()
    s.applyVoiceParticipantsUpdate('v', ['u1', 'u2'])
    s.voiceParticipants.set('v', [{ userId: 'u1', isMuted: true }, { userId: 'u2' }])
    for (const l of realtime.listeners) {
      l({ type: 'voice.participants.update', payload: { channelId: 'v', users: ['u1', 'u1-screen', 'u3'] } })
    }
    expect(s.voiceParticipants.get('v')).toEqual([{ userId: 'u1', isMuted: true }, { userId: 'u3' }])
  })

  it('a guest reads and writes its own channel whatever the masks say, but manages nothing', async () => {
    const s = useCommunityStore()
    localStorage.setItem(
      'auth_guest_session',
      JSON.stringify({ guest_user_id: 'guest_1', nickname: 'Гость', channel_id: 'c1' }),
    )
    await s.showCommunity('a')
    const closed = [{ role_id: 'e', allow: 0, deny: 1024 | 2048 | 4096 }]
    api.fetchChannelOverrides.mockResolvedValue({ c1: closed, c2: closed })
    await s.loadChannelOverrides('a')
    expect([s.canReadChannel('c1'), s.canSendChannel('c1'), s.canManageChannelMessages('c1')]).toEqual([
      true,
      true,
      false,
    ])
    expect(s.canReadChannel('c2')).toBe(false)
    // A channel "@everyone" may read is still not the guest's: the service refuses it to a guest.
    // Nor does a guest hand out links, though "@everyone" may: the service refuses it to a guest.
    api.fetchRoles.mockResolvedValue([
      { id: 'e', name: '@everyone', is_everyone: true, permissions: 1024 | 2048 | 128 },
    ])
    await s.loadRoles('a')
    expect([s.canReadChannel('c3'), s.canSendChannel('c3'), s.canCreateGuestInvites('c1')]).toEqual([
      false,
      false,
      false,
    ])
    localStorage.removeItem('auth_guest_session')
    expect([s.canReadChannel('c3'), s.canSendChannel('c3'), s.canCreateGuestInvites('c3')]).toEqual([
      true,
      true,
      true,
    ])
  })

  it('says when its lists are known, and loads the rights again when the service refused what they allowed', async () => {
    const s = useCommunityStore()
    const writers = [{ id: 'e', name: '@everyone', is_everyone: true, permissions: 1024 | 2048 }]
    api.fetchRoles.mockResolvedValue(writers)
    api.fetchChannels.mockResolvedValue({ channels: [channel('c1', 0), channel('c2', 1)], categories: [] })
    const rights = held<unknown>()
    api.fetchChannelOverrides.mockReturnValueOnce(rights.promise)
    const shown = s.showCommunity('a')
    await flush()
    expect(s.shownCommunityId).toBeNull()
    rights.release({})
    await shown
    expect(s.shownCommunityId).toBe('a')
    expect(s.canSendChannel('c1')).toBe(true)

    // the owner takes the right away on the service: nothing here knows it until it is asked again
    api.fetchChannelOverrides.mockResolvedValue({ c1: [{ user_id: 'user-me', allow: 0, deny: 2048 }] })
    api.fetchChannels.mockResolvedValue({ channels: [channel('c1', 0)], categories: [] })
    expect(s.canSendChannel('c1')).toBe(true)
    await s.reloadAccess('a')
    expect([s.canSendChannel('c1'), s.canReadChannel('c1')]).toEqual([false, true])
    expect(s.channels.map((c) => c.id)).toEqual(['c1'])
    // lists of another community are not this one's to reload
    await s.reloadAccess('b')
    expect(api.fetchMembers).toHaveBeenCalledTimes(2)
    s.clearActiveCommunity()
    expect(s.shownCommunityId).toBeNull()
  })

  it('reads malformed permission numbers as no rights, keeps them so, and says so in the log', async () => {
    const s = useCommunityStore()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    api.fetchRoles.mockResolvedValue([
      { ...ROLES[0], permissions: -1 },
      { id: 'r-1', name: 'Всё', permissions: 2 ** 53 + 1, is_everyone: false },
    ])
    api.fetchMembers.mockResolvedValue([{ user_id: 'user-me', role_ids: ['r-1'] }])
    api.fetchChannelOverrides.mockResolvedValue({ c1: [{ role_id: 'e', allow: '2048', deny: 0 }], c2: 'all' })
    await s.showCommunity('a')
    expect([s.canReadChannel('c1'), s.canSendChannel('c1'), s.canSendChannel('c2')]).toEqual([
      false,
      false,
      false,
    ])
    // The role editor and the channel settings save what they show: no bit the service never gave.
    expect(s.roles.map((r) => r.permissions)).toEqual([0, 0])
    expect(s.overridesByChannel).toEqual({ c1: [{ role_id: 'e', allow: 0, deny: 0 }] })
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[community] 2 malformed permission numbers in the roles of a: no rights',
      '[community] 2 malformed permission numbers in the channel overrides of a: no rights',
    ])
  })

  it('empties on sign-out', async () => {
    const s = useCommunityStore()
    api.fetchCommunities.mockResolvedValue([community('a', 'user-me')])
    api.fetchChannels.mockResolvedValue({ channels: [channel('x', 0)], categories: [] })
    await s.loadCommunities()
    await s.showCommunity('a')
    await runSessionResets()
    expect([s.communities, s.channels, s.roles, s.activeCommunityId, s.currentUser]).toEqual([
      [],
      [],
      [],
      null,
      null,
    ])
  })
})
