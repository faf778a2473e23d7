// The voice half of the community store: one voice room at a time. Joining hangs up a running call
// and carries its mute and deafen over; a call that starts leaves the channel through the call
// store's seam. Joins are serialised: the newest join wins, an older one still under way is dropped
// with its room, and events of any room other than the held one (or the one being joined) change
// nothing. Without a microphone the join still succeeds, muted, so the person can listen.
import { markRaw, ref, shallowRef, type ShallowRef } from 'vue'
import type { Track } from 'livekit-client'
import {
  FIRST_MIC_TIMEOUT_MS,
  callDeafened,
  callMuted,
  callState,
  hangUp,
  isScreenShareIdentity,
  loadUserVolumes,
  playConnectSound,
  playDisconnectSound,
  registerVoiceChannel,
} from '@/core/calls'
import { deviceErrorText } from '@/core/devices/deviceErrors'
import { isPushToTalkEnabled } from '@/core/hotkeys'
import { fetchVoiceToken } from '@/core/services/communityApi'
import { getUserId, isGuestUserId, readGuestSession } from '@/core/session/tokens'
import { appLog } from '@/core/shell/log'
import type { Channel } from '../models'
import type { VoiceParticipant } from '../voiceMembers'
import { createAudioUnlock } from './audioUnlock'
import { useVoiceLocalShare } from './localShare'
import { isSharePublication, useRemoteShares } from './remoteShares'
import { createVoiceMicrophone } from './voiceMicrophone'
import { voiceRoomFactory, voiceRoomOptions, type VoiceRoom, type VoiceRoomHandlers } from './voiceRoomPort'
import { VOICE_TOKEN_ERROR, joinFailureText } from './voiceTexts'

export const VOICE_PING_MS = 2000

export interface VoiceRoomDeps {
  /** Channel id → members (the store's voice member lists). */
  voiceParticipants: ShallowRef<Map<string, VoiceParticipant[]>>
  channels(): readonly Channel[]
  activeCommunityId(): string | null
  /** Profiles and avatars of the users now listed. */
  ensureListed(userIds: string[]): void
  /** A guest has no profile: its name comes from the room. */
  learnGuestName(userId: string, name: string): void
}

interface JoinAttempt {
  channelId: string
  room: VoiceRoom | null
  /** The room dropped while it was being joined. */
  lost: boolean
  done: Promise<void>
}

class MicrophoneTimeout extends Error {
  constructor() {
    super('the microphone did not answer in time')
  }
}

const sameMember = (a: VoiceParticipant, b: VoiceParticipant) =>
  a.userId === b.userId && a.isMuted === b.isMuted && a.isSpeaking === b.isSpeaking

/**
 * The new list with the entries of the old one wherever a member is unchanged, so that a view
 * draws again only the rows that changed: a room of ten speakers changes its speakers several
 * times a second, and every row drawn each time is what kept a loaded page's main thread from its
 * signalling (its pings).
 */
function keepUnchanged(old: readonly VoiceParticipant[], next: VoiceParticipant[]): VoiceParticipant[] {
  const before = new Map(old.map((p) => [p.userId, p]))
  return next.map((p) => {
    const kept = before.get(p.userId)
    return kept && sameMember(kept, p) ? kept : p
  })
}

const sameIds = (a: readonly VoiceParticipant[], b: readonly VoiceParticipant[]) =>
  a.length === b.length && a.every((p, i) => p.userId === b[i].userId)

