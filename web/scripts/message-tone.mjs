// Writes the message sound as a 16-bit mono WAV: two soft sine notes (E6 then A6) with short
// attack and exponential decay. `node scripts/message-tone.mjs out.wav`, then encode it to
// public/message.mp3 (for example `lame --quiet -m m -b 64 out.wav public/message.mp3`).
import { writeFileSync } from 'node:fs'
import { wav } from './wav.mjs'

const RATE = 44_100
const notes = [
  { start: 0, freq: 1318.51, length: 0.16 },
  { start: 0.09, freq: 1760.0, length: 0.26 },
]
const total = Math.ceil(RATE * 0.38)
const samples = new Float64Array(total)
for (const n of notes) {
  const first = Math.round(n.start * RATE)
  const count = Math.round(n.length * RATE)
  for (let i = 0; i < count && first + i < total; i++) {
    const t = i / RATE
    const attack = Math.min(1, t / 0.006)
    const decay = Math.exp(-t * 14)
    // a quiet octave partial keeps it from sounding like a bare test tone
    const wave = Math.sin(2 * Math.PI * n.freq * t) + 0.18 * Math.sin(4 * Math.PI * n.freq * t)
    samples[first + i] += 0.28 * attack * decay * wave
  }
}
for (let i = 0; i < total; i++) samples[i] *= Math.min(1, (total - i) / (RATE * 0.02))
writeFileSync(process.argv[2] ?? 'message.wav', wav(samples, RATE))
