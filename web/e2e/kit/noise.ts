// The call microphone's noise suppressor on a real capture: it puts the processor on a microphone
// track the way a call does and writes the level of the raw and of the processed track into the
// page (levels are the loudest 100 ms RMS of two seconds).
import { createLocalAudioTrack } from 'livekit-client'
import { attachNoiseProcessor } from '@/core/calls/noiseProcessor'

async function loudest(track: MediaStreamTrack, ctx: AudioContext): Promise<number> {
  const analyser = ctx.createAnalyser()
  analyser.fftSize = 4096
  ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser)
  const buf = new Float32Array(analyser.fftSize)
  let best = 0
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 100))
    analyser.getFloatTimeDomainData(buf)
    best = Math.max(best, Math.sqrt(buf.reduce((s, v) => s + v * v, 0) / buf.length))
  }
  return best
}

async function run(): Promise<Record<string, unknown>> {
  const track = await createLocalAudioTrack({
    noiseSuppression: false,
    echoCancellation: false,
    autoGainControl: false,
  })
  const ctx = new AudioContext({ sampleRate: 48_000 })
  await ctx.resume()
  track.setAudioContext(ctx)
  await attachNoiseProcessor(track, () => true)
  const processed = track.getProcessor()?.processedTrack
  if (!processed) return { error: 'no processed track' }
  // the worklet says READY once RNNoise runs (the port keeps the message until it is listened to)
  const port = (track.getProcessor() as unknown as { denoiseNode?: AudioWorkletNode }).denoiseNode?.port
  const ready = new Promise<unknown>((resolve) => {
    if (port) port.onmessage = (e) => resolve(e.data)
    setTimeout(() => resolve(null), 5_000)
  })
  const [raw, out, message] = await Promise.all([
    loudest(track.mediaStreamTrack, ctx),
    loudest(processed, ctx),
    ready,
  ])
  return { processor: track.getProcessor()?.name, raw, processed: out, state: processed.readyState, message }
}

const result = document.getElementById('result')!
run().then(
  (r) => (result.dataset.result = JSON.stringify(r)),
  (e: unknown) => (result.dataset.result = JSON.stringify({ error: String(e) })),
)
