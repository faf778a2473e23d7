// Writes the call sounds as 16-bit mono WAVs: `node scripts/call-sounds.mjs <dir>` gives
// call_connect.wav (two rising notes), call_disconnect.wav (two falling notes) and ringtone.wav
// (a soft three-note phrase played twice, then a pause, so it loops evenly). Encode the ringtone
// to public/ringtone.mp3 with `lame --quiet -m m -b 64 ringtone.wav public/ringtone.mp3`.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { wav as wavOf } from './wav.mjs'

const RATE = 22_050
const wav = (samples) => wavOf(samples, RATE)

function render(seconds, notes) {
  const total = Math.ceil(RATE * seconds)
  const samples = new Float64Array(total)
  for (const n of notes) {
    const first = Math.round(n.start * RATE)
    const count = Math.round(n.length * RATE)
    for (let i = 0; i < count && first + i < total; i++) {
      const t = i / RATE
      const attack = Math.min(1, t / 0.008)
      const release = Math.min(1, (count - i) / (RATE * 0.03))
      const decay = Math.exp(-t * (n.decay ?? 6))
      const wave = Math.sin(2 * Math.PI * n.freq * t) + 0.2 * Math.sin(4 * Math.PI * n.freq * t)
      samples[first + i] += (n.gain ?? 0.3) * attack * release * decay * wave
    }
  }
  return samples
}

const C5 = 523.25
const E5 = 659.25
const G5 = 783.99
const C6 = 1046.5

const out = process.argv[2] ?? '.'
writeFileSync(
  join(out, 'call_connect.wav'),
  wav(
    render(0.32, [
      { start: 0, freq: G5, length: 0.14, decay: 10 },
      { start: 0.11, freq: C6, length: 0.21, decay: 9 },
    ]),
  ),
)
writeFileSync(
  join(out, 'call_disconnect.wav'),
  wav(
    render(0.36, [
      { start: 0, freq: E5, length: 0.15, decay: 10 },
      { start: 0.12, freq: C5 / 1.26, length: 0.24, decay: 8 },
    ]),
  ),
)
const phrase = (at) => [
  { start: at, freq: E5, length: 0.18, decay: 5, gain: 0.28 },
  { start: at + 0.16, freq: G5, length: 0.18, decay: 5, gain: 0.28 },
  { start: at + 0.32, freq: C6, length: 0.34, decay: 4, gain: 0.26 },
]
writeFileSync(join(out, 'ringtone.wav'), wav(render(2.6, [...phrase(0), ...phrase(0.8)])))
