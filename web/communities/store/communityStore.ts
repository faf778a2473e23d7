// The community store ("community"): the user's communities, the one being shown with its channels,
// categories, roles, members and channel overrides, the signed-in user, and the access questions
// of the views. Records stay as the service sent them; the lists are replaced, never edited in
// place, so views that read them update. The voice half lives in voiceMembers.ts (the member lists
// of the loaded voice channels) and voice/ (the joined channel's room).
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { getCurrentUser } from '@/core/auth/authApi'
import { appLog } from '@/core/shell/log'
import * as api from '@/core/services/communityApi'
import { registerSessionReset } from '@/core/session/sessionReset'
import { getUserId, isGuestUserId, readGuestSession } from '@/core/session/tokens'
import { useUserStore } from '@/core/users/userStore'
import { byPosition } from './channelOrder'
import { useChannelStructure } from './channelStructure'
import { latestOnly } from './latestOnly'
import type {
  Channel,
  ChannelCategory,
  Community,
  CommunityMember,
  CommunityRole,
  CommunityViewer,
  OverridesByChannel,
} from './models'
import { CommunityPermissions as P } from './permissionBits'
import {
  canInChannel,
  computeChannelPermissions,
  permissionSubject,
  withSoundOverrideMasks,
  withSoundRoleMasks,
} from './permissions'
import { useVoiceMembers } from './voiceMembers'
import { useVoiceChannelRoom } from './voice/voiceRoom'

export type RoleFields = api.RoleFields
export interface CommunityFields {
  name: string
  description: string
  icon_url?: string | null
  is_public: boolean
}

const LOG = '[community]'

/** Malformed permission numbers are read as no rights; the log says where they came from. */
function noteMalformed(count: number, what: string, communityId: string): void {
  if (count > 0)
    appLog('warn', `${LOG} ${count} malformed permission numbers in the ${what} of ${communityId}: no rights`)
}

