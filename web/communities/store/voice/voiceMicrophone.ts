// The voice room's microphone: every enable and disable of one room runs on one lane, in order, so
// a quick press and release of push-to-talk (or mute, unmute, mute) ends in the state asked last
// even while an enable is still opening the device. The RNNoise suppressor has a slot of its own.
import type { LocalAudioTrack } from 'livekit-client'
import { createNoiseSlot } from '@/core/calls'
import { isRnnoiseEnabled } from '@/core/devices/microphonePrefs'
import type { VoiceRoom } from './voiceRoomPort'

export function createVoiceMicrophone() {
  let lane: { room: VoiceRoom; queue: Promise<unknown> } | null = null
  let processedTrack: LocalAudioTrack | null = null
  const noise = createNoiseSlot('[community]')

  /** Queues one microphone call of `room`; it runs after every call queued before it. */
  function setMicrophone(room: VoiceRoom, enabled: boolean): Promise<LocalAudioTrack | undefined> {
    if (!lane || lane.room !== room) lane = { room, queue: Promise.resolve() }
    const run = () => room.setMicrophoneEnabled(enabled)
    const call = lane.queue.then(run, run)
    lane.queue = call.catch(() => undefined)
    return call
  }

  /** One suppressor for the track; a track already processed changes nothing. */
  function attachNoiseProcessor(track: LocalAudioTrack, stillWanted: () => boolean): void {
    if (!isRnnoiseEnabled() || track === processedTrack) return
    processedTrack = track
    void noise.attach(track, () => processedTrack === track && stillWanted())
  }

  /** The room is gone: forget its lane and its suppressor. */
  function resetMicrophone(): void {
    lane = null
    processedTrack = null
    void noise.destroy()
  }

  return { setMicrophone, attachNoiseProcessor, resetMicrophone }
}
