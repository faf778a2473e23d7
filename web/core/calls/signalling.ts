// Call signalling over the realtime socket: the state machine, the client frames, the server's
// call events and the full reset. Events are matched to the call they name: ids of calls that
// already ended are remembered, so a late end event, accept or error never touches a newer call.
import { nameText } from '../bidi'
import { chatConnection, type RealtimeEvent } from '../realtime/connectionManager'
import { setCallEventHandler } from '../chatRealtime/callEvents'
import { registerSessionReset } from '../session/sessionReset'
import { getUserId } from '../session/tokens'
import { toast } from '../toast'
import { isPeerAvatarResolved, getPeerAvatarUrl } from '../media/peerAvatars'
import {
  callPeerAvatarUrl,
  callPeerName,
  callPeerUserId,
  callScreenVisible,
  callState,
  currentCall,
  followedCallId,
  isInCall,
  lastInvitedCallId,
  participantProfiles,
  participantsConnected,
  remoteAudioTracks,
  remoteVideoTracks,
  withEntry,
} from './callState'
import type { Call, CallEventPayload, CallId, CallType } from './types'
import { connectToRoom, ensureMicrophonePermission } from './room'
import { startRingtone, stopRingtone } from './callSounds'
import { listenToIncomingWindow, openIncomingCallWindow } from './incomingWindow'
import { loadParticipantProfile, syncHeaderPeerFromParticipants, updateHeaderPeer } from './headerPeer'
import { clearCallTimer, forgetEndedCall, isEndedCall, resetCall, setCallTimer } from './callReset'

export { resetCall } from './callReset'

export const NO_CONNECTION_TEXT = 'Нет соединения с сервером — звонок не начат'
export const CALL_NOT_STARTED_TEXT = 'Не удалось начать звонок'
export const CALL_ERROR_TEXT = 'Ошибка звонка'
/** The caller's own invite comes back within this long, or the attempt is given up. */
export const INVITE_ECHO_TIMEOUT_MS = 15_000
/** The callee joins the room this long after the accept; the caller at once. */
export const CALLEE_CONNECT_DELAY_MS = 300

// Invites cancelled before their echo came: when the echo still arrives it is stale, not a call.
let cancelledEchoesDue: number[] = []

function send(action: string, payload?: Record<string, unknown>): boolean {
  return chatConnection.sendJson(payload === undefined ? { action } : { action, payload })
}

function payloadOf(event: RealtimeEvent): CallEventPayload {
  const p = event.payload
  return typeof p === 'object' && p !== null && !Array.isArray(p) ? (p as CallEventPayload) : {}
}

/** The payload's call id; null is sent for "no call" and counts as none. */
function namedCallId(p: CallEventPayload): CallId | undefined {
  return p.call_id === null || p.call_id === undefined ? undefined : p.call_id
}

/** An event naming an ended call, or another call than the followed one, is not about this call. */
function namesAnotherCall(p: CallEventPayload): boolean {
  const id = namedCallId(p)
  if (id === undefined) return false
  if (isEndedCall(id)) return true
  return followedCallId.value !== null && id !== followedCallId.value
}

// ---- actions ----

export function startCall(peerUserId: string, type: CallType = 'audio', peerName?: string): void {
  if (!getUserId()) return
  resetCall()
  callState.value = 'inviting'
  callScreenVisible.value = true
  callPeerUserId.value = peerUserId
  if (peerName) callPeerName.value = peerName
  if (isPeerAvatarResolved(peerUserId)) callPeerAvatarUrl.value = getPeerAvatarUrl(peerUserId)
  if (!send('call_invite', { callee_id: peerUserId, type })) {
    resetCall()
    toast.error(NO_CONNECTION_TEXT)
    return
  }
  setCallTimer(
    'invite echo',
    () => {
      if (callState.value !== 'inviting' || currentCall.value) return
      hangUp()
      toast.error(CALL_NOT_STARTED_TEXT)
    },
    INVITE_ECHO_TIMEOUT_MS,
  )
}

export function acceptCall(): void {
  const call = currentCall.value
  if (!call) return
  callScreenVisible.value = true
  send('call_accept', { call_id: call.callId })
}

export function rejectCall(reason = 'rejected'): void {
  const call = currentCall.value
  if (!call) return
  send('call_reject', { call_id: call.callId, reason })
  resetCall()
}

export function hangUp(): void {
  const id = currentCall.value?.callId ?? lastInvitedCallId.value
  if (id !== null && id !== undefined) {
    send('call_hang_up', { call_id: id })
  } else if (callState.value === 'inviting') {
    if (send('call_cancel')) cancelledEchoesDue.push(Date.now() + INVITE_ECHO_TIMEOUT_MS)
  }
  resetCall()
}

export function addCallParticipant(callId: CallId, userId: string): void {
  send('call_add_participant', { call_id: callId, new_participant_id: userId })
}

export function removeCallParticipant(callId: CallId, userId: string): void {
  send('call_remove_participant', { call_id: callId, user_id: userId })
}

export function showCallScreen(): void {
  callScreenVisible.value = true
}

export function hideCallScreen(): void {
  callScreenVisible.value = false
}

