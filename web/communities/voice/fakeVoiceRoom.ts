// Tests of the voice views: a community store with the voice room's names, whose operations change
// its state the way the real room does (a join settles only after an await and can fail with the
// room's reason; deafen mutes and restores). Not part of the application.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { vi } from 'vitest'
import type { Track } from 'livekit-client'
import type {
  Channel,
  ChannelCategory,
  Community,
  CommunityMember,
  CommunityRole,
  CommunityViewer,
} from '../store/models'
import type { VoiceParticipant } from '../store/voiceMembers'
import type { VoiceShareMode } from './voiceRoom'

export interface FakeTrack {
  attach: ReturnType<typeof vi.fn>
  detach: ReturnType<typeof vi.fn>
  setVolume: ReturnType<typeof vi.fn>
}

export function fakeTrack(): FakeTrack & Track {
  return { attach: vi.fn(), detach: vi.fn(), setVolume: vi.fn() } as unknown as FakeTrack & Track
}

type Action = (...args: never[]) => unknown

/** The latest fake store's operations as spies (the store itself wraps what it returns). */
export const voiceSpies: Record<string, ReturnType<typeof vi.fn>> = {}

function spy<F extends Action>(name: string, impl: F): F {
  const fn = vi.fn(impl)
  voiceSpies[name] = fn
  return ((...args: Parameters<F>) => fn(...args)) as F
}

