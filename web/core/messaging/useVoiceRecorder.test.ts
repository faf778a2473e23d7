import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { setSelectedMicrophoneDevice } from '../devices/microphonePrefs'
import { useVoiceRecorder } from './useVoiceRecorder'
import { decodeWaveform } from './voiceWaveform'

interface FakeTrack {
  stopped: boolean
  stop(): void
}
const streams: { tracks: FakeTrack[] }[] = []
const contexts: { closed: boolean; disconnected: number }[] = []
let recorders: FakeRecorder[] = []
let supported = new Set(['audio/webm;codecs=opus', 'audio/webm'])
let level = 128 + 64
let pendingMic: { resolve: () => void; reject: (e: unknown) => void }[] = []
let micMode: 'now' | 'hold' | Error = 'now'
const asked: unknown[] = []

function makeStream() {
  const track: FakeTrack = { stopped: false, stop: () => void (track.stopped = true) }
  const s = { tracks: [track], getTracks: () => s.tracks }
  streams.push(s)
  return s
}

class FakeRecorder {
  static isTypeSupported = (t: string) => supported.has(t)
  state: 'inactive' | 'recording' = 'inactive'
  ondataavailable: ((e: { data: Blob }) => void) | null = null
  onstop: (() => void) | null = null
  onerror: (() => void) | null = null
  timeslice = 0
  constructor(
    public stream: unknown,
    public options: { mimeType: string },
  ) {
    recorders.push(this)
  }
  start(timeslice: number) {
    this.timeslice = timeslice
    this.state = 'recording'
  }
  stop() {
    if (this.state === 'inactive') throw new Error('InvalidStateError')
    this.state = 'inactive'
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob(['abc']) })
      this.ondataavailable?.({ data: new Blob([]) })
      this.onstop?.()
    })
  }
}

class FakeAudioContext {
  closed = false
  disconnected = 0
  destination = {}
  constructor() {
    contexts.push(this)
  }
  private node(extra: object = {}) {
    return { connect: () => undefined, disconnect: () => void this.disconnected++, ...extra }
  }
  createMediaStreamSource = () => this.node()
  createAnalyser = () =>
    this.node({
      fftSize: 2048,
      frequencyBinCount: 128,
      getByteTimeDomainData: (a: Uint8Array) => a.fill(level),
    })
  createGain = () => this.node({ gain: { value: 1 } })
  close = async () => void (this.closed = true)
}

