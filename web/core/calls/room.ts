// The call's media room: token, single-flight connection, events and track routing, mute, deafen,
// camera, timer, lost-room reset and teardown. Every awaited step re-checks the generation, the
// followed call and the room, so a reset or a newer call meanwhile is never touched.
import { markRaw } from 'vue'
import type { Track } from 'livekit-client'
import { microphoneCaptureDefaults } from '../devices/microphonePrefs'
import { deviceErrorText } from '../devices/deviceErrors'
import { chatRequest } from '../services/chatClient'
import { getDeviceId } from '../services/communityApi'
import { getUserId } from '../session/tokens'
import { appLog } from '../shell/log'
import { failureText } from '../failureText'
import { toast } from '../toast'
import {
  callConnected,
  callDeafened,
  callDuration,
  callError,
  callMuted,
  callState,
  cameraEnabled,
  clearCallScreenShare,
  followedCallId,
  localCameraTrack,
  micFailed,
  participantsConnected,
  remoteAudioTracks,
  remoteScreenShareAudioTrack,
  remoteScreenShareOwnerId,
  remoteScreenShareVideoTrack,
  remoteVideoTracks,
  withEntry,
} from './callState'
import { playConnectSound, stopRingtone } from './callSounds'
import { closeIncomingCallWindow } from './incomingWindow'
import {
  disableCallMicrophone,
  enableCallMicrophone,
  resetCallMicrophone,
  restoreCallMicrophone,
} from './microphone'
import {
  callRoomFactory,
  type CallRoom,
  type CallRoomFactory,
  type CallRoomOptions,
  type RoomTrackEvent,
} from './roomPort'
import { currentRoom, roomSession } from './roomSession'
import { registerCallReset, resetCall } from './callReset'
import { isScreenShareIdentity, screenShareOwnerOf } from './screenShareIdentity'
import type { CallType, VoiceToken } from './types'
import { loadVoiceChannel } from './voiceChannelSeam'
import { loadUserVolumes } from './volumes'

export const TOKEN_ERROR = 'Не удалось получить токен звонка'
export const CONNECT_ERROR = 'Ошибка подключения — проверьте интернет, завершите звонок и попробуйте снова'
export const LOST_ERROR = 'Соединение разорвано'
export const RECONNECTING_TEXT = 'Переподключение…'
export const LOST_RESET_MS = 10_000

let connecting: object | null = null
let closingRoom = false
let muteBeforeDeafen = false
let micPermissionChecked = false
let callTimer: ReturnType<typeof setInterval> | null = null
let disconnectTimer: ReturnType<typeof setTimeout> | null = null

export async function requestCallToken(roomName: string): Promise<VoiceToken> {
  return chatRequest<VoiceToken>('/v1/voice/token', {
    method: 'POST',
    body: JSON.stringify({ room: roomName, device_id: getDeviceId() }),
  })
}

/** Built anew for every room, so changed microphone preferences apply from the next call on. */
export function callRoomOptions(): CallRoomOptions {
  return {
    adaptiveStream: true,
    dynacast: true,
    audioCaptureDefaults: microphoneCaptureDefaults(),
    videoCaptureDefaults: { resolution: { width: 1920, height: 1080 } },
    publishDefaults: {
      simulcast: true,
      videoCodec: 'h264',
      videoEncoding: { maxBitrate: 4_000_000, maxFramerate: 30 },
      screenShareEncoding: { maxBitrate: 6_000_000, maxFramerate: 60 },
    },
  }
}

/** The installed room (a test double) or the real one, whose library loads at the first call. */
async function roomFactory(): Promise<CallRoomFactory> {
  const installed = callRoomFactory()
  if (installed) return installed
  const { createLivekitCallRoom } = await import('./livekitRoom')
  return createLivekitCallRoom
}

