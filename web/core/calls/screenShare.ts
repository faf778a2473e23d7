// The browser share of a call and the one native share of the application.
// The native share is published by the desktop shell under a second participant identity (the user
// id + "-screen"); its owner is the call or a voice channel, and only one runs at a time.
import { getActivePinia } from 'pinia'
import type { LocalAudioTrack, LocalVideoTrack } from 'livekit-client'
import { isolated } from '../bidi'
import { fetchVoiceToken } from '../services/communityApi'
import { getUserId } from '../session/tokens'
import { invoke, isDesktopShell, listen } from '../shell/bridge'
import { deviceErrorText } from '../devices/deviceErrors'
import { registerSessionReset } from '../session/sessionReset'
import { appLog } from '../shell/log'
import { useUserStore } from '../users/userStore'
import {
  callError,
  callScreenShareEnabled,
  currentCall,
  localScreenSharePublication,
  nativeScreenShareEnded,
  nativeScreenShareState,
  nativeScreenShareUnavailable,
} from './callState'
import { registerCallReset } from './callReset'
import { getCallRoom } from './room'
import type { ScreenShareCapture, ScreenSharePublish } from './roomPort'
import { screenShareIdentityFor } from './screenShareIdentity'
import {
  collectSystemDiagnostics,
  reportScreenShareError,
  type ScreenShareDiagnostics,
} from './screenShareReport'
import { NATIVE_SHARE_ERROR, shareFailureText } from './shareNotice'
import type {
  DisplayCaptureMode,
  NativeScreenShareOwner,
  NativeScreenShareRequest,
  NativeShareMode,
  NativeShareQuality,
} from './types'

// ---- browser capture ----

export const SCREEN_CAPTURE_AUDIO: MediaTrackConstraints = {
  echoCancellation: false,
  noiseSuppression: false,
  autoGainControl: false,
  channelCount: { ideal: 2 },
}

const DISPLAY_SURFACE: Record<Exclude<DisplayCaptureMode, 'audio' | 'native'>, string> = {
  screen: 'monitor',
  window: 'window',
  tab: 'browser',
}

export const GET_DISPLAY_MEDIA_UNSUPPORTED = 'getDisplayMedia не поддерживается'
export const NATIVE_HANDLED_SEPARATELY = 'native capture is handled separately'

/** A refusal by the person at the picker: asking again would only show the picker again. */
const refusedByUser = (e: unknown) => e instanceof Error && e.name === 'NotAllowedError'

export async function captureDisplayMedia(
  mode: DisplayCaptureMode,
  fps = 60,
): Promise<{ videoTrack?: MediaStreamTrack; audioTrack?: MediaStreamTrack }> {
  if (mode === 'native') throw new Error(NATIVE_HANDLED_SEPARATELY)
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices
  if (!media || typeof media.getDisplayMedia !== 'function') throw new Error(GET_DISPLAY_MEDIA_UNSUPPORTED)
  if (mode === 'audio') {
    let stream: MediaStream
    try {
      stream = await media.getDisplayMedia({ audio: SCREEN_CAPTURE_AUDIO, video: false })
    } catch (e) {
      // Browsers that insist on video get the smallest one, dropped at once.
      if (refusedByUser(e)) throw e
      stream = await media.getDisplayMedia({ audio: SCREEN_CAPTURE_AUDIO, video: { width: 1, height: 1 } })
    }
    for (const t of stream.getVideoTracks()) t.stop()
    return { audioTrack: stream.getAudioTracks()[0] }
  }
  const stream = await media.getDisplayMedia({
    audio: SCREEN_CAPTURE_AUDIO,
    video: {
      displaySurface: DISPLAY_SURFACE[mode],
      width: { ideal: 1920 },
      height: { ideal: 1080 },
      frameRate: { ideal: fps },
    } as MediaTrackConstraints,
  })
  return { videoTrack: stream.getVideoTracks()[0], audioTrack: stream.getAudioTracks()[0] }
}

