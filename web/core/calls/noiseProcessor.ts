// The RNNoise suppressor on a room's microphone track. The processor library and its worklet load
// only when a room publishes a microphone; the worklet and the wasm come from the application's own
// origin, never from a CDN. Each room kind has its own slot (the call's is the module's default),
// so leaving one never tears down the suppressor of the other.
import type { LocalAudioTrack } from 'livekit-client'
import type { DenoiseTrackProcessor } from 'livekit-rnnoise-processor'

/** Where the processor looks for "DenoiserWorklet.js" and "rnnoise.wasm". */
export function workletBaseUrl(): string {
  return `${window.location.origin}/`
}

export interface NoiseSlot {
  /**
   * Puts a new processor on `track`, replacing the one of an earlier track. `stillWanted` is asked
   * after every await: a track replaced or torn down meanwhile gets no processor.
   */
  attach(track: LocalAudioTrack, stillWanted: () => boolean): Promise<void>
  destroy(): Promise<void>
  /** The track the processor is on. */
  track(): LocalAudioTrack | null
}

export function createNoiseSlot(log = '[call]'): NoiseSlot {
  let current: { track: LocalAudioTrack; processor: DenoiseTrackProcessor } | null = null

  async function destroy(): Promise<void> {
    const held = current
    current = null
    if (!held) return
    try {
      await held.processor.destroy()
    } catch {
      /* the track is going away with it */
    }
  }

  async function attach(track: LocalAudioTrack, stillWanted: () => boolean): Promise<void> {
    await destroy()
    let processor: DenoiseTrackProcessor | null = null
    try {
      const { DenoiseTrackProcessor } = await import('livekit-rnnoise-processor')
      if (!stillWanted()) return
      processor = new DenoiseTrackProcessor({ workletCDNURL: workletBaseUrl() })
      current = { track, processor }
      await track.setProcessor(processor)
      if (!stillWanted() && current?.processor === processor) await destroy()
    } catch (e) {
      console.warn(log, 'noise suppressor unavailable, the microphone stays unprocessed:', e)
      if (processor && current?.processor === processor) {
        current = null
        await processor.destroy().catch(() => undefined)
      }
    }
  }

  return { attach, destroy, track: () => current?.track ?? null }
}

const callSlot = createNoiseSlot()

export const attachNoiseProcessor = callSlot.attach
export const destroyNoiseProcessor = callSlot.destroy
/** Tests: the track the call's processor is on. */
export const noiseProcessorTrack = callSlot.track
