import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  __resetAudioContextForTests,
  getAudioContext,
  playConnectSound,
  playDisconnectSound,
  startRingtone,
  stopRingtone,
} from './callSounds'

let played: HTMLAudioElement[] = []

beforeEach(() => {
  played = []
  __resetAudioContextForTests()
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLAudioElement) {
    played.push(this)
    return Promise.resolve()
  })
})
afterEach(() => {
  stopRingtone()
  vi.unstubAllGlobals()
})

describe('call sounds', () => {
  it.each([
    ['connect', playConnectSound, '/call_connect.wav', 0.3],
    ['disconnect', playDisconnectSound, '/call_disconnect.wav', 0.4],
  ] as const)('the %s sound plays its file at its volume', (_name, play, url, volume) => {
    play()
    expect(played).toHaveLength(1)
    expect(new URL(played[0].src).pathname).toBe(url)
    expect(played[0].volume).toBeCloseTo(volume)
  })

  it('the ringtone loops once however often it is started, and stopping rewinds it', () => {
    startRingtone()
    startRingtone()
    expect(played).toHaveLength(1)
    const ring = played[0]
    expect(new URL(ring.src).pathname).toBe('/ringtone.mp3')
    expect([ring.loop, ring.volume]).toEqual([true, 0.25])
    const pause = vi.spyOn(ring, 'pause')
    ring.currentTime = 3
    stopRingtone()
    expect(pause).toHaveBeenCalled()
    expect(ring.currentTime).toBe(0)
    startRingtone()
    expect(played).toHaveLength(2)
  })

  it('one shared context, resumed by the first gesture; none at all is an error', () => {
    const resume = vi.fn(async () => undefined)
    const made: unknown[] = []
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'suspended'
        resume = resume
        constructor() {
          made.push(this)
        }
      },
    )
    expect(getAudioContext()).toBe(getAudioContext())
    expect(made).toHaveLength(1)
    document.dispatchEvent(new Event('pointerdown'))
    expect(resume).toHaveBeenCalled()

    __resetAudioContextForTests()
    vi.stubGlobal('AudioContext', undefined)
    vi.stubGlobal('webkitAudioContext', undefined)
    expect(() => getAudioContext()).toThrow('Web Audio API is not available')
  })
})
