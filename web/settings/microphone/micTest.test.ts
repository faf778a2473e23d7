import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { setRnnoiseEnabled, setSelectedMicrophoneDevice } from '@/core/devices/microphonePrefs'
import MicTestCard from './MicTestCard.vue'
import { isBarLit, levelFromTimeDomain, litBarCount, micTestStatus, MIC_LEVEL_BARS } from './meterLevel'
import { useMicrophoneTest, type MicTestEnvironment, type NoiseProcessor } from './useMicrophoneTest'

describe('the meter', () => {
  const frame = (sample: (i: number) => number) => Uint8Array.from({ length: 1024 }, (_, i) => sample(i))

  it.each([
    ['silence', () => 128, 0],
    ['a full-scale square wave', (i: number) => (i % 2 ? 255 : 0), 100],
    ['a weak signal (±2 of 128)', (i: number) => (i % 2 ? 130 : 126), 4],
    ['an eighth-scale square wave (±16)', (i: number) => (i % 2 ? 144 : 112), 31],
  ])('%s', (_, sample, level) => {
    expect(levelFromTimeDomain(frame(sample))).toBe(level)
  })

  it('a level of 3 lights no bar but already reads as a weak signal; 100 lights all 28', () => {
    expect(isBarLit(0, 3)).toBe(false)
    expect(isBarLit(0, 4)).toBe(true)
    expect(Array.from({ length: MIC_LEVEL_BARS }, (_, i) => isBarLit(i, 100)).every(Boolean)).toBe(true)
    expect([0, 3, 4, 25, 50, 99, 100].map(litBarCount)).toEqual([0, 0, 1, 7, 14, 27, 28])
    expect(micTestStatus('testing', 3, null)).toEqual({
      text: 'Слабый сигнал — говорите громче или приблизьтесь к микрофону',
      tone: 'ok',
    })
    expect(micTestStatus('testing', 0, null).text).toBe('Говорите — уровень сигнала отображается ниже')
    expect(micTestStatus('error', 0, null).text).toBe('Ошибка проверки')
  })
})

