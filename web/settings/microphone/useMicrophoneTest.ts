// The live microphone test: the signal captured with a call's processing (RNNoise, or the
// browser's own suppression), measured once a frame into a level, and optionally played back.
// Every start owns what it opens; a start overtaken by a stop, a newer start or a hidden tab
// releases the microphone and closes its audio context as soon as its own step returns.
import { getCurrentScope, onScopeDispose, ref, watch } from 'vue'
import { workletBaseUrl } from '@/core/calls/noiseProcessor'
import { deviceErrorText } from '@/core/devices/deviceErrors'
import {
  DEFAULT_MICROPHONE,
  getSelectedMicrophoneId,
  isAutoGainEnabled,
  isRnnoiseEnabled,
} from '@/core/devices/microphonePrefs'
import { ANALYSER_FFT_SIZE, levelFromTimeDomain } from './meterLevel'

export type MicTestState = 'idle' | 'starting' | 'testing' | 'error'
export type ProcessingPath = 'none' | 'rnnoise' | 'webrtc' | 'raw'

export const TEST_SETUP_FAILED = 'Не удалось инициализировать проверку'
export const RNNOISE_FAILED = 'Не удалось инициализировать RNNoise'

/** The noise suppressor as the test uses it (the library's track processor). */
export interface NoiseProcessor {
  init(options: { kind: 'audio'; track: MediaStreamTrack; audioContext: AudioContext }): Promise<void>
  processedTrack?: MediaStreamTrack
  destroy(): Promise<void>
}

/** What the test needs of the browser; tests pass their own. */
export interface MicTestEnvironment {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>
  createAudioContext(): AudioContext
  createNoiseProcessor(): Promise<NoiseProcessor>
  requestFrame(callback: () => void): number
  cancelFrame(id: number): void
}

export const browserEnvironment: MicTestEnvironment = {
  getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
  createAudioContext: () => new AudioContext(),
  async createNoiseProcessor() {
    const { DenoiseTrackProcessor } = await import('livekit-rnnoise-processor')
    return new DenoiseTrackProcessor({ workletCDNURL: workletBaseUrl() }) as unknown as NoiseProcessor
  },
  requestFrame: (cb) => requestAnimationFrame(cb),
  cancelFrame: (id) => cancelAnimationFrame(id),
}

// Everything one start has opened, released in reverse order whatever happened.
interface TestRun {
  stream?: MediaStream
  context?: AudioContext
  processor?: NoiseProcessor
  nodes: AudioNode[]
  gain?: GainNode
  frame?: number
}

export function useMicrophoneTest(env: MicTestEnvironment = browserEnvironment) {
  const state = ref<MicTestState>('idle')
  const level = ref(0)
  const errorMessage = ref<string | null>(null)
  const playbackEnabled = ref(false)
  const processingPath = ref<ProcessingPath>('none')
  const rnnoiseError = ref<string | null>(null)

  let run: TestRun | null = null
  let generation = 0

  function release(r: TestRun) {
    if (r.frame !== undefined) env.cancelFrame(r.frame)
    for (const node of r.nodes) {
      try {
        node.disconnect()
      } catch {
        /* never connected */
      }
    }
    r.processor?.destroy().catch(() => undefined)
    r.context?.close().catch(() => undefined)
    for (const track of r.stream?.getTracks() ?? []) track.stop()
  }

  async function capture(): Promise<MediaStream> {
    const audio: MediaTrackConstraints = {
      echoCancellation: false,
      noiseSuppression: !isRnnoiseEnabled(),
      autoGainControl: isAutoGainEnabled(),
    }
    const chosen = getSelectedMicrophoneId()
    if (chosen && chosen !== DEFAULT_MICROPHONE) {
      try {
        return await env.getUserMedia({ audio: { ...audio, deviceId: { exact: chosen } } })
      } catch (e) {
        console.warn('[mic-test] the chosen microphone failed, trying the default one:', e)
      }
    }
    return env.getUserMedia({ audio })
  }

  async function denoised(r: TestRun, track: MediaStreamTrack): Promise<MediaStreamTrack> {
    try {
      r.processor = await env.createNoiseProcessor()
      await r.processor.init({ kind: 'audio', track, audioContext: r.context! })
      if (!r.processor.processedTrack) throw new Error('RNNoise processed track is missing')
      processingPath.value = 'rnnoise'
      return r.processor.processedTrack
    } catch (e) {
      console.warn('[mic-test] RNNoise processor failed, testing raw path:', e)
      r.processor?.destroy().catch(() => undefined)
      r.processor = undefined
      processingPath.value = 'raw'
      rnnoiseError.value = RNNOISE_FAILED
      return track
    }
  }

  function meter(r: TestRun, analyser: AnalyserNode) {
    const samples = new Uint8Array(analyser.fftSize)
    const tick = () => {
      analyser.getByteTimeDomainData(samples)
      const next = levelFromTimeDomain(samples)
      if (next !== level.value) level.value = next
      r.frame = env.requestFrame(tick)
    }
    r.frame = env.requestFrame(tick)
  }

  async function start(): Promise<void> {
    stop()
    const mine = ++generation
    const current = (): boolean => mine === generation
    const r: TestRun = { nodes: [] }
    run = r
    errorMessage.value = null
    state.value = 'starting'

    try {
      r.stream = await capture()
    } catch (e) {
      console.warn('[mic-test] the microphone failed to open:', e)
      if (!current()) return
      run = null
      state.value = 'error'
      errorMessage.value = deviceErrorText(e, 'microphone')
      return
    }
    if (!current()) return release(r)

    try {
      const track = r.stream.getAudioTracks()[0]
      if (!track) throw new Error('the captured stream has no audio track')
      r.context = env.createAudioContext()
      let source = track
      if (isRnnoiseEnabled()) source = await denoised(r, track)
      else processingPath.value = 'webrtc'
      if (!current()) return release(r)

      const input = r.context.createMediaStreamSource(new MediaStream([source]))
      const analyser = r.context.createAnalyser()
      analyser.fftSize = ANALYSER_FFT_SIZE
      analyser.smoothingTimeConstant = 0.4
      r.gain = r.context.createGain()
      r.gain.gain.value = playbackEnabled.value ? 1 : 0
      r.nodes.push(input, analyser, r.gain)
      input.connect(analyser)
      analyser.connect(r.gain)
      r.gain.connect(r.context.destination)
      state.value = 'testing'
      meter(r, analyser)
    } catch (e) {
      console.warn('[mic-test] the test could not be set up:', e)
      release(r)
      if (!current()) return
      run = null
      processingPath.value = 'none'
      rnnoiseError.value = null
      state.value = 'error'
      errorMessage.value = TEST_SETUP_FAILED
    }
  }

  function stop(): void {
    generation++
    if (run) release(run)
    run = null
    state.value = 'idle'
    level.value = 0
    processingPath.value = 'none'
    rnnoiseError.value = null
  }

  watch(playbackEnabled, (on) => {
    if (run?.gain) run.gain.gain.value = on ? 1 : 0
  })

  if (getCurrentScope()) onScopeDispose(stop)

  return { state, level, errorMessage, playbackEnabled, processingPath, rnnoiseError, start, stop }
}