// ---- events ----

/** The echo of an invite this client cancelled before it came back. */
function isCancelledEcho(): boolean {
  const now = Date.now()
  cancelledEchoesDue = cancelledEchoesDue.filter((due) => due > now)
  return cancelledEchoesDue.shift() !== undefined
}

function onInvite(p: CallEventPayload): void {
  const me = getUserId()
  const id = namedCallId(p)
  if (callState.value === 'active' || !me || id === undefined) return
  const known = currentCall.value
  if (known && known.callId !== id) return
  const callerId = String(p.caller_id ?? '')
  const calleeId = String(p.callee_id ?? '')
  const mine = callerId === me
  if (mine && !known && isCancelledEcho()) return
  const participants =
    Array.isArray(p.participants) && p.participants.length > 0
      ? p.participants.map(String)
      : [callerId, calleeId]
  const group = participants.length > 2
  clearCallTimer('invite echo')
  forgetEndedCall(id)
  lastInvitedCallId.value = id
  followedCallId.value = id
  const call: Call = {
    callId: id,
    callerId,
    calleeId,
    roomName: String(p.room_name ?? ''),
    type: p.type === 'video' ? 'video' : 'audio',
    participants,
  }
  currentCall.value = call
  for (const u of participants) if (u !== me) void loadParticipantProfile(u)
  callState.value = mine ? 'inviting' : 'ringing'
  if (!mine) {
    if (!known) {
      // Someone called while the own invite had no echo yet: the own attempt's header and screen go.
      callPeerName.value = null
      callPeerAvatarUrl.value = null
      callScreenVisible.value = false
    }
    const callerName = nameText(p.caller_name) ?? ''
    if (callerName) callPeerName.value = callerName
    if (isPeerAvatarResolved(callerId)) callPeerAvatarUrl.value = getPeerAvatarUrl(callerId)
    startRingtone()
    listenToIncomingWindow({ accept: acceptCall, reject: () => rejectCall() })
    void ensureMicrophonePermission().catch(() => undefined)
    void openIncomingCallWindow(callPeerName.value ?? callerName, callerId, group, callerName)
  }
  if (!group) void updateHeaderPeer()
}

function onAccept(p: CallEventPayload): void {
  if (namesAnotherCall(p)) return
  stopRingtone()
  const call = currentCall.value
  if (!call) return
  const caller = call.callerId === getUserId()
  if (!caller) callState.value = 'active'
  setCallTimer(
    'connect',
    () => {
      // Only the call that was accepted, and only while it still runs.
      if (callState.value === 'idle' || currentCall.value?.callId !== call.callId) return
      void connectToRoom(call.roomName, call.type)
    },
    caller ? 0 : CALLEE_CONNECT_DELAY_MS,
  )
}

function onEnd(p: CallEventPayload): void {
  if (namesAnotherCall(p)) return
  resetCall()
}

function onError(p: CallEventPayload): void {
  if (namesAnotherCall(p)) return
  const ended = isInCall.value
  resetCall()
  if (ended) toast.error(typeof p.reason === 'string' && p.reason ? p.reason : CALL_ERROR_TEXT)
}

function onParticipant(p: CallEventPayload, joined: boolean): void {
  const call = currentCall.value
  const id = namedCallId(p)
  if (!call || id === undefined || call.callId !== id) return
  const userId = typeof p.user_id === 'string' || typeof p.user_id === 'number' ? String(p.user_id) : ''
  if (!userId) return
  if (joined) {
    if (!call.participants.includes(userId)) {
      currentCall.value = { ...call, participants: [...call.participants, userId] }
      void loadParticipantProfile(userId)
    }
  } else {
    currentCall.value = { ...call, participants: call.participants.filter((u) => u !== userId) }
    remoteAudioTracks.value = withEntry(remoteAudioTracks.value, userId)
    remoteVideoTracks.value = withEntry(remoteVideoTracks.value, userId)
    participantsConnected.value = withEntry(participantsConnected.value, userId)
    participantProfiles.value = withEntry(participantProfiles.value, userId)
  }
  syncHeaderPeerFromParticipants()
}

export function handleCallEvent(event: RealtimeEvent): void {
  const p = payloadOf(event)
  switch (event.type) {
    case 'call.invite':
      return onInvite(p)
    case 'call.accept':
      return onAccept(p)
    case 'call.reject':
    case 'call.hang_up':
    case 'call.timeout':
    case 'call.busy':
      return onEnd(p)
    case 'call.error':
      return onError(p)
    case 'call.participant_joined':
      return onParticipant(p, true)
    case 'call.participant_left':
      return onParticipant(p, false)
    default:
      // "call.ringing" and every non-call event.
      return
  }
}

/** Sign-out ends a running call while the socket is still open (hang-up sent, room left). */
function endCallForSignOut(): void {
  if (isInCall.value) hangUp()
  else resetCall()
}

/** Installs the store's realtime handler and its sign-out reset (the entry module runs it once). */
export function installCallStore(): void {
  setCallEventHandler(handleCallEvent)
  registerSessionReset('call', endCallForSignOut, { first: true })
}