/** Wraps captured tracks as the media library's local tracks (loaded on demand, like the room). */
export async function wrapDisplayTracks(
  videoTrack?: MediaStreamTrack,
  audioTrack?: MediaStreamTrack,
): Promise<{ video?: LocalVideoTrack; audio?: LocalAudioTrack }> {
  const lk = await import('livekit-client')
  const out: { video?: LocalVideoTrack; audio?: LocalAudioTrack } = {}
  if (videoTrack) {
    out.video = new lk.LocalVideoTrack(videoTrack, undefined, false)
    out.video.source = lk.Track.Source.ScreenShare
  }
  if (audioTrack) {
    out.audio = new lk.LocalAudioTrack(audioTrack, undefined, false)
    out.audio.source = lk.Track.Source.ScreenShareAudio
  }
  return out
}

export function screenShareBitrate(width: number, height: number, fps: number): number {
  return Math.round(Math.min(10_000_000, Math.max(1_500_000, width * height * fps * 0.05)))
}

// ---- the call's browser share ----

export const CALL_SCREEN_SHARE_CAPTURE: ScreenShareCapture = {
  audio: { echoCancellation: true, noiseSuppression: false, autoGainControl: false },
  resolution: { width: 1920, height: 1080, frameRate: 60 },
  contentHint: 'motion',
}

export const CALL_SCREEN_SHARE_PUBLISH: ScreenSharePublish = {
  videoCodec: 'h264',
  simulcast: false,
  degradationPreference: 'maintain-framerate',
  screenShareEncoding: { maxBitrate: screenShareBitrate(1920, 1080, 60), maxFramerate: 60 },
}

let toggling = false

/** Starts or stops the call's browser share; a refusal at the picker reaches the caller. */
export async function toggleCallScreenShare(): Promise<void> {
  const room = getCallRoom()
  if (!room || toggling) return
  toggling = true
  try {
    if (callScreenShareEnabled.value) {
      const track = localScreenSharePublication.value?.track
      callScreenShareEnabled.value = false
      localScreenSharePublication.value = null
      try {
        if (track) await room.unpublishTrack(track)
        else await room.setScreenShareEnabled(false)
      } catch (e) {
        console.warn('[screenShare] unpublish failed:', e)
      }
      return
    }
    const publication = await room.setScreenShareEnabled(
      true,
      CALL_SCREEN_SHARE_CAPTURE,
      CALL_SCREEN_SHARE_PUBLISH,
    )
    // The call may have ended while the picker was open: its teardown owns what is left.
    if (getCallRoom() !== room) return
    callScreenShareEnabled.value = true
    localScreenSharePublication.value = publication ?? null
    // Stopped from outside the page (the browser's own "stop sharing"): the library unpublishes it.
    publication?.track?.mediaStreamTrack.addEventListener('ended', () => {
      if (localScreenSharePublication.value !== publication) return
      callScreenShareEnabled.value = false
      localScreenSharePublication.value = null
    })
  } finally {
    toggling = false
  }
}

// ---- the native share ----

export const NATIVE_ONLY_IN_DESKTOP = 'native screen share is only available in the desktop app'
export const NATIVE_OTHER_CONTEXT = 'Уже идёт нативная демонстрация экрана в другом контексте'
export const NOT_AUTHENTICATED = 'not authenticated'

/**
 * A start that has not answered yet. It holds the native side's one share slot, so a second start
 * joins it (same owner) or is refused (other owner); a stop meanwhile cancels it, and its answer
 * then stops what it started instead of recording it.
 */
interface PendingStart {
  owner: NativeScreenShareOwner
  cancelled: boolean
  /** The caller's view: rejects with the start's error. */
  result: Promise<void>
  /** Settles once the slot is free again or recorded; never rejects. */
  settled: Promise<void>
}

let pending: PendingStart | null = null
let stopping: Promise<void> | null = null

