// Records one voice message from the selected microphone and samples its loudness for the waveform.
// Whatever ends a recording (stop, cancel, an error, the scope going away) gives the microphone back.
import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { deviceErrorText } from '../devices/deviceErrors'
import { DEFAULT_MICROPHONE, getSelectedMicrophoneId } from '../devices/microphonePrefs'
import { appLog } from '../shell/log'
import { normalizeAudioMime } from './audioMime'
import { encodeWaveform, levelFromTimeDomain } from './voiceWaveform'

export const VOICE_LIMIT_SECONDS = 300
const LEVEL_INTERVAL_MS = 50
const CLOCK_INTERVAL_MS = 100
const TIME_SLICE_MS = 1000
const MIME_CANDIDATES = [
  'audio/webm;codecs=opus',
  'audio/webm',
  'audio/ogg;codecs=opus',
  'audio/mp4',
  'audio/mpeg',
]

/** The microphone answered but the recording could not be set up (no recorder, no audio graph). */
export const RECORDER_FAILED_TEXT = 'Не удалось начать запись — попробуйте снова'
export const RECORDING_BROKE_TEXT = 'Ошибка записи — попробуйте записать снова'

export type VoiceRecorderState = 'idle' | 'requesting' | 'recording' | 'processing' | 'error'

export interface VoiceRecording {
  blob: Blob
  durationSeconds: number
  waveformPeaks: string
  mimeType: string
}

function chooseMime(): string {
  const supported = (t: string) => {
    try {
      return typeof MediaRecorder.isTypeSupported === 'function' && MediaRecorder.isTypeSupported(t)
    } catch {
      return false
    }
  }
  return MIME_CANDIDATES.find(supported) ?? 'audio/webm'
}

async function openMicrophone(): Promise<MediaStream> {
  // Absent outside a secure context (a browser build over plain HTTP from another address).
  const media = navigator.mediaDevices as MediaDevices | undefined
  if (typeof media?.getUserMedia !== 'function') {
    throw new DOMException('microphone capture is not available on this page', 'NotSupportedError')
  }
  const id = getSelectedMicrophoneId()
  if (id && id !== DEFAULT_MICROPHONE) {
    try {
      return await media.getUserMedia({ audio: { deviceId: { exact: id } } })
    } catch {
      /* the chosen device is gone or busy: any microphone will do */
    }
  }
  return media.getUserMedia({ audio: true })
}

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) {
    try {
      track.stop()
    } catch {
      /* already ended */
    }
  }
}

