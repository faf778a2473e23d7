// The waveform of a voice message at the 300 s limit: 6,000 level samples (one per 50 ms, each the
// RMS of 128 analyser bytes) folded into 40 bars, and the bars read back by the player.
import { bench, describe } from 'vitest'
import { decodeWaveform, encodeWaveform, levelFromTimeDomain } from '../core/messaging/voiceWaveform'

const SAMPLES = (300 * 1000) / 50
const frames = Array.from({ length: SAMPLES }, (_, s) =>
  Uint8Array.from({ length: 128 }, (_, i) => 128 + Math.round(Math.sin((s + i) / 7) * 40 * ((s % 20) / 20))),
)
const levels = frames.map(levelFromTimeDomain)
const peaks = encodeWaveform(levels)

describe('voice waveform, 300 s recording', () => {
  bench('one level sample (the 50 ms tick)', () => {
    levelFromTimeDomain(frames[123])
  })
  bench('all 6,000 level samples and the 40 bars', () => {
    const all = new Array<number>(SAMPLES)
    for (let s = 0; s < SAMPLES; s++) all[s] = levelFromTimeDomain(frames[s])
    encodeWaveform(all)
  })
  bench('40 bars from 6,000 levels (at stop)', () => {
    encodeWaveform(levels)
  })
  bench('decode the bars (player)', () => {
    decodeWaveform(peaks)
  })
})