/** The desktop shell's word that a running native share ended by itself, with its reason. */
export const NATIVE_SHARE_ENDED_EVENT = 'native-screen-share-ended'
// Listened to while a share runs (from its start on).
let unlistenEnd: (() => void) | null = null

function stopListeningForEnd(): void {
  unlistenEnd?.()
  unlistenEnd = null
}

function onNativeShareEnded(reason: unknown): void {
  const ended = nativeScreenShareState.value
  if (!ended || pending || stopping) return
  appLog('warn', '[screenShare] the native share ended by itself:', reason)
  stopListeningForEnd()
  const text = deviceErrorText(typeof reason === 'string' ? reason : '', 'screen')
  nativeScreenShareState.value = null
  nativeScreenShareEnded.value = text
  if (ended.owner === 'call' && currentCall.value?.roomName === ended.roomName) callError.value = text
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))
const classifyUnavailable = (e: unknown) => /not available in this build/.test(errorText(e))

/**
 * Asks the shell, as the share dialog opens, what this system can share: its diagnostics (is
 * there sound to capture), and whether this build has a media room client at all, which is kept
 * in `nativeScreenShareUnavailable` so that no start is offered that could only fail.
 */
export async function checkNativeShareSystem(): Promise<ScreenShareDiagnostics | undefined> {
  const system = await collectSystemDiagnostics()
  if (system) {
    nativeScreenShareUnavailable.value = system.roomClientError
      ? deviceErrorText(system.roomClientError, 'screen')
      : null
  }
  return system
}

function screenDisplayName(userId: string): string {
  const name = getActivePinia() ? useUserStore().displayName(userId, 'Вы') : 'Вы'
  return `${isolated(name || 'Вы')} (экран)`
}

/** Releases a share the native side may hold though this page recorded none. */
async function releaseNativeShare(): Promise<void> {
  try {
    await invoke('stop_native_screen_share')
  } catch (e) {
    console.warn('[screenShare] stopping a half-started share failed:', e)
  }
}

async function runStart(request: NativeScreenShareRequest, self: PendingStart): Promise<void> {
  const quality: NativeShareQuality = request.quality ?? 'medium'
  const fps = request.fps ?? 30
  const captureAudio = request.captureAudio ?? true
  let invoked = false
  try {
    const userId = getUserId()
    if (!userId) throw new Error(NOT_AUTHENTICATED)
    const { token, url } = await fetchVoiceToken(
      request.roomName,
      screenShareIdentityFor(userId),
      screenDisplayName(userId),
      ['screen_share', 'screen_share_audio'],
    )
    if (self.cancelled) return
    stopListeningForEnd()
    unlistenEnd = await listen<{ reason?: unknown }>(NATIVE_SHARE_ENDED_EVENT, (event) =>
      onNativeShareEnded(event.payload?.reason),
    )
    invoked = true
    nativeScreenShareEnded.value = null
    await invoke('start_native_screen_share', {
      url,
      token,
      sourceId: request.sourceId,
      captureVideo: request.mode !== 'audio',
      captureAudio,
      // "app": the shared window's own application (a sound-only share too)
      audioMode: request.mode === 'screen' ? 'system' : 'app',
      captureQuality: quality,
      captureFps: fps,
    })
    if (self.cancelled) {
      // Its owner ended meanwhile (a hang-up): nobody wants this share any more.
      stopListeningForEnd()
      await releaseNativeShare()
      return
    }
    nativeScreenShareState.value = {
      owner: request.owner,
      roomName: request.roomName,
      sourceId: request.sourceId,
      sourceName: request.sourceName,
      mode: request.mode,
      captureAudio,
    }
  } catch (e) {
    appLog('error', '[screenShare] the native share did not start:', e)
    // A build without a room client refuses at once: the dialog says so before the next try.
    if (classifyUnavailable(e)) nativeScreenShareUnavailable.value = deviceErrorText(e, 'screen')
    // A start can fail after the native side began (published video, then sound failed): leave no
    // half-started share behind that no record would ever stop.
    if (invoked) await releaseNativeShare()
    stopListeningForEnd()
    if (self.cancelled) return
    await reportScreenShareError(
      {
        owner: request.owner,
        roomName: request.roomName,
        sourceId: request.sourceId,
        sourceName: request.sourceName,
        mode: request.mode,
        fps,
      },
      e,
    )
    throw e
  }
}

