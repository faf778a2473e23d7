// Writes the message sound as a 16-bit mono WAV: two soft sine notes (E6 then A6) with short
// attack and exponential decay. `node scripts/message-tone.mjs out.wav`, then encode it to
// public/message.mp3 (for example `lame --quiet -m m -b 64 out.wav public/message.mp3`).
import { writeFileSync } from 'node:fs'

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
const data = Buffer.alloc(total * 2)
for (let i = 0; i < total; i++) {
  const fade = Math.min(1, (total - i) / (RATE * 0.02))
  const v = Math.max(-1, Math.min(1, samples[i] * fade))
  data.writeInt16LE(Math.round(v * 32767), i * 2)
}
const header = Buffer.alloc(44)
header.write('RIFF', 0)
header.writeUInt32LE(36 + data.length, 4)
header.write('WAVE', 8)
header.write('fmt ', 12)
header.writeUInt32LE(16, 16)
header.writeUInt16LE(1, 20) // PCM
header.writeUInt16LE(1, 22) // mono
header.writeUInt32LE(RATE, 24)
header.writeUInt32LE(RATE * 2, 28)
header.writeUInt16LE(2, 32)
header.writeUInt16LE(16, 34)
header.write('data', 36)
header.writeUInt32LE(data.length, 40)
writeFileSync(process.argv[2] ?? 'message.wav', Buffer.concat([header, data]))
