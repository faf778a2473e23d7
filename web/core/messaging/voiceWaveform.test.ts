import { describe, expect, it } from 'vitest'
import { normalizeAudioMime } from './audioMime'
import { decodeWaveform, encodeWaveform, formatClock, levelFromTimeDomain } from './voiceWaveform'

const bytesOf = (b64: string) => Array.from(atob(b64), (c) => c.charCodeAt(0))

describe('voice waveform', () => {
  it('a 1.5 s recording (30 samples) fills 30 bins and leaves the last ones 0', () => {
    const levels = Array.from({ length: 30 }, (_, i) => i + 1)
    const bins = decodeWaveform(encodeWaveform(levels))
    expect(bins).toHaveLength(40)
    expect(bins.slice(0, 30)).toEqual(levels)
    expect(bins.slice(30)).toEqual(new Array(10).fill(0))
  })

  it('averages long recordings into 40 bins, rounded and clamped', () => {
    // 6000 samples (300 s): each bin is the mean of its 150 levels
    const levels = Array.from({ length: 6000 }, (_, i) => (Math.floor(i / 150) % 2 ? 300 : 10.4))
    const bins = bytesOf(encodeWaveform(levels))
    expect(bins).toHaveLength(40)
    expect(bins.slice(0, 4)).toEqual([10, 255, 10, 255])
    // an uneven count: 41 samples, step 1.025, bin k from floor(k*step) to floor((k+1)*step)
    const odd = bytesOf(encodeWaveform(Array.from({ length: 41 }, (_, i) => i)))
    expect(odd[0]).toBe(0)
    expect(odd[39]).toBe(Math.round((39 + 40) / 2))
    expect(encodeWaveform([])).toBe(btoa('\0'.repeat(40)))
    expect(bytesOf(encodeWaveform([-5, Number.NaN]))).toEqual(new Array(40).fill(0))
  })

  it.each([
    ['', 40],
    [null, 40],
    ['@@not base64@@', 40],
    [btoa('x'.repeat(30)), 30],
  ])('decodeWaveform(%j) gives %i values', (text, count) => {
    const bars = decodeWaveform(text)
    expect(bars).toHaveLength(count)
    if (count === 40) expect(bars.every((b) => b === 0)).toBe(true)
  })

  it('levels are the RMS of the frame, times 3, capped at 255', () => {
    expect(levelFromTimeDomain(new Uint8Array(128).fill(128))).toBe(0)
    expect(levelFromTimeDomain(new Uint8Array(128).fill(128 + 16))).toBe(Math.round(0.125 * 255 * 3))
    expect(levelFromTimeDomain(new Uint8Array(128).fill(0))).toBe(255)
  })

  it.each([
    [0, '0:00'],
    [-3, '0:00'],
    [4.4, '0:04'],
    [59.5, '1:00'],
    [61, '1:01'],
    [300, '5:00'],
    [Number.NaN, '0:00'],
  ])('formatClock(%s) is %s', (s, text) => expect(formatClock(s)).toBe(text))

  it.each([
    ['audio/x-m4a', 'audio/mp4'],
    ['audio/webm;codecs=opus', 'audio/webm'],
    ['audio/ogg;codecs=opus', 'audio/ogg'],
    ['video/x-unknown', 'audio/webm'],
  ])('normalizeAudioMime(%s) is %s', (mime, out) => expect(normalizeAudioMime(mime)).toBe(out))
})