export const useCommunityStore = defineStore('community', () => {
  const users = useUserStore()

  const communities = shallowRef<Community[]>([])
  const viewedCommunity = shallowRef<Community | null>(null)
  const activeCommunityId = ref<string | null>(null)
  const channels = shallowRef<Channel[]>([])
  const categories = shallowRef<ChannelCategory[]>([])
  const roles = shallowRef<CommunityRole[]>([])
  const members = shallowRef<CommunityMember[]>([])
  const overridesByChannel = shallowRef<OverridesByChannel>({})
  const loading = ref(false)
  /** The active community's channel list is being fetched. */
  const channelsLoading = ref(false)
  const error = ref<string | null>(null)
  const currentUser = shallowRef<CommunityViewer | null>(null)
  const membersPanelOpen = ref(false)

  // Whose lists the four lists and the overrides are: they describe one community at a time.
  let listsOf: string | null = null
  const tags = latestOnly(() => activeCommunityId.value)

  // ---- look-ups ----

  function getCommunityById(id: string | null | undefined): Community | null {
    if (!id) return null
    return (
      communities.value.find((c) => c.id === id) ??
      (viewedCommunity.value?.id === id ? viewedCommunity.value : null)
    )
  }
  const isMemberById = (id: string | null | undefined) => !!id && communities.value.some((c) => c.id === id)
  /** The community being shown, a membership or only viewed: ownership is judged against it. */
  const activeCommunity = computed(() => getCommunityById(activeCommunityId.value))
  const sortedChannels = computed(() => byPosition(channels.value))
  const sortedCategories = computed(() => byPosition(categories.value))
  const rolesById = computed(() => new Map(roles.value.map((r) => [r.id, r])))
  const membersById = computed(() => new Map(members.value.map((m) => [m.user_id, m])))
  const getRole = (id: string) => rolesById.value.get(id) ?? null
  const getMember = (userId: string) => membersById.value.get(userId) ?? null

  const viewerId = () => currentUser.value?.id ?? getUserId()
  // A scan rather than the id map: the permission checks need only this one entry, and a new list
  // of thousands of members then costs them no map of all of them.
  const currentMember = computed(() => {
    const id = viewerId()
    return id ? (members.value.find((m) => m.user_id === id) ?? null) : null
  })

  function participantDisplayName(userId: string, fallback?: string): string {
    const nick = getMember(userId)?.nickname?.trim()
    if (nick) return nick
    const me = currentUser.value
    if (me && me.id === userId) {
      const full = [me.first_name?.trim(), me.last_name?.trim()].filter(Boolean).join(' ').trim()
      if (full) return full
      if (me.nickname?.trim()) return me.nickname.trim()
    }
    return fallback !== undefined ? users.displayName(userId, fallback) : `Пользователь ${userId.slice(0, 8)}`
  }

  async function ensureMemberProfiles(ids: Iterable<string | null | undefined>): Promise<void> {
    const list = [...new Set([...ids].filter((id): id is string => !!id && !isGuestUserId(id)))]
    if (list.length) await users.ensureProfiles(list)
  }

  const voice = useVoiceMembers()
  const voiceRoom = useVoiceChannelRoom({
    voiceParticipants: voice.voiceParticipants,
    channels: () => channels.value,
    activeCommunityId: () => activeCommunityId.value,
    ensureListed: (ids) => void ensureMemberProfiles(ids).catch(() => undefined),
    learnGuestName: (id, name) => users.ingestUserFields(id, { displayName: name, nickname: name }),
  })

  // ---- permissions ----

  const isChannelOwner = computed(() => {
    const id = viewerId()
    return !!id && !!activeCommunity.value && activeCommunity.value.owner_id === id
  })
  const subject = computed(() =>
    permissionSubject({
      userId: viewerId(),
      isOwner: isChannelOwner.value,
      roles: roles.value,
      rolesById: rolesById.value,
      memberRoleIds: currentMember.value ? (currentMember.value.role_ids ?? []) : null,
    }),
  )
  const inGuestChannel = (channelId: string) => readGuestSession()?.channel_id === channelId
  const channelPermissions = (channelId: string) =>
    computeChannelPermissions(subject.value, overridesByChannel.value[channelId])
  const can = (channelId: string, bit: number) =>
    canInChannel(subject.value, overridesByChannel.value[channelId], bit)

  // A guest holds its invite's channel and no other, whatever "@everyone" may read: the service
  // refuses the others to it.
  const canReadChannel = (channelId: string) =>
    readGuestSession() ? inGuestChannel(channelId) : can(channelId, P.ReadMessages)
  const canSendChannel = (channelId: string) =>
    readGuestSession() ? inGuestChannel(channelId) : can(channelId, P.SendMessages)
  const canManageChannelMessages = (channelId: string) =>
    !readGuestSession() && can(channelId, P.ManageMessages)
  // Links are a member's to hand out: whatever "@everyone" may, the service refuses them to a guest.
  const canCreateGuestInvites = (channelId: string) =>
    !readGuestSession() && (isChannelOwner.value || can(channelId, P.CreateInvite))

  // ---- loads ----

  async function loadCommunities(): Promise<void> {
    loading.value = true
    error.value = null
    const ticket = tags.take('community')
    try {
      const list = (await api.fetchCommunities()) as Community[]
      if (tags.current('community', ticket)) communities.value = list
    } catch (e) {
      error.value = 'Не удалось загрузить сообщества'
      console.error('Failed to load communities:', e)
    } finally {
      loading.value = false
    }
  }

  let communityTicket = 0
  async function loadCommunity(id: string): Promise<Community | null> {
    const ticket = ++communityTicket
    try {
      const c = (await api.fetchCommunity(id)) as Community
      if (ticket === communityTicket && (!activeCommunityId.value || activeCommunityId.value === id)) {
        viewedCommunity.value = c
      }
      return c
    } catch (e) {
      console.error('Failed to load community:', e)
      return null
    }
  }

  async function loadChannels(communityId: string): Promise<void> {
    voice.unfollowVoiceChannels(channels.value)
    const ticket = tags.take('channels')
    channelsLoading.value = true
    let next: { channels: Channel[]; categories: ChannelCategory[] } = { channels: [], categories: [] }
    try {
      next = (await api.fetchChannels(communityId)) as typeof next
    } catch (e) {
      console.error('Failed to load channels:', e)
    }
    if (!tags.current('channels', ticket, communityId)) return
    channels.value = next.channels
    categories.value = next.categories
    channelsLoading.value = false
    voice.followVoiceChannels(next.channels)
  }

  async function loadRoles(communityId: string): Promise<void> {
    const ticket = tags.take('roles')
    let list: CommunityRole[] = []
    try {
      list = (await api.fetchRoles(communityId)) as CommunityRole[]
    } catch (e) {
      console.error('Failed to load roles:', e)
    }
    if (!tags.current('roles', ticket, communityId)) return
    const sound = withSoundRoleMasks(list)
    noteMalformed(sound.malformed, 'roles', communityId)
    roles.value = sound.roles
  }

  async function loadMembers(communityId: string): Promise<void> {
    const ticket = tags.take('members')
    let list: CommunityMember[] = []
    try {
      list = (await api.fetchMembers(communityId)) as CommunityMember[]
    } catch (e) {
      console.error('Failed to load members:', e)
    }
    if (!tags.current('members', ticket, communityId)) return
    // The lists ask for the profiles of the rows they draw (useMemberPage), not of every member.
    members.value = list
  }

  async function loadChannelOverrides(communityId: string): Promise<void> {
    const ticket = tags.take('overrides')
    let map: unknown = {}
    try {
      map = await api.fetchChannelOverrides(communityId)
    } catch (e) {
      console.error('Failed to load channel overrides:', e)
    }
    if (!tags.current('overrides', ticket, communityId)) return
    const sound = withSoundOverrideMasks(map)
    noteMalformed(sound.malformed, 'channel overrides', communityId)
    overridesByChannel.value = sound.overrides
  }

  async function loadCurrentUser(): Promise<void> {
    const guest = readGuestSession()
    if (guest) {
      currentUser.value = {
        id: guest.guest_user_id,
        first_name: guest.nickname,
        last_name: '',
        nickname: guest.nickname,
        avatar_media_id: null,
        profile_completed: true,
      }
      users.ingestUserFields(guest.guest_user_id, { nickname: guest.nickname, displayName: guest.nickname })
      return
    }
    if (!getUserId()) return
    const ticket = tags.take('currentUser')
    try {
      const me = await getCurrentUser()
      if (!tags.current('currentUser', ticket)) return
      currentUser.value = me
      users.ingestUserFields(me.id, {
        firstName: me.first_name,
        lastName: me.last_name,
        nickname: me.nickname,
        avatarMediaId: me.avatar_media_id,
      })
    } catch {
      if (tags.current('currentUser', ticket)) currentUser.value = null
    }
  }

  function emptyLists(): void {
    shownCommunityId.value = null
    voice.unfollowVoiceChannels(channels.value)
    channels.value = []
    categories.value = []
    roles.value = []
    members.value = []
    overridesByChannel.value = {}
  }

  /**
   * Shows a community: it becomes the active one and everything of it loads. The community page,
   * the channel sidebar and the channel page all call it for the routed id; they share one round
   * of loads, and a switch to another community empties the lists first, so nothing of the
   * previous community shows under the new one.
   */
  let showing: { id: string; done: Promise<void> } | null = null
  // The community whose round of loads has finished since its lists were last emptied: until then
  // a channel missing from the list, or a right missing from the masks, may still come.
  const shownCommunityId = ref<string | null>(null)
  function showCommunity(id: string): Promise<void> {
    if (showing?.id === id && activeCommunityId.value === id) return showing.done
    activeCommunityId.value = id
    if (listsOf !== id) {
      emptyLists()
      listsOf = id
    }
    const round = { id, done: Promise.resolve() }
    round.done = (async () => {
      if (!getCommunityById(id)) await loadCommunity(id)
      await Promise.all([
        loadChannels(id),
        loadCurrentUser(),
        loadMembers(id),
        loadRoles(id),
        loadChannelOverrides(id),
      ])
    })().finally(() => {
      if (showing !== round) return
      showing = null
      if (listsOf === id) shownCommunityId.value = id
    })
    showing = round
    return round.done
  }

  /** Shows a community unless it is shown already: a page of one of its channels reloads nothing. */
  function ensureCommunityShown(id: string): Promise<void> {
    if (shownCommunityId.value === id && activeCommunityId.value === id && !showing) return Promise.resolve()
    return showCommunity(id)
  }

  /** The channels and the rights again: the service refused what the lists shown allowed. */
  async function reloadAccess(id: string): Promise<void> {
    if (listsOf !== id) return
    await Promise.all([loadChannels(id), loadMembers(id), loadRoles(id), loadChannelOverrides(id)])
  }

  function clearActiveCommunity(): void {
    emptyLists()
    tags.dropAll()
    listsOf = null
    showing = null
    activeCommunityId.value = null
    channelsLoading.value = false
    membersPanelOpen.value = false
  }

  // ---- communities ----

  async function createNewCommunity(fields: CommunityFields): Promise<Community> {
    loading.value = true
    error.value = null
    try {
      const created = (await api.createCommunity(fields)) as Community
      communities.value = [created, ...communities.value.filter((c) => c.id !== created.id)]
      activeCommunityId.value = created.id
      return created
    } catch (e) {
      error.value = 'Не удалось создать сообщество'
      throw e
    } finally {
      loading.value = false
    }
  }

  async function join(id: string): Promise<void> {
    loading.value = true
    error.value = null
    try {
      await api.joinCommunity(id)
    } catch (e) {
      error.value = 'Не удалось присоединиться к сообществу'
      loading.value = false
      throw e
    }
    loading.value = false
    await loadCommunities()
    // Membership changes what the member list and the permissions say.
    if (activeCommunityId.value === id) void loadMembers(id)
  }

  async function leave(id: string): Promise<void> {
    await api.leaveCommunity(id)
    communities.value = communities.value.filter((c) => c.id !== id)
    if (activeCommunityId.value === id) void loadMembers(id)
  }

  async function updateCommunityDetails(
    id: string,
    fields: { name: string; description: string; is_public: boolean; icon_url?: string },
  ): Promise<void> {
    await api.updateCommunity(id, fields)
    const patch = (c: Community) => (c.id === id ? { ...c, ...fields } : c)
    communities.value = communities.value.map(patch)
    if (viewedCommunity.value?.id === id) viewedCommunity.value = patch(viewedCommunity.value)
  }

  // ---- roles and members ----

  async function createRole(id: string, fields: RoleFields): Promise<CommunityRole> {
    const { name, color, position, permissions, mentionable, show_separately } = fields
    const role = (await api.createRole(id, {
      name,
      color,
      position,
      permissions,
      mentionable,
      show_separately,
    })) as CommunityRole
    const [sound] = withSoundRoleMasks([role]).roles
    if (listsOf === id) roles.value = [...roles.value, sound]
    return sound
  }

  const ROLE_KEYS = ['name', 'color', 'position', 'permissions', 'mentionable', 'show_separately'] as const

  /** Shown at once; a refused save puts the role back as it was and raises the error. */
  async function updateRole(id: string, roleId: string, fields: Partial<RoleFields>): Promise<void> {
    const given: Record<string, unknown> = {}
    for (const k of ROLE_KEYS) if (fields[k] !== undefined) given[k] = fields[k]
    const before = roles.value.find((r) => r.id === roleId) ?? null
    if (before) roles.value = roles.value.map((r) => (r.id === roleId ? { ...r, ...given } : r))
    try {
      await api.updateRole(id, roleId, given as unknown as RoleFields)
    } catch (e) {
      if (before) roles.value = roles.value.map((r) => (r.id === roleId ? before : r))
      throw e
    }
  }

  async function deleteRole(id: string, roleId: string): Promise<void> {
    await api.deleteRole(id, roleId)
    roles.value = roles.value.filter((r) => r.id !== roleId)
  }

  const patchMember = (userId: string, patch: Partial<CommunityMember>) => {
    members.value = members.value.map((m) => (m.user_id === userId ? { ...m, ...patch } : m))
  }

  async function kickMember(id: string, userId: string): Promise<void> {
    await api.kickMember(id, userId)
    members.value = members.value.filter((m) => m.user_id !== userId)
  }

  async function setMemberRoles(id: string, userId: string, roleIds: string[]): Promise<void> {
    await api.setMemberRoles(id, userId, roleIds)
    patchMember(userId, { role_ids: [...roleIds] })
  }

  async function setMemberNickname(id: string, userId: string, nickname: string): Promise<void> {
    await api.setMemberNickname(id, userId, nickname)
    patchMember(userId, { nickname })
  }

  const structure = useChannelStructure({
    channels,
    categories,
    listsOf: () => listsOf,
    reloadChannels: loadChannels,
  })

  function toggleMembersPanel(): void {
    membersPanelOpen.value = !membersPanelOpen.value
  }

  /** Sign-out: the room is left and the voice channels unfollowed before the lists go. */
  async function reset(): Promise<void> {
    const leaving = voiceRoom.disconnectVoice()
    clearActiveCommunity()
    communities.value = []
    viewedCommunity.value = null
    currentUser.value = null
    error.value = null
    loading.value = false
    voice.resetVoiceMembers()
    await leaving
  }
  // Sign-out: the next user must not see this one's communities.
  registerSessionReset('community', reset)

  return {
    communities,
    viewedCommunity,
    activeCommunityId,
    activeCommunity,
    channels,
    categories,
    sortedChannels,
    sortedCategories,
    roles,
    members,
    overridesByChannel,
    loading,
    channelsLoading,
    shownCommunityId,
    error,
    currentUser,
    currentMember,
    membersPanelOpen,
    getCommunityById,
    isMemberById,
    getRole,
    getMember,
    participantDisplayName,
    ensureMemberProfiles,
    isChannelOwner,
    channelPermissions,
    canReadChannel,
    canSendChannel,
    canManageChannelMessages,
    canCreateGuestInvites,
    loadCommunities,
    loadCommunity,
    loadChannels,
    loadRoles,
    loadMembers,
    loadChannelOverrides,
    loadCurrentUser,
    showCommunity,
    ensureCommunityShown,
    reloadAccess,
    clearActiveCommunity,
    createNewCommunity,
    join,
    leave,
    updateCommunityDetails,
    createRole,
    updateRole,
    deleteRole,
    kickMember,
    setMemberRoles,
    setMemberNickname,
    ...structure,
    toggleMembersPanel,
    reset,
    ...voice,
    ...voiceRoom,
  }
})

export type CommunityStore = ReturnType<typeof useCommunityStore>
