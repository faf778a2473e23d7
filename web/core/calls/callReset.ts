// The full reset that ends every call, the call's pending timers (cancelled by it) and the memory
// of calls that ended here, whose late events must not touch the next call. It is the one owner of
// the reset: the room and the share register how they end (they import this module, never the
// other way round), so the three stand in one order: reset, room, share.
import {
  callConnected,
  callDeafened,
  callDuration,
  callError,
  callMuted,
  callPeerAvatarUrl,
  callPeerName,
  callPeerUserId,
  callScreenShareEnabled,
  callScreenVisible,
  callState,
  cameraEnabled,
  currentCall,
  followedCallId,
  incomingWindowFailed,
  lastInvitedCallId,
  localCameraTrack,
  localScreenSharePublication,
  micFailed,
  participantProfiles,
  participantsConnected,
  remoteAudioTracks,
  remoteScreenShareAudioTrack,
  remoteScreenShareOwnerId,
  remoteScreenShareVideoTrack,
  remoteVideoTracks,
} from './callState'
import type { CallId } from './types'
import { playDisconnectSound, stopRingtone } from './callSounds'
import { closeIncomingCallWindow, stopListeningToIncomingWindow } from './incomingWindow'

const ENDED_CALLS_KEPT = 32

export type CallTimer = 'invite echo' | 'connect'

type CallPartReset = () => void

const timers = new Map<CallTimer, ReturnType<typeof setTimeout>>()
// In registration order; by name, so a module loaded again replaces its entry.
const partResets = new Map<string, CallPartReset>()
// Oldest first, a bounded list.
const endedCallIds: CallId[] = []

/** Registers (or replaces, by name) how a part of the call ends when the call is reset. */
export function registerCallReset(name: string, reset: CallPartReset): void {
  partResets.set(name, reset)
}

function resetParts(): void {
  for (const [name, reset] of partResets) {
    try {
      reset()
    } catch (e) {
      console.warn(`[call] reset of ${name} failed:`, e)
    }
  }
}

/** A timer of the current call: replaced by the next of its name, cancelled by the reset. */
export function setCallTimer(name: CallTimer, run: () => void, ms: number): void {
  clearCallTimer(name)
  timers.set(
    name,
    setTimeout(() => {
      timers.delete(name)
      run()
    }, ms),
  )
}

export function clearCallTimer(name: CallTimer): void {
  const t = timers.get(name)
  if (t !== undefined) clearTimeout(t)
  timers.delete(name)
}

export function isEndedCall(id: CallId): boolean {
  return endedCallIds.includes(id)
}

/** Invited again into a call that ended here: its events count from now on. */
export function forgetEndedCall(id: CallId): void {
  const i = endedCallIds.indexOf(id)
  if (i >= 0) endedCallIds.splice(i, 1)
}

function rememberEnded(id: CallId | null | undefined): void {
  if (id === null || id === undefined || endedCallIds.includes(id)) return
  endedCallIds.push(id)
  if (endedCallIds.length > ENDED_CALLS_KEPT) endedCallIds.shift()
}

/** The only way back to "idle": media, window, listeners and every value of the call. */
export function resetCall(): void {
  for (const name of [...timers.keys()]) clearCallTimer(name)
  rememberEnded(currentCall.value?.callId)
  rememberEnded(followedCallId.value)
  rememberEnded(lastInvitedCallId.value)
  const wasActive = callState.value === 'active'
  stopRingtone()
  // The room's teardown (registered first) also stops the call timer; the share's stop follows.
  resetParts()
  if (wasActive) playDisconnectSound()
  callState.value = 'idle'
  currentCall.value = null
  lastInvitedCallId.value = null
  followedCallId.value = null
  callMuted.value = false
  callDeafened.value = false
  cameraEnabled.value = false
  micFailed.value = false
  callError.value = null
  callConnected.value = false
  callDuration.value = 0
  callPeerName.value = null
  callPeerAvatarUrl.value = null
  callPeerUserId.value = null
  callScreenVisible.value = false
  callScreenShareEnabled.value = false
  incomingWindowFailed.value = false
  void closeIncomingCallWindow().catch(() => undefined)
  stopListeningToIncomingWindow()
  localScreenSharePublication.value = null
  remoteScreenShareVideoTrack.value = null
  remoteScreenShareAudioTrack.value = null
  remoteScreenShareOwnerId.value = null
  localCameraTrack.value = null
  remoteAudioTracks.value = new Map()
  remoteVideoTracks.value = new Map()
  participantProfiles.value = new Map()
  participantsConnected.value = new Map()
}