export async function connectToRoom(roomName: string, type: CallType): Promise<void> {
  if (roomSession.room || connecting) return
  const attempt = {}
  connecting = attempt
  const callId = followedCallId.value
  const generation = roomSession.generation
  const stale = () => roomSession.generation !== generation || followedCallId.value !== callId
  let room: CallRoom | null = null
  const gone = () => stale() || roomSession.room !== room
  try {
    const voice = await loadVoiceChannel().catch(() => null)
    if (stale()) return
    if (voice?.isJoined()) {
      const muted = voice.voiceMuted()
      callMuted.value = muted
      callDeafened.value = voice.voiceDeafened()
      if (callDeafened.value) muteBeforeDeafen = muted
      await voice.disconnectVoice().catch(() => undefined)
      if (stale()) return
    }

    const token = await requestCallToken(roomName)
    if (stale()) return
    if (!token?.token || !token?.url) throw new Error(TOKEN_ERROR)
    const factory = await roomFactory()
    if (stale()) return

    void loadUserVolumes()
    callConnected.value = false
    room = factory(callRoomOptions())
    roomSession.room = room
    room.listen(roomHandlers(room, generation))

    await room.connect(token.url, token.token)
    await room.startAudio().catch(() => undefined)
    if (gone()) return

    for (const identity of room.remoteIdentities()) markConnected(identity)

    if (!callMuted.value) await enableCallMicrophone(generation, callId, true)
    if (gone()) return

    if (type === 'video') {
      cameraEnabled.value = true
      // A missing or refused camera leaves an audio call, not a failed one.
      const camera = await room.setCameraEnabled(true).catch((e: unknown) => {
        if (!gone()) cameraFailed(e)
        return undefined
      })
      if (gone()) {
        camera?.stop()
        return
      }
      if (camera) localCameraTrack.value = markRaw(camera)
    }
  } catch (e) {
    if (stale()) return
    callError.value = failureText(e, CONNECT_ERROR, '[call] joining the call room failed:')
    teardownRoom()
  } finally {
    if (connecting === attempt) connecting = null
  }
}

/** The camera stays off and the person learns why (the engine's words go to the log). */
function cameraFailed(e: unknown): void {
  appLog('warn', '[call] camera failed:', e)
  cameraEnabled.value = false
  localCameraTrack.value = null
  toast.error(deviceErrorText(e, 'camera'))
}

function markConnected(identity: string): void {
  if (!identity || isScreenShareIdentity(identity)) return
  participantsConnected.value = withEntry(participantsConnected.value, identity, true as const)
}

function roomHandlers(room: CallRoom, generation: number) {
  // Events of a room already replaced are dropped (its listeners go first, but be sure).
  const mine = () => currentRoom(generation) === room
  return {
    connected() {
      if (!mine()) return
      stopRingtone()
      void closeIncomingCallWindow()
      playConnectSound()
      callConnected.value = true
      callError.value = null
      callState.value = 'active'
      startCallTimer()
    },
    disconnected() {
      if (!mine() || closingRoom) return
      callError.value = LOST_ERROR
      callConnected.value = false
      if (disconnectTimer !== null) clearTimeout(disconnectTimer)
      disconnectTimer = setTimeout(() => {
        disconnectTimer = null
        if (mine()) resetCall()
      }, LOST_RESET_MS)
    },
    reconnecting() {
      if (mine()) callError.value = RECONNECTING_TEXT
    },
    reconnected() {
      if (!mine()) return
      if (disconnectTimer !== null) clearTimeout(disconnectTimer)
      disconnectTimer = null
      callError.value = null
      callConnected.value = true
      restoreCallMicrophone(generation)
    },
    trackSubscribed(e: RoomTrackEvent) {
      if (mine()) routeSubscribed(e)
    },
    trackUnsubscribed(e: RoomTrackEvent) {
      if (mine()) routeUnsubscribed(e)
    },
    participantConnected(identity: string) {
      if (mine()) markConnected(identity)
    },
    participantDisconnected(identity: string) {
      if (mine() && participantsConnected.value.has(identity))
        participantsConnected.value = withEntry(participantsConnected.value, identity)
    },
  }
}

const isShareSource = (e: RoomTrackEvent) => e.source === 'screen_share' || e.source === 'screen_share_audio'

/** The user's own identity and own "-screen" participant are never played or shown. */
function isOwnIdentity(identity: string): boolean {
  const me = getUserId()
  return (
    !!me && (identity === me || (isScreenShareIdentity(identity) && screenShareOwnerOf(identity) === null))
  )
}

function routeSubscribed(e: RoomTrackEvent): void {
  if (isOwnIdentity(e.identity)) return
  const track = markRaw(e.track)
  // Every track of a screen participant is its share, whatever source the publisher gave it.
  if (isShareSource(e) || isScreenShareIdentity(e.identity)) {
    const owner = screenShareOwnerOf(e.identity)
    if (!owner) return
    if (e.kind === 'video') {
      remoteScreenShareVideoTrack.value = track
      remoteScreenShareOwnerId.value = owner
    } else {
      remoteScreenShareAudioTrack.value = track
    }
    return
  }
  if (e.kind === 'audio') remoteAudioTracks.value = withEntry(remoteAudioTracks.value, e.identity, track)
  else remoteVideoTracks.value = withEntry(remoteVideoTracks.value, e.identity, track)
}