// A browser stand-in whose analyser hands out the frames the test gives it, and which notes what
// was opened and what was let go.
function fakeBrowser(
  options: { capture?: (c: MediaStreamConstraints) => Promise<void>; noise?: () => NoiseProcessor } = {},
) {
  const log: string[] = []
  const frames: Uint8Array[] = []
  let tick: (() => void) | null = null
  const node = (name: string) => ({
    connect: () => log.push(`${name} connected`),
    disconnect: () => log.push(`${name} off`),
  })
  const constraints: MediaStreamConstraints[] = []
  const env: MicTestEnvironment = {
    async getUserMedia(c) {
      constraints.push(c)
      await options.capture?.(c)
      const track = { kind: 'audio', stop: () => log.push('track stopped') }
      return { getAudioTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream
    },
    createAudioContext: () =>
      ({
        destination: {},
        createMediaStreamSource: () => node('source'),
        createAnalyser: () => ({
          ...node('analyser'),
          fftSize: 2048,
          smoothingTimeConstant: 0.8,
          getByteTimeDomainData: (out: Uint8Array) =>
            out.set(frames.shift() ?? new Uint8Array(out.length).fill(128)),
        }),
        createGain: () => ({ ...node('gain'), gain: { value: -1 } }),
        close: async () => void log.push('context closed'),
      }) as unknown as AudioContext,
    createNoiseProcessor: async () =>
      options.noise?.() ?? {
        init: async () => {},
        processedTrack: {} as MediaStreamTrack,
        destroy: async () => {},
      },
    requestFrame: (cb) => ((tick = cb), 1),
    cancelFrame: () => ((tick = null), log.push('frame cancelled')),
  }
  const runFrame = (frame: Uint8Array) => {
    frames.push(frame)
    const t = tick
    tick = null
    t?.()
  }
  return { env, log, constraints, runFrame }
}

beforeEach(() => {
  localStorage.clear()
  setRnnoiseEnabled(true)
  setSelectedMicrophoneDevice('default')
  vi.stubGlobal(
    'MediaStream',
    class {
      constructor(readonly tracks: unknown[]) {}
    },
  )
})
afterEach(() => vi.unstubAllGlobals())

describe('the test card', () => {
  it('puts its status line above the meter, which "отображается ниже" points at', () => {
    const w = mount(MicTestCard, { props: { canTest: false, active: true } })
    const status = w.get('[data-testid="mic-test-status"]').element
    const meter = w.get('[data-testid="mic-meter"]').element
    expect(status.compareDocumentPosition(meter) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    w.unmount()
  })
})

describe('the microphone test', () => {
  it('measures each frame over the analyser, plays back only when asked, and lets everything go on stop', async () => {
    const browser = fakeBrowser()
    const test = useMicrophoneTest(browser.env)
    await test.start()
    expect([test.state.value, test.processingPath.value]).toEqual(['testing', 'rnnoise'])
    // With RNNoise the browser's own suppression is off; echo cancellation never applies here.
    expect(browser.constraints[0]).toEqual({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: true },
    })
    browser.runFrame(Uint8Array.from({ length: 1024 }, (_, i) => (i % 2 ? 255 : 0)))
    expect(test.level.value).toBe(100)
    browser.runFrame(new Uint8Array(1024).fill(128))
    expect(test.level.value).toBe(0)

    test.stop()
    expect(test.state.value).toBe('idle')
    expect(browser.log).toEqual(
      expect.arrayContaining([
        'frame cancelled',
        'source off',
        'analyser off',
        'gain off',
        'context closed',
        'track stopped',
      ]),
    )
  })

  it('a start overtaken by a stop lets the microphone go once it opens, and never shows as testing', async () => {
    let open!: () => void
    const browser = fakeBrowser({ capture: () => new Promise<void>((r) => (open = r)) })
    const test = useMicrophoneTest(browser.env)
    const started = test.start()
    expect(test.state.value).toBe('starting')
    test.stop()
    open()
    await started
    expect(test.state.value).toBe('idle')
    expect(browser.log).toEqual(['track stopped'])
  })

  it('stops by itself with the scope that made it (the tab went away)', async () => {
    const browser = fakeBrowser()
    const scope = effectScope()
    const test = scope.run(() => useMicrophoneTest(browser.env))!
    await test.start()
    scope.stop()
    expect(browser.log).toContain('track stopped')
    expect(browser.log).toContain('context closed')
  })

  it('without any microphone says so in Russian, and what to do', async () => {
    const browser = fakeBrowser({
      capture: async () => {
        throw new DOMException('Requested device not found', 'NotFoundError')
      },
    })
    const test = useMicrophoneTest(browser.env)
    await test.start()
    expect(test.state.value).toBe('error')
    expect(test.errorMessage.value).toBe('Микрофон не найден — подключите микрофон и попробуйте снова')
  })

  it('a chosen device that fails falls back to the default one', async () => {
    setSelectedMicrophoneDevice('usb-1')
    const browser = fakeBrowser({
      capture: async (c) => {
        if ((c.audio as MediaTrackConstraints).deviceId)
          throw new DOMException('gone', 'OverconstrainedError')
      },
    })
    const test = useMicrophoneTest(browser.env)
    await test.start()
    expect(test.state.value).toBe('testing')
    expect(browser.constraints.map((c) => (c.audio as MediaTrackConstraints).deviceId)).toEqual([
      { exact: 'usb-1' },
      undefined,
    ])
    test.stop()
  })

  it('a noise suppressor that fails leaves the raw signal, and says so', async () => {
    const destroyed = vi.fn(async () => {})
    const browser = fakeBrowser({ noise: () => ({ init: async () => {}, destroy: destroyed }) })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const test = useMicrophoneTest(browser.env)
    await test.start()
    expect([test.state.value, test.processingPath.value]).toEqual(['testing', 'raw'])
    expect(test.rnnoiseError.value).toBe('Не удалось инициализировать RNNoise')
    expect(destroyed).toHaveBeenCalled()
    expect(warn.mock.calls[0][0]).toBe('[mic-test] RNNoise processor failed, testing raw path:')
    test.stop()
  })

  it('a graph that cannot be built closes what it made and shows a Russian text', async () => {
    const browser = fakeBrowser()
    const failing = {
      ...browser.env,
      createAudioContext: () => {
        throw new Error('AudioContext is not allowed to start')
      },
    }
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const test = useMicrophoneTest(failing)
    await test.start()
    expect([test.state.value, test.errorMessage.value]).toEqual([
      'error',
      'Не удалось инициализировать проверку',
    ])
    expect(browser.log).toEqual(['track stopped'])
  })
})