export const useFakeCommunityStore = defineStore('community', () => {
  const communities = shallowRef<Community[]>([])
  const channels = shallowRef<Channel[]>([])
  const categories = shallowRef<ChannelCategory[]>([])
  const byPosition = <T extends { position: number }>(list: T[]) =>
    [...list].sort((a, b) => a.position - b.position)
  const sortedChannels = computed(() => byPosition(channels.value))
  const sortedCategories = computed(() => byPosition(categories.value))
  const members = shallowRef<CommunityMember[]>([])
  const roles = shallowRef<CommunityRole[]>([])
  const currentUser = shallowRef<CommunityViewer | null>(null)
  const membersPanelOpen = ref(false)
  const channelsLoading = ref(false)

  const activeVoiceChannelId = ref<string | null>(null)
  const activeVoiceChannelName = ref<string | null>(null)
  const activeVoiceCommunityId = ref<string | null>(null)
  const activeCommunityId = ref<string | null>(null)
  const voiceParticipants = shallowRef(new Map<string, VoiceParticipant[]>())
  const voiceMuted = ref(false)
  const voiceDeafened = ref(false)
  const voiceConnecting = ref(false)
  const voiceError = ref<string | null>(null)
  const voicePing = ref(0)
  const voiceScreenShareEnabled = ref(false)
  const voiceScreenShareType = ref<VoiceShareMode | null>(null)
  const voiceLocalScreenShareTrack = shallowRef<{ track?: Track } | null>(null)
  const voiceNativeScreenShareEnabled = ref(false)
  const voiceNativeScreenShareMode = ref<'screen' | 'window' | 'audio' | null>(null)
  const voiceRemoteScreenShareAvailable = ref(false)
  const voiceRemoteScreenShareUserId = ref<string | null>(null)
  const voiceRemoteScreenShareVideoPub = shallowRef<object | null>(null)
  const voiceRemoteScreenShareAudioPub = shallowRef<object | null>(null)
  const voiceRemoteScreenShareSubscribed = ref(false)
  const voiceRemoteScreenShareVideo = shallowRef<Track | null>(null)
  const voiceRemoteScreenShareAudio = shallowRef<Track | null>(null)
  const voiceRemoteAudioTracks = shallowRef(new Map<string, Track>())

  /** What the next join ends with: joined, or the room's reason. */
  const nextJoinFails = ref<string | null>(null)

  const connectVoice = spy('connectVoice', async (channelId: string) => {
    if (activeVoiceChannelId.value === channelId) return
    voiceConnecting.value = true
    voiceError.value = null
    await Promise.resolve()
    if (nextJoinFails.value) {
      voiceError.value = nextJoinFails.value
      activeVoiceChannelId.value = null
    } else {
      activeVoiceChannelId.value = channelId
      activeVoiceCommunityId.value = activeCommunityId.value
      activeVoiceChannelName.value = channels.value.find((c) => c.id === channelId)?.name ?? null
    }
    voiceConnecting.value = false
  })
  const disconnectVoice = spy('disconnectVoice', async () => {
    activeVoiceChannelId.value = null
    activeVoiceCommunityId.value = null
    activeVoiceChannelName.value = null
    voiceMuted.value = false
    voiceDeafened.value = false
  })
  const setVoiceMuted = spy('setVoiceMuted', (muted: boolean) => {
    voiceMuted.value = muted
  })
  const toggleVoiceMute = spy('toggleVoiceMute', () => setVoiceMuted(!voiceMuted.value))
  let muteBeforeDeafen = false
  const toggleVoiceDeafen = spy('toggleVoiceDeafen', () => {
    voiceDeafened.value = !voiceDeafened.value
    if (voiceDeafened.value) {
      muteBeforeDeafen = voiceMuted.value
      voiceMuted.value = true
    } else voiceMuted.value = muteBeforeDeafen
  })
  const startVoiceScreenShare = spy('startVoiceScreenShare', async (mode: VoiceShareMode) => {
    voiceScreenShareEnabled.value = true
    voiceScreenShareType.value = mode
  })
  const stopVoiceScreenShare = spy('stopVoiceScreenShare', async () => {
    voiceScreenShareEnabled.value = false
    voiceScreenShareType.value = null
    voiceLocalScreenShareTrack.value = null
  })
  const startNativeVoiceScreenShare = spy('startNativeVoiceScreenShare', async () => undefined)
  const stopNativeVoiceScreenShare = spy('stopNativeVoiceScreenShare', async () => {
    voiceNativeScreenShareEnabled.value = false
    voiceNativeScreenShareMode.value = null
  })
  const subscribeVoiceScreenShare = spy('subscribeVoiceScreenShare', () => {
    voiceRemoteScreenShareSubscribed.value = true
  })
  const unsubscribeVoiceScreenShare = spy('unsubscribeVoiceScreenShare', () => {
    voiceRemoteScreenShareSubscribed.value = false
    voiceRemoteScreenShareVideo.value = null
    voiceRemoteScreenShareAudio.value = null
  })

  const getMember = (userId: string) => members.value.find((m) => m.user_id === userId) ?? null
  const getRole = (id: string) => roles.value.find((r) => r.id === id) ?? null
  const participantDisplayName = (userId: string, fallback?: string) =>
    getMember(userId)?.nickname?.trim() || fallback || userId
  const readable = ref(new Set<string>())
  const canReadChannel = (id: string) => readable.value.has(id)
  const canCreateGuestInvites = (id: string) => readable.value.has(id)

  return {
    communities,
    channels,
    categories,
    sortedChannels,
    sortedCategories,
    getCommunityById: (id: string | null | undefined) => communities.value.find((c) => c.id === id) ?? null,
    isMemberById: (id: string | null | undefined) => communities.value.some((c) => c.id === id),
    members,
    roles,
    currentUser,
    membersPanelOpen,
    channelsLoading,
    activeCommunityId,
    activeVoiceChannelId,
    activeVoiceChannelName,
    activeVoiceCommunityId,
    voiceParticipants,
    voiceMuted,
    voiceDeafened,
    voiceConnecting,
    voiceError,
    voicePing,
    voiceScreenShareEnabled,
    voiceScreenShareType,
    voiceLocalScreenShareTrack,
    voiceNativeScreenShareEnabled,
    voiceNativeScreenShareMode,
    voiceRemoteScreenShareAvailable,
    voiceRemoteScreenShareUserId,
    voiceRemoteScreenShareVideoPub,
    voiceRemoteScreenShareAudioPub,
    voiceRemoteScreenShareSubscribed,
    voiceRemoteScreenShareVideo,
    voiceRemoteScreenShareAudio,
    voiceRemoteAudioTracks,
    nextJoinFails,
    readable,
    connectVoice,
    disconnectVoice,
    setVoiceMuted,
    toggleVoiceMute,
    toggleVoiceDeafen,
    startVoiceScreenShare,
    stopVoiceScreenShare,
    startNativeVoiceScreenShare,
    stopNativeVoiceScreenShare,
    subscribeVoiceScreenShare,
    unsubscribeVoiceScreenShare,
    getMember,
    getRole,
    participantDisplayName,
    canReadChannel,
    canCreateGuestInvites,
    toggleMembersPanel: spy('toggleMembersPanel', () => {
      membersPanelOpen.value = !membersPanelOpen.value
    }),
    showCommunity: spy('showCommunity', async () => undefined),
    ensureCommunityShown: spy('ensureCommunityShown', async () => undefined),
  }
})