/** Starts the one native share; resolves when it runs, or fails (with an error report). */
export async function startNativeScreenShare(request: NativeScreenShareRequest): Promise<void> {
  if (!isDesktopShell()) throw new Error(NATIVE_ONLY_IN_DESKTOP)
  // A stop, or a cancelled start still answering, holds the native slot: let it finish first.
  while (stopping || pending?.cancelled) await (stopping ?? pending?.settled)
  const running = nativeScreenShareState.value
  if (running) {
    if (running.owner === request.owner) return
    throw new Error(NATIVE_OTHER_CONTEXT)
  }
  if (pending) {
    if (pending.owner === request.owner) return pending.result
    throw new Error(NATIVE_OTHER_CONTEXT)
  }
  const self = { owner: request.owner, cancelled: false } as PendingStart
  self.result = runStart(request, self)
  self.settled = self.result.then(
    () => undefined,
    () => undefined,
  )
  pending = self
  void self.settled.then(() => {
    if (pending === self) pending = null
  })
  return self.result
}

/** Stops the native share, whichever owner; a start still answering is cancelled and stopped. */
export async function stopNativeScreenShare(): Promise<void> {
  const inFlight = pending
  if (inFlight) {
    inFlight.cancelled = true
    await inFlight.settled
  }
  if (stopping) return stopping
  if (!nativeScreenShareState.value) return
  stopping = (async () => {
    try {
      await invoke('stop_native_screen_share')
    } catch (e) {
      console.error('[screenShare] stopNativeScreenShare failed:', e)
    } finally {
      nativeScreenShareState.value = null
      stopListeningForEnd()
      stopping = null
    }
  })()
  return stopping
}

// The status line's text of the call's last failed start, while it is shown.
let shownShareFailure: string | null = null

export async function startNativeCallScreenShare(
  sourceId: string,
  sourceName: string,
  mode: NativeShareMode,
  quality: NativeShareQuality = 'medium',
  fps = 30,
  captureAudio = true,
): Promise<void> {
  const call = currentCall.value
  if (!call || nativeScreenShareState.value?.owner === 'call') return
  // A failure said by an earlier try gives way to this one.
  if (callError.value === shownShareFailure) callError.value = null
  shownShareFailure = null
  try {
    await startNativeScreenShare({
      owner: 'call',
      roomName: call.roomName,
      sourceId,
      sourceName,
      mode,
      quality,
      fps,
      captureAudio,
    })
  } catch (e) {
    appLog('error', '[call] startNativeScreenShare failed:', e)
    // Said on the status line of the call that asked, never on a later one's.
    if (currentCall.value?.callId !== call.callId) return
    shownShareFailure = shareFailureText(e, NATIVE_SHARE_ERROR)
    callError.value = shownShareFailure
  }
}

/** Stops a native share owned by the call, also one still starting (the call's reset runs it). */
export async function stopNativeCallScreenShare(): Promise<void> {
  if (nativeScreenShareState.value?.owner === 'call' || pending?.owner === 'call')
    await stopNativeScreenShare()
}

// A reset of the call ends its native share too, and forgets why an earlier share ended: that
// belongs to the call that is over, never to the next one's dialog.
registerCallReset('native screen share', () => {
  nativeScreenShareEnded.value = null
  void stopNativeCallScreenShare().catch(() => undefined)
})
// Nor does it outlive the user who shared.
registerSessionReset('native screen share end', () => {
  nativeScreenShareEnded.value = null
})