export function useVoiceChannelRoom(deps: VoiceRoomDeps) {
  const activeVoiceChannelId = ref<string | null>(null)
  const activeVoiceChannelName = ref<string | null>(null)
  const activeVoiceCommunityId = ref<string | null>(null)
  const voiceMuted = ref(false)
  const voiceDeafened = ref(false)
  const voiceConnecting = ref(false)
  const voiceError = ref<string | null>(null)
  const voicePing = ref(0)
  /** Participant identity → received microphone track. */
  const voiceRemoteAudioTracks = shallowRef<ReadonlyMap<string, Track>>(new Map())

  let voiceRoom: VoiceRoom | null = null
  let joinedUserId: string | null = null
  let joining: JoinAttempt | null = null
  let muteBeforeDeafen = false
  let pingTimer: ReturnType<typeof setInterval> | null = null
  // The microphone text shown while the person only listens; a later working unmute clears it.
  let microphoneError: string | null = null

  const shares = useRemoteShares()
  const microphone = createVoiceMicrophone()
  const unlock = createAudioUnlock((room) => room === voiceRoom)
  const localShare = useVoiceLocalShare({
    room: () => voiceRoom,
    channelId: () => (voiceRoom ? activeVoiceChannelId.value : null),
    failed: (text) => (voiceError.value = text),
  })

  /** The room whose events count: the held one, or the one the current join is connecting. */
  const counts = (room: VoiceRoom) => room === voiceRoom || (joining !== null && joining.room === room)

  // ---- participants ----

  function refreshFrom(room: VoiceRoom): void {
    const remote = room.remoteParticipants().filter((p) => !isScreenShareIdentity(p.identity))
    for (const p of remote) {
      const name = p.name.trim()
      if (isGuestUserId(p.identity) && name) deps.learnGuestName(p.identity, name)
    }
    const me = room.localParticipant()
    const list: VoiceParticipant[] = [...remote, me].map((p) => ({
      userId: p.identity,
      isMuted: !p.microphoneEnabled,
      isSpeaking: p.isSpeaking,
    }))
    const channelId = activeVoiceChannelId.value
    if (!channelId || room !== voiceRoom) return
    const old = deps.voiceParticipants.value.get(channelId)
    const kept = old ? keepUnchanged(old, list) : list
    if (old && kept.length === old.length && kept.every((p, i) => p === old[i])) return
    const next = new Map(deps.voiceParticipants.value)
    next.set(channelId, kept)
    deps.voiceParticipants.value = next
    // a speaker or a mute changed nobody's profile
    if (!old || !sameIds(old, kept)) deps.ensureListed(kept.map((p) => p.userId).filter(Boolean))
  }

  function refreshVoiceParticipants(): void {
    if (voiceRoom) refreshFrom(voiceRoom)
  }

  function setRemoteAudio(identity: string, track: Track | null): void {
    const next = new Map(voiceRemoteAudioTracks.value)
    if (track) next.set(identity, markRaw(track))
    else next.delete(identity)
    voiceRemoteAudioTracks.value = next
  }

  // ---- room events ----

  function handlersFor(room: VoiceRoom, attempt: JoinAttempt): VoiceRoomHandlers {
    const refresh = () => {
      if (counts(room)) refreshFrom(room)
    }
    return {
      connected() {
        if (!counts(room)) return
        playConnectSound()
        refreshFrom(room)
        for (const p of room.remoteParticipants())
          for (const pub of p.publications)
            if (isSharePublication(pub.source, p.identity)) shares.sharePublished(pub, p.identity)
      },
      disconnected() {
        // Whatever the cause (the server ended the room, the network): the full leave.
        if (room === voiceRoom) void leaveRoom()
        else if (counts(room)) attempt.lost = true
      },
      participantConnected: refresh,
      participantDisconnected: refresh,
      activeSpeakersChanged: refresh,
      trackPublished(pub, identity) {
        if (counts(room) && isSharePublication(pub.source, identity)) shares.sharePublished(pub, identity)
      },
      trackUnpublished(pub) {
        if (counts(room)) shares.shareUnpublished(pub)
      },
      trackSubscribed(e) {
        if (!counts(room)) return
        if (isSharePublication(e.source, e.identity)) shares.shareTrackSubscribed(e)
        else if (e.kind === 'audio' && e.identity) {
          setRemoteAudio(e.identity, e.track)
          void room.startAudio().catch(() => undefined)
        }
        refreshFrom(room)
      },
      trackUnsubscribed(e) {
        if (!counts(room)) return
        if (isSharePublication(e.source, e.identity)) shares.shareTrackUnsubscribed(e)
        else if (e.kind === 'audio' && e.identity && voiceRemoteAudioTracks.value.get(e.identity) === e.track)
          setRemoteAudio(e.identity, null)
        refreshFrom(room)
      },
    }
  }

  // ---- join ----

  function connectVoice(channelId: string): Promise<void> {
    if (joining?.channelId === channelId) return joining.done
    if (!joining && voiceRoom && activeVoiceChannelId.value === channelId) return Promise.resolve()
    if (joining) abandon(joining)
    const attempt: JoinAttempt = { channelId, room: null, lost: false, done: Promise.resolve() }
    joining = attempt
    voiceConnecting.value = true
    attempt.done = runJoin(attempt)
    return attempt.done
  }

  /** A join that is no longer wanted: its room goes without a sound, and what it brought with it. */
  function abandon(attempt: JoinAttempt): void {
    if (joining === attempt) joining = null
    const room = attempt.room
    attempt.room = null
    if (!room || room === voiceRoom) return
    dropRoom(room)
    clearRoomState()
  }

  function dropRoom(room: VoiceRoom): void {
    unlock.removeVoiceAudioUnlock(room)
    room.removeAllListeners()
    void room.disconnect()
  }

  function callHandOver(): void {
    if (callState.value === 'idle') return
    voiceMuted.value = callMuted.value
    voiceDeafened.value = callDeafened.value
    if (voiceDeafened.value) muteBeforeDeafen = voiceMuted.value
    hangUp()
  }

  async function runJoin(attempt: JoinAttempt): Promise<void> {
    const stale = () => joining !== attempt
    try {
      if (voiceRoom) await leaveRoom()
      if (stale()) return
      voiceConnecting.value = true
      voiceError.value = null
      microphoneError = null
      void loadUserVolumes()
      activeVoiceChannelName.value = deps.channels().find((c) => c.id === attempt.channelId)?.name ?? null
      callHandOver()

      const nickname = readGuestSession()?.nickname
      const token = await fetchVoiceToken(attempt.channelId, undefined, nickname || undefined)
      if (stale()) return
      if (!token?.token || !token?.url) throw new Error(VOICE_TOKEN_ERROR)
      const factory = await voiceRoomFactory()
      if (stale()) return

      const room = factory(voiceRoomOptions())
      attempt.room = room
      room.listen(handlersFor(room, attempt))
      await room.connect(token.url, token.token)
      if (stale()) return
      void room.startAudio().catch(() => undefined)
      unlock.installVoiceAudioUnlock(room)

      await joinMicrophone(room, stale)
      if (stale()) return
      if (attempt.lost) throw new Error('the room was lost while joining')

      voiceRoom = room
      activeVoiceChannelId.value = attempt.channelId
      activeVoiceCommunityId.value = deps.activeCommunityId()
      joinedUserId = getUserId() ?? room.localParticipant().identity
      refreshFrom(room)
      startVoicePing()
    } catch (e) {
      if (stale()) return
      appLog('warn', '[community] joining the voice channel failed:', e)
      const room = attempt.room
      attempt.room = null
      if (room) dropRoom(room)
      clearRoomState()
      activeVoiceChannelId.value = null
      activeVoiceChannelName.value = null
      activeVoiceCommunityId.value = null
      joinedUserId = null
      voiceError.value = joinFailureText(e)
    } finally {
      if (joining === attempt) {
        joining = null
        voiceConnecting.value = false
      }
    }
  }

  /**
   * Publishes the microphone. With push-to-talk the track is set up and closed again at once, so
   * the person starts muted. A missing, refused or silent microphone leaves the person listening,
   * muted, and says why in Russian; a late answer is switched off again by the lane.
   */
  async function joinMicrophone(room: VoiceRoom, stale: () => boolean): Promise<void> {
    const pushToTalk = isPushToTalkEnabled()
    if (pushToTalk) voiceMuted.value = true
    if (!pushToTalk && voiceMuted.value) return
    let timer: ReturnType<typeof setTimeout> | undefined
    try {
      const late = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new MicrophoneTimeout()), FIRST_MIC_TIMEOUT_MS)
      })
      const track = await Promise.race([microphone.setMicrophone(room, true), late])
      if (stale()) return
      if (track) microphone.attachNoiseProcessor(track, () => counts(room))
    } catch (e) {
      if (stale()) return
      microphoneUnavailable(e)
    } finally {
      clearTimeout(timer)
    }
    if (pushToTalk || voiceMuted.value) void microphone.setMicrophone(room, false).catch(() => undefined)
  }

  function microphoneUnavailable(e: unknown): void {
    appLog('warn', '[community] microphone unavailable, listening only:', e)
    voiceMuted.value = true
    microphoneError = deviceErrorText(e, 'microphone')
    voiceError.value = microphoneError
  }

  // ---- leave ----

  /** Everything a room brought: its shares, its remote sound, the own browser share. */
  function clearRoomState(): void {
    shares.resetRemoteShares()
    voiceRemoteAudioTracks.value = new Map()
    localShare.clearLocalShare()
  }

  /**
   * Leaves the held room (the leave sound plays once per room left) and resets the voice state. All
   * of it happens at once, so a join started meanwhile finds it done; only the native share's stop
   * is waited for.
   */
  async function leaveRoom(): Promise<void> {
    const room = voiceRoom
    voiceRoom = null
    if (room) {
      dropRoom(room)
      playDisconnectSound()
    }
    stopVoicePing()
    const channelId = activeVoiceChannelId.value
    if (channelId && joinedUserId) {
      const list = deps.voiceParticipants.value.get(channelId)
      if (list?.some((p) => p.userId === joinedUserId)) {
        const next = new Map(deps.voiceParticipants.value)
        next.set(
          channelId,
          list.filter((p) => p.userId !== joinedUserId),
        )
        deps.voiceParticipants.value = next
      }
    }
    activeVoiceChannelId.value = null
    activeVoiceChannelName.value = null
    activeVoiceCommunityId.value = null
    joinedUserId = null
    voiceMuted.value = false
    voiceDeafened.value = false
    voiceError.value = null
    microphoneError = null
    clearRoomState()
    microphone.resetMicrophone()
    await localShare.stopNativeVoiceScreenShare().catch((e: unknown) => {
      console.warn('[community] stopping the native share failed:', e)
    })
  }

  /** Leaves the channel, or gives up a join under way; safe to call when not joined. */
  async function disconnectVoice(): Promise<void> {
    if (joining) {
      abandon(joining)
      voiceConnecting.value = false
    }
    await leaveRoom()
  }

  // ---- microphone ----

  /** Switches the room's microphone; a refused enable leaves the person muted and says why. */
  async function applyMicrophone(room: VoiceRoom, enabled: boolean): Promise<void> {
    try {
      const track = await microphone.setMicrophone(room, enabled)
      if (room !== voiceRoom) return
      if (enabled && track) {
        microphone.attachNoiseProcessor(track, () => room === voiceRoom)
        if (microphoneError && voiceError.value === microphoneError) voiceError.value = null
        microphoneError = null
      }
      refreshFrom(room)
    } catch (e) {
      // a failed disable changes nothing the person could act on
      if (room !== voiceRoom || !enabled || voiceMuted.value) return
      microphoneUnavailable(e)
      refreshFrom(room)
    }
  }

  function setVoiceMuted(muted: boolean): void {
    if (voiceMuted.value === muted) return
    voiceMuted.value = muted
    // While deafened, the latest choice is what undeafening brings back.
    if (voiceDeafened.value) muteBeforeDeafen = muted
    if (voiceRoom) void applyMicrophone(voiceRoom, !muted)
  }

  function toggleVoiceMute(): void {
    setVoiceMuted(!voiceMuted.value)
  }

  function toggleVoiceDeafen(): void {
    const room = voiceRoom
    if (!voiceDeafened.value) {
      voiceDeafened.value = true
      muteBeforeDeafen = voiceMuted.value
      if (voiceMuted.value) return
      voiceMuted.value = true
      if (room) void applyMicrophone(room, false)
      return
    }
    voiceDeafened.value = false
    voiceMuted.value = muteBeforeDeafen
    if (room) void applyMicrophone(room, !voiceMuted.value)
  }

  // ---- ping ----

  function startVoicePing(): void {
    stopVoicePing()
    pingTimer = setInterval(() => {
      const rtt = voiceRoom?.signalRtt() ?? 0
      voicePing.value = Number.isFinite(rtt) && rtt > 0 ? Math.round(rtt) : 0
    }, VOICE_PING_MS)
  }

  function stopVoicePing(): void {
    if (pingTimer !== null) clearInterval(pingTimer)
    pingTimer = null
    voicePing.value = 0
  }

  // The call store and the hotkeys reach the channel through their seam.
  registerVoiceChannel({
    isJoined: () => activeVoiceChannelId.value !== null || joining !== null,
    voiceMuted: () => voiceMuted.value,
    voiceDeafened: () => voiceDeafened.value,
    toggleVoiceMute,
    toggleVoiceDeafen,
    setVoiceMuted,
    disconnectVoice,
  })

  return {
    activeVoiceChannelId,
    activeVoiceChannelName,
    activeVoiceCommunityId,
    voiceMuted,
    voiceDeafened,
    voiceConnecting,
    voiceError,
    voicePing,
    ...localShare.members,
    ...shares.members,
    voiceRemoteAudioTracks,
    connectVoice,
    disconnectVoice,
    setVoiceMuted,
    toggleVoiceMute,
    toggleVoiceDeafen,
    refreshVoiceParticipants,
  }
}
