// Publishing the call's microphone: the enable with its time-outs, the retry, the restore after a
// reconnection and the noise suppressor. Every call to the room's microphone goes through one lane
// per room, in order, so an enable that is still in flight never overlaps a retry or a mute, and
// each queued call re-reads the mute flag when its turn comes.
import { markRaw } from 'vue'
import type { LocalAudioTrack } from 'livekit-client'
import { classifyDeviceError, deviceErrorText } from '../devices/deviceErrors'
import { isRnnoiseEnabled } from '../devices/microphonePrefs'
import { appLog } from '../shell/log'
import { toast } from '../toast'
import { callMuted, callState, followedCallId, micFailed } from './callState'
import { attachNoiseProcessor, destroyNoiseProcessor } from './noiseProcessor'
import { currentRoom, roomSession } from './roomSession'
import type { CallRoom } from './roomPort'
import type { CallId } from './types'

export const FIRST_MIC_TIMEOUT_MS = 25_000
export const MIC_TIMEOUT_MS = 8_000
export const MIC_RETRY_MS = 3_000

interface MicLane {
  room: CallRoom
  generation: number
  queue: Promise<unknown>
  inFlight: number
}

let lane: MicLane | null = null
let firstMicAttempt = true
let lastMicTrack: LocalAudioTrack | null = null
let retryTimer: ReturnType<typeof setInterval> | null = null
let retryGeneration = -1

function laneFor(generation: number): MicLane | null {
  const room = currentRoom(generation)
  if (!room) return null
  if (!lane || lane.room !== room || lane.generation !== generation)
    lane = { room, generation, queue: Promise.resolve(), inFlight: 0 }
  return lane
}

const isCurrent = (l: MicLane) => lane === l && currentRoom(l.generation) === l.room

/** No microphone, or one the system refuses: asking again every few seconds changes nothing. */
function microphoneUnavailable(error: unknown): boolean {
  const failure = classifyDeviceError(error)
  return failure === 'missing' || failure === 'denied' || failure === 'unsupported'
}

/**
 * Says once why the microphone is off and leaves the call listening: the microphone counts as
 * muted, so the button offers to try again, and nothing is retried behind the person's back.
 */
function giveUpMicrophone(error: unknown): void {
  appLog('warn', '[call] microphone unavailable:', error)
  stopMicrophoneRetry()
  micFailed.value = false
  callMuted.value = true
  toast.warning(deviceErrorText(error, 'microphone'))
}

/** A failed enable of the current lane: given up for good, or left to the retry. */
function enableFailed(l: MicLane, error: unknown): 'unavailable' | false {
  if (!isCurrent(l) || callMuted.value) return false
  if (microphoneUnavailable(error)) {
    giveUpMicrophone(error)
    return 'unavailable'
  }
  appLog('warn', '[call] microphone failed, trying again:', error)
  micFailed.value = true
  return false
}

/**
 * Queues one microphone call on the lane. When its turn comes it asks for what the mute flag then
 * wants: an enable while muted (or a disable while unmuted) is dropped, answering undefined.
 */
function queueMicrophone(l: MicLane, enabled: boolean): Promise<LocalAudioTrack | undefined> {
  l.inFlight++
  const run = async () => {
    if (!isCurrent(l) || callMuted.value === enabled) return undefined
    return l.room.setMicrophoneEnabled(enabled)
  }
  const call = l.queue.then(run, run).finally(() => l.inFlight--)
  l.queue = call.catch(() => undefined)
  return call
}

/** A microphone call of this lane is in flight or queued. */
export function micBusy(): boolean {
  return !!lane && lane.inFlight > 0
}

/**
 * What every enable does with its answer, even one that comes after its time-out: a track of a room
 * torn down meanwhile is stopped, one that arrives muted is switched off again, and a wanted one
 * gets the suppressor and ends the retry.
 */
function settleEnabled(l: MicLane, track: LocalAudioTrack | undefined): boolean {
  if (!track) return false
  if (!isCurrent(l)) {
    if (track !== lastMicTrack) stopQuietly(track)
    return false
  }
  if (callMuted.value) {
    void queueMicrophone(l, false).catch(() => undefined)
    return false
  }
  handleMicrophoneTrack(track, l.generation)
  // also for the known track: an unmute answered after its time-out is a success too
  micFailed.value = false
  stopMicrophoneRetry()
  return true
}

function stopQuietly(track: LocalAudioTrack): void {
  try {
    track.stop()
  } catch {
    /* already ended */
  }
}