export function useVoiceRecorder() {
  const state = ref<VoiceRecorderState>('idle')
  const durationSeconds = ref(0)
  const errorMessage = ref<string | null>(null)
  // True while a recording ended by the time limit waits for the next stop to hand it over.
  const limitReached = ref(false)

  let recorder: MediaRecorder | null = null
  let stream: MediaStream | null = null
  let context: AudioContext | null = null
  let source: MediaStreamAudioSourceNode | null = null
  let analyser: AnalyserNode | null = null
  let gain: GainNode | null = null
  let chunks: Blob[] = []
  let levels: number[] = []
  let startedAt = 0
  let levelTimer: ReturnType<typeof setInterval> | null = null
  let clockTimer: ReturnType<typeof setInterval> | null = null
  let mimeType: string | null = null
  // Bumped by every start, cancel and reset: a microphone granted to an older attempt is stopped on arrival.
  let attempt = 0
  let kept: Promise<VoiceRecording | null> | null = null
  let settleStop: ((r: VoiceRecording | null) => void) | null = null

  function stopTimers(): void {
    if (levelTimer !== null) clearInterval(levelTimer)
    if (clockTimer !== null) clearInterval(clockTimer)
    levelTimer = null
    clockTimer = null
  }

  function release(): void {
    stopTimers()
    for (const node of [source, analyser, gain]) {
      try {
        node?.disconnect()
      } catch {
        /* not connected */
      }
    }
    if (context) void context.close().catch(() => undefined)
    stopTracks(stream)
    if (recorder) {
      recorder.ondataavailable = null
      recorder.onerror = null
    }
    context = null
    source = null
    analyser = null
    gain = null
    stream = null
    recorder = null
  }

  function clearFields(): void {
    state.value = 'idle'
    durationSeconds.value = 0
    errorMessage.value = null
    limitReached.value = false
    chunks = []
    levels = []
    mimeType = null
    kept = null
  }

  function resolvePendingStop(result: VoiceRecording | null): void {
    const settle = settleStop
    settleStop = null
    settle?.(result)
  }

  function fail(message: string): void {
    attempt++
    if (recorder) recorder.onstop = null
    try {
      if (recorder && recorder.state !== 'inactive') recorder.stop()
    } catch {
      /* already stopped */
    }
    release()
    resolvePendingStop(null)
    kept = null
    limitReached.value = false
    state.value = 'error'
    errorMessage.value = message
  }

  function sampleLevel(): void {
    if (!analyser) return
    const bytes = new Uint8Array(analyser.frequencyBinCount)
    analyser.getByteTimeDomainData(bytes)
    levels.push(levelFromTimeDomain(bytes))
  }

  async function start(): Promise<void> {
    // A second click while the microphone is being asked for, or while recording, opens nothing more.
    if (state.value !== 'idle' && state.value !== 'error') return
    release()
    clearFields()
    const mine = ++attempt
    state.value = 'requesting'
    let granted: MediaStream
    try {
      granted = await openMicrophone()
    } catch (e) {
      if (mine !== attempt) return
      appLog('warn', '[voice] the microphone did not open:', e)
      fail(deviceErrorText(e, 'microphone'))
      return
    }
    if (mine !== attempt) {
      stopTracks(granted)
      return
    }
    try {
      stream = granted
      mimeType = chooseMime()
      const rec = new MediaRecorder(granted, { mimeType })
      recorder = rec
      context = new AudioContext()
      source = context.createMediaStreamSource(granted)
      analyser = context.createAnalyser()
      analyser.fftSize = 256
      gain = context.createGain()
      gain.gain.value = 0
      source.connect(analyser)
      analyser.connect(gain)
      gain.connect(context.destination)
      rec.ondataavailable = (e: BlobEvent) => {
        if (e.data && e.data.size > 0) chunks.push(e.data)
      }
      rec.onerror = (e?: Event) => {
        appLog(
          'warn',
          '[voice] the recorder failed:',
          (e as { error?: unknown } | undefined)?.error ?? e?.type,
        )
        fail(RECORDING_BROKE_TEXT)
      }
      rec.start(TIME_SLICE_MS)
      startedAt = Date.now()
      state.value = 'recording'
      levelTimer = setInterval(sampleLevel, LEVEL_INTERVAL_MS)
      clockTimer = setInterval(() => {
        durationSeconds.value = (Date.now() - startedAt) / 1000
        if (durationSeconds.value >= VOICE_LIMIT_SECONDS && state.value === 'recording') {
          limitReached.value = true
          kept = finish()
        }
      }, CLOCK_INTERVAL_MS)
    } catch (e) {
      if (mine !== attempt) return
      appLog('warn', '[voice] the recording could not start:', e)
      fail(RECORDER_FAILED_TEXT)
    }
  }

  function finish(): Promise<VoiceRecording | null> {
    const rec = recorder
    if (!rec) return Promise.resolve(null)
    state.value = 'processing'
    stopTimers()
    sampleLevel()
    const duration = (Date.now() - startedAt) / 1000
    durationSeconds.value = duration
    const ownChunks = chunks
    const peaks = encodeWaveform(levels)
    const type = normalizeAudioMime(mimeType ?? 'audio/webm')
    return new Promise<VoiceRecording | null>((resolve) => {
      settleStop = resolve
      const done = () => {
        rec.onstop = null
        release()
        resolvePendingStop({
          blob: new Blob(ownChunks, { type }),
          durationSeconds: duration,
          waveformPeaks: peaks,
          mimeType: type,
        })
      }
      rec.onstop = done
      try {
        if (rec.state === 'inactive') done()
        else rec.stop()
      } catch {
        fail(RECORDING_BROKE_TEXT)
      }
    })
  }

  async function stop(): Promise<VoiceRecording | null> {
    if (kept) {
      const recording = kept
      kept = null
      limitReached.value = false
      return recording
    }
    if (!recorder || state.value !== 'recording') return null
    return finish()
  }

  function cancel(): void {
    attempt++
    const rec = recorder
    if (rec) {
      rec.onstop = null
      try {
        rec.stop()
      } catch {
        /* ignored: it is being thrown away */
      }
    }
    release()
    resolvePendingStop(null)
    clearFields()
  }

  function reset(): void {
    if (state.value === 'requesting' || state.value === 'recording') {
      cancel()
      return
    }
    clearFields()
  }

  if (getCurrentScope()) onScopeDispose(cancel)

  return { state, durationSeconds, errorMessage, limitReached, start, stop, cancel, reset }
}
