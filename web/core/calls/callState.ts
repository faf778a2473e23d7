// The one current call's reactive state, shared by every file of the call store. Maps are held in
// shallow refs and replaced by a changed copy on every change, so watchers see it and library
// track objects are never made deeply reactive. Other modules read this state through `index.ts`.
import { computed, ref, shallowRef } from 'vue'
import type { LocalTrackPublication, LocalVideoTrack, Track } from 'livekit-client'
import { getUserId } from '../session/tokens'
import type { Call, CallId, CallParticipantProfile, CallState, NativeScreenShareState } from './types'

// ---- signalling ----
export const callState = ref<CallState>('idle')
export const currentCall = shallowRef<Call | null>(null)
export const callPeerName = ref<string | null>(null)
export const callPeerAvatarUrl = ref<string | null>(null)
export const participantProfiles = shallowRef<Map<string, CallParticipantProfile>>(new Map())
export const participantsConnected = shallowRef<Map<string, true>>(new Map())
export const callScreenVisible = ref(false)
export const incomingWindowFailed = ref(false)
export const callError = ref<string | null>(null)
export const isInCall = computed(() => callState.value !== 'idle')
export const isCaller = computed(() => {
  const call = currentCall.value
  const me = getUserId()
  return !!call && !!me && call.callerId === me
})
/** Private: the user whose name and avatar the header shows. */
export const callPeerUserId = ref<string | null>(null)
/** Private: the call whose end events and room this client follows. */
export const followedCallId = ref<CallId | null>(null)
/** Private: the last invite received; `hangUp` falls back to it. */
export const lastInvitedCallId = ref<CallId | null>(null)

// ---- media room ----
export const callMuted = ref(false)
export const callDeafened = ref(false)
export const micFailed = ref(false)
export const cameraEnabled = ref(false)
export const callConnected = ref(false)
export const callDuration = ref(0)
export const remoteAudioTracks = shallowRef<Map<string, Track>>(new Map())
export const remoteVideoTracks = shallowRef<Map<string, Track>>(new Map())
export const localCameraTrack = shallowRef<LocalVideoTrack | null>(null)

// ---- screen share ----
export const callScreenShareEnabled = ref(false)
export const localScreenSharePublication = shallowRef<LocalTrackPublication | null>(null)
export const remoteScreenShareVideoTrack = shallowRef<Track | null>(null)
export const remoteScreenShareAudioTrack = shallowRef<Track | null>(null)
export const remoteScreenShareOwnerId = ref<string | null>(null)
export const nativeScreenShareState = shallowRef<NativeScreenShareState | null>(null)
export const nativeCallScreenShareActive = computed(() => nativeScreenShareState.value?.owner === 'call')
/** Why the last native share ended by itself (its window closed, its room lost); null otherwise. */
export const nativeScreenShareEnded = ref<string | null>(null)
/** Set once this build has refused a native share outright: why it never can. */
export const nativeScreenShareUnavailable = ref<string | null>(null)

/** Clears the call's browser share and the shown remote share (the room's teardown runs it). */
export function clearCallScreenShare(): void {
  callScreenShareEnabled.value = false
  localScreenSharePublication.value = null
  remoteScreenShareVideoTrack.value = null
  remoteScreenShareAudioTrack.value = null
  remoteScreenShareOwnerId.value = null
}

/** A changed copy of a map ref's value: `withEntry(m, k, v)` sets, `withEntry(m, k)` deletes. */
export function withEntry<K, V>(map: Map<K, V>, key: K, value?: V): Map<K, V> {
  const next = new Map(map)
  if (value === undefined) next.delete(key)
  else next.set(key, value)
  return next
}