/** A new microphone track clears the failure and gets its own suppressor; a known one changes nothing. */
export function handleMicrophoneTrack(track: LocalAudioTrack, generation: number): void {
  if (track === lastMicTrack) return
  lastMicTrack = markRaw(track)
  micFailed.value = false
  if (!isRnnoiseEnabled()) return
  void attachNoiseProcessor(track, () => lastMicTrack === track && roomSession.generation === generation)
}

function liveTrack(room: CallRoom): LocalAudioTrack | null {
  if (!room.isMicrophoneLive()) return null
  return room.microphoneTrack?.() ?? lastMicTrack
}

function timeout(ms: number): { promise: Promise<'timeout'>; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined
  const promise = new Promise<'timeout'>((resolve) => {
    timer = setTimeout(() => resolve('timeout'), ms)
  })
  return { promise, cancel: () => clearTimeout(timer) }
}

export async function enableCallMicrophone(
  generation: number,
  callId: CallId | null,
  enable: boolean,
): Promise<void> {
  if (!enable) return
  const l = laneFor(generation)
  if (!l) return
  const live = liveTrack(l.room)
  if (live) {
    handleMicrophoneTrack(live, generation)
    return
  }
  const ms = firstMicAttempt ? FIRST_MIC_TIMEOUT_MS : MIC_TIMEOUT_MS
  firstMicAttempt = false
  const request = queueMicrophone(l, true)
  const settled = request.then(
    (track) => settleEnabled(l, track),
    (e: unknown) => enableFailed(l, e),
  )
  // The time-out only stops the waiting: the request stays on the lane, and its late answer is
  // settled like any other.
  const limit = timeout(ms)
  const outcome = await Promise.race([settled, limit.promise])
  limit.cancel()
  if (outcome === true || outcome === 'unavailable') return
  if (!isCurrent(l) || followedCallId.value !== callId || callMuted.value) return
  if (outcome === 'timeout') micFailed.value = true
  startMicrophoneRetry(generation)
}

export function startMicrophoneRetry(generation: number): void {
  stopMicrophoneRetry()
  retryGeneration = generation
  retryStep(generation)
  if (retryGeneration === generation && retryTimer === null && currentRoom(generation))
    retryTimer = setInterval(() => retryStep(generation), MIC_RETRY_MS)
}

export function stopMicrophoneRetry(): void {
  if (retryTimer !== null) clearInterval(retryTimer)
  retryTimer = null
  retryGeneration = -1
}

/** Tests and the call screen: a retry is scheduled. */
export function microphoneRetryRunning(): boolean {
  return retryGeneration !== -1
}

function retryStep(generation: number): void {
  const l = laneFor(generation)
  if (!l || retryGeneration !== generation || callState.value !== 'active') {
    if (retryGeneration === generation) stopMicrophoneRetry()
    return
  }
  if (callMuted.value) return
  const live = liveTrack(l.room)
  if (live) {
    handleMicrophoneTrack(live, generation)
    micFailed.value = false
    stopMicrophoneRetry()
    return
  }
  if (l.inFlight > 0) return
  queueMicrophone(l, true).then(
    (track) => settleEnabled(l, track),
    (e: unknown) => {
      if (isCurrent(l) && !callMuted.value && microphoneUnavailable(e)) giveUpMicrophone(e)
    },
  )
}

/** After a reconnection the library may have lost the microphone: ask again, else retry. */
export function restoreCallMicrophone(generation: number): void {
  const l = laneFor(generation)
  if (!l || callMuted.value || l.room.isMicrophoneLive()) return
  queueMicrophone(l, true).then(
    (track) => {
      if (!settleEnabled(l, track) && isCurrent(l) && !callMuted.value) startMicrophoneRetry(generation)
    },
    (e: unknown) => {
      if (enableFailed(l, e) === false && isCurrent(l) && !callMuted.value) startMicrophoneRetry(generation)
    },
  )
}

/** Switches the microphone off (mute, deafen); room errors are ignored. */
export function disableCallMicrophone(generation: number): void {
  const l = laneFor(generation)
  if (l) void queueMicrophone(l, false).catch(() => undefined)
}

/** The room's teardown: forget the lane, stop the last track and its suppressor. */
export function resetCallMicrophone(): void {
  lane = null
  firstMicAttempt = true
  stopMicrophoneRetry()
  micFailed.value = false
  void destroyNoiseProcessor()
  const track = lastMicTrack
  lastMicTrack = null
  if (track) stopQuietly(track)
}