// Only the track that is shown is cleared: the end of an ignored or replaced track leaves the rest.
function routeUnsubscribed(e: RoomTrackEvent): void {
  const track: Track = e.track
  if (isShareSource(e) || isScreenShareIdentity(e.identity)) {
    if (e.kind === 'video' && remoteScreenShareVideoTrack.value === track) {
      remoteScreenShareVideoTrack.value = null
      remoteScreenShareOwnerId.value = null
    } else if (e.kind === 'audio' && remoteScreenShareAudioTrack.value === track) {
      remoteScreenShareAudioTrack.value = null
    }
    return
  }
  const map = e.kind === 'audio' ? remoteAudioTracks : remoteVideoTracks
  if (map.value.get(e.identity) === track) map.value = withEntry(map.value, e.identity)
}

function startCallTimer(): void {
  stopCallTimer()
  callDuration.value = 0
  callTimer = setInterval(() => callDuration.value++, 1000)
}

function stopCallTimer(): void {
  if (callTimer !== null) clearInterval(callTimer)
  callTimer = null
}

export function teardownRoom(): void {
  connecting = null
  roomSession.generation++
  resetCallMicrophone()
  if (disconnectTimer !== null) clearTimeout(disconnectTimer)
  disconnectTimer = null
  stopCallTimer()
  const room = roomSession.room
  roomSession.room = null
  if (room) {
    // Listeners first: leaving never takes the lost-connection road.
    room.removeAllListeners()
    closingRoom = true
    void room.disconnect().catch(() => undefined)
    closingRoom = false
  }
  localCameraTrack.value = null
  remoteAudioTracks.value = new Map()
  remoteVideoTracks.value = new Map()
  clearCallScreenShare()
}

export function setCallMuted(muted: boolean): void {
  if (!roomSession.room || callMuted.value === muted) return
  // While deafened, the latest choice is what undeafening brings back.
  if (callDeafened.value) muteBeforeDeafen = muted
  if (!muted) {
    callMuted.value = false
    void enableCallMicrophone(roomSession.generation, followedCallId.value, true)
  } else {
    callMuted.value = true
    micFailed.value = false
    disableCallMicrophone(roomSession.generation)
  }
}

export function toggleCallMute(): void {
  if (roomSession.room) setCallMuted(!callMuted.value)
}

export function toggleCallDeafen(): void {
  if (!callDeafened.value) {
    callDeafened.value = true
    muteBeforeDeafen = callMuted.value
    if (!callMuted.value) {
      callMuted.value = true
      micFailed.value = false
      disableCallMicrophone(roomSession.generation)
    }
    return
  }
  callDeafened.value = false
  callMuted.value = muteBeforeDeafen
  if (!roomSession.room) return
  // The microphone follows the restored flag either way, whatever happened while deafened.
  if (callMuted.value) disableCallMicrophone(roomSession.generation)
  else void enableCallMicrophone(roomSession.generation, followedCallId.value, true)
}

export async function toggleCamera(): Promise<void> {
  const room = roomSession.room
  if (!room) return
  const generation = roomSession.generation
  const on = !cameraEnabled.value
  cameraEnabled.value = on
  try {
    const track = await room.setCameraEnabled(on)
    if (currentRoom(generation) !== room) return
    if (track) localCameraTrack.value = markRaw(track)
    else if (!cameraEnabled.value) localCameraTrack.value = null
  } catch (e) {
    if (currentRoom(generation) !== room) return
    if (on) cameraFailed(e)
    else appLog('warn', '[call] turning the camera off failed:', e)
  }
}

/** Asks for the microphone while the call rings, so the prompt does not wait for the accept. */
export async function ensureMicrophonePermission(): Promise<void> {
  if (micPermissionChecked) return
  try {
    const status = await navigator.permissions
      ?.query({ name: 'microphone' as PermissionName })
      .catch(() => null)
    if (status?.state !== 'granted') {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
      for (const t of stream.getTracks()) t.stop()
    }
    micPermissionChecked = true
  } catch {
    /* tried again at the next invite */
  }
}

/** The room while one exists (screen share uses it). */
export function getCallRoom(): CallRoom | null {
  return roomSession.room
}

// A reset of the call tears the room down (before the share's own reset: this module loads first).
registerCallReset('room', teardownRoom)
