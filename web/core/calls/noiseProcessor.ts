// The RNNoise suppressor on the call's microphone track. The processor library and its worklet load
// only when a call publishes a microphone; the worklet and the wasm come from the application's own
// origin, never from a CDN.
import type { LocalAudioTrack } from 'livekit-client'
import type { DenoiseTrackProcessor } from 'livekit-rnnoise-processor'

let current: { track: LocalAudioTrack; processor: DenoiseTrackProcessor } | null = null

/** Where the processor looks for "DenoiserWorklet.js" and "rnnoise.wasm". */
export function workletBaseUrl(): string {
  return `${window.location.origin}/`
}

/**
 * Puts a new processor on `track`, replacing the one of an earlier track. `stillWanted` is asked
 * after every await: a track replaced or torn down meanwhile gets no processor.
 */
export async function attachNoiseProcessor(
  track: LocalAudioTrack,
  stillWanted: () => boolean,
): Promise<void> {
  await destroyNoiseProcessor()
  let processor: DenoiseTrackProcessor | null = null
  try {
    const { DenoiseTrackProcessor } = await import('livekit-rnnoise-processor')
    if (!stillWanted()) return
    processor = new DenoiseTrackProcessor({ workletCDNURL: workletBaseUrl() })
    current = { track, processor }
    await track.setProcessor(processor)
    if (!stillWanted() && current?.processor === processor) await destroyNoiseProcessor()
  } catch (e) {
    console.warn('[call] noise suppressor unavailable, the microphone stays unprocessed:', e)
    if (processor && current?.processor === processor) {
      current = null
      await processor.destroy().catch(() => undefined)
    }
  }
}

export async function destroyNoiseProcessor(): Promise<void> {
  const held = current
  current = null
  if (!held) return
  try {
    await held.processor.destroy()
  } catch {
    /* the track is going away with it */
  }
}

/** Tests: the track the processor is on. */
export function noiseProcessorTrack(): LocalAudioTrack | null {
  return current?.track ?? null
}