beforeEach(() => {
  vi.useFakeTimers()
  streams.length = 0
  contexts.length = 0
  recorders = []
  pendingMic = []
  asked.length = 0
  micMode = 'now'
  supported = new Set(['audio/webm;codecs=opus', 'audio/webm'])
  level = 128 + 64
  setSelectedMicrophoneDevice('default')
  vi.stubGlobal('MediaRecorder', FakeRecorder)
  vi.stubGlobal('AudioContext', FakeAudioContext)
  vi.stubGlobal('navigator', {
    mediaDevices: {
      getUserMedia: (constraints: unknown) => {
        asked.push(constraints)
        if (micMode instanceof Error) return Promise.reject(micMode)
        if (micMode === 'hold') {
          return new Promise((resolve, reject) =>
            pendingMic.push({ resolve: () => resolve(makeStream()), reject }),
          )
        }
        return Promise.resolve(makeStream())
      },
    },
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const everyTrackStopped = () => streams.every((s) => s.tracks.every((t) => t.stopped))

describe('useVoiceRecorder', () => {
  it('records, samples the levels and hands back the recording once; the microphone is released', async () => {
    const r = useVoiceRecorder()
    await r.start()
    expect(r.state.value).toBe('recording')
    expect(recorders[0].options.mimeType).toBe('audio/webm;codecs=opus')
    expect(recorders[0].timeslice).toBe(1000)
    expect(asked).toEqual([{ audio: true }])

    vi.advanceTimersByTime(1500)
    expect(r.durationSeconds.value).toBeCloseTo(1.5, 1)
    const recording = await r.stop()
    expect(recording).not.toBeNull()
    expect(recording!.durationSeconds).toBeCloseTo(1.5, 1)
    expect(recording!.mimeType).toBe('audio/webm')
    expect(recording!.blob.type).toBe('audio/webm')
    expect(recording!.blob.size).toBe(3) // the empty chunk is dropped
    // 30 samples + the last one fill the first bins; the rest of a short recording stays 0.
    const bars = decodeWaveform(recording!.waveformPeaks)
    expect(bars).toHaveLength(40)
    expect(bars.slice(0, 31).every((b) => b === 255)).toBe(true)
    expect(bars.slice(31).every((b) => b === 0)).toBe(true)
    expect(r.state.value).toBe('processing')
    expect(await r.stop()).toBeNull()
    expect(everyTrackStopped()).toBe(true)
    expect(contexts[0].closed).toBe(true)
    expect(contexts[0].disconnected).toBe(3)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('keeps a recording that the 300 s limit stopped for the next stop-and-send', async () => {
    const r = useVoiceRecorder()
    await r.start()
    vi.advanceTimersByTime(300_000)
    await vi.advanceTimersByTimeAsync(200)
    expect(r.state.value).toBe('processing')
    expect(r.limitReached.value).toBe(true)
    expect(everyTrackStopped()).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
    const recording = await r.stop()
    expect(recording?.durationSeconds).toBeGreaterThanOrEqual(300)
    expect(recording?.blob.size).toBe(3)
    expect(await r.stop()).toBeNull()
  })

  it('asks for the selected device and falls back to any microphone when it is gone', async () => {
    setSelectedMicrophoneDevice('usb-1')
    let first = true
    const media = navigator.mediaDevices as unknown as { getUserMedia: (c: unknown) => Promise<unknown> }
    const plain = media.getUserMedia
    media.getUserMedia = (c) => {
      if (first) {
        first = false
        asked.push(c)
        return Promise.reject(Object.assign(new Error('gone'), { name: 'OverconstrainedError' }))
      }
      return plain(c)
    }
    const r = useVoiceRecorder()
    await r.start()
    expect(asked).toEqual([{ audio: { deviceId: { exact: 'usb-1' } } }, { audio: true }])
    expect(r.state.value).toBe('recording')
    r.cancel()
  })

  it.each([
    [
      'a refused microphone',
      () => (micMode = Object.assign(new Error(''), { name: 'NotAllowedError' })),
      'Нет доступа к микрофону — разрешите его в настройках системы и попробуйте снова',
    ],
    [
      'no microphone at all',
      () => (micMode = new DOMException('Requested device not found', 'NotFoundError')),
      'Микрофон не найден — подключите микрофон и попробуйте снова',
    ],
    [
      // A page outside a secure context has no navigator.mediaDevices.
      'a page without capture devices',
      () => vi.stubGlobal('navigator', {}),
      'Микрофон недоступен в этой версии приложения',
    ],
    [
      'an unsupported recorder',
      () =>
        vi.stubGlobal(
          'MediaRecorder',
          class extends FakeRecorder {
            constructor(s: unknown, o: { mimeType: string }) {
              super(s, o)
              throw new Error('Не поддерживается')
            }
          },
        ),
      'Не удалось начать запись — попробуйте снова',
    ],
    [
      'no audio graph',
      () => vi.stubGlobal('AudioContext', undefined),
      'Не удалось начать запись — попробуйте снова',
    ],
  ])('%s ends in an error state with the microphone released and no timers', async (_name, arrange, text) => {
    arrange()
    const r = useVoiceRecorder()
    await r.start()
    expect(r.state.value).toBe('error')
    expect(r.errorMessage.value).toBe(text)
    expect(everyTrackStopped()).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a recorder error mid-recording says "Ошибка записи" with what to do and releases everything', async () => {
    const r = useVoiceRecorder()
    await r.start()
    recorders[0].onerror?.()
    expect(r.state.value).toBe('error')
    expect(r.errorMessage.value).toBe('Ошибка записи — попробуйте записать снова')
    expect(everyTrackStopped()).toBe(true)
    expect(contexts[0].closed).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
    // a new start leaves the error
    await r.start()
    expect(r.state.value).toBe('recording')
    expect(r.errorMessage.value).toBeNull()
    r.cancel()
  })

  it('a second click or a cancel while permission is pending never leaves a live stream', async () => {
    micMode = 'hold'
    const r = useVoiceRecorder()
    const first = r.start()
    const second = r.start() // ignored: already asking
    expect(pendingMic).toHaveLength(1)
    r.cancel()
    expect(r.state.value).toBe('idle')
    pendingMic[0].resolve()
    await first
    await second
    expect(streams).toHaveLength(1)
    expect(everyTrackStopped()).toBe(true)
    expect(recorders).toHaveLength(0)
    expect(r.state.value).toBe('idle')

    // cancel, then start again before the first grant arrives: only the second stream lives
    const again = r.start()
    r.cancel()
    const third = r.start()
    pendingMic[1].resolve()
    pendingMic[2].resolve()
    await Promise.all([again, third])
    expect(r.state.value).toBe('recording')
    expect(streams.filter((s) => !s.tracks[0].stopped)).toHaveLength(1)
    r.cancel()
    expect(everyTrackStopped()).toBe(true)
  })

  it('cancel while recording and the end of the owning scope both give the microphone back', async () => {
    const r = useVoiceRecorder()
    await r.start()
    vi.advanceTimersByTime(500)
    r.cancel()
    expect([r.state.value, r.durationSeconds.value]).toEqual(['idle', 0])
    expect(everyTrackStopped()).toBe(true)
    expect(await r.stop()).toBeNull()

    const scope = effectScope()
    const scoped = scope.run(() => useVoiceRecorder())!
    await scoped.start()
    scope.stop()
    expect(everyTrackStopped()).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('without a known recorder type it asks for "audio/webm"', async () => {
    supported = new Set()
    const r = useVoiceRecorder()
    await r.start()
    expect(recorders[0].options.mimeType).toBe('audio/webm')
    r.cancel()
  })
})
