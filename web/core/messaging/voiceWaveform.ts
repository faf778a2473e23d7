// A voice message carries its loudness as 40 levels 0..255, base64 of the 40 bytes.
export const WAVEFORM_BINS = 40

const clampByte = (n: number) => Math.min(255, Math.max(0, Math.round(n) || 0))

/** Loudness of one analyser frame (unsigned 8-bit time-domain samples, 128 = silence). */
export function levelFromTimeDomain(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0
  let sum = 0
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128
    sum += v * v
  }
  const rms = Math.sqrt(sum / bytes.length)
  return Math.min(255, Math.round(rms * 255 * 3))
}

// A short recording fills only its first bins: the rest stay 0 rather than stretching it.
export function encodeWaveform(levels: readonly number[]): string {
  const bins = new Uint8Array(WAVEFORM_BINS)
  const count = levels.length
  if (count > 0) {
    const step = Math.max(1, count / WAVEFORM_BINS)
    for (let k = 0; k < WAVEFORM_BINS; k++) {
      const from = Math.floor(k * step)
      const to = Math.min(count, Math.floor((k + 1) * step))
      if (to <= from) continue
      let sum = 0
      for (let i = from; i < to; i++) sum += levels[i]
      bins[k] = clampByte(sum / (to - from))
    }
  }
  let binary = ''
  for (const b of bins) binary += String.fromCharCode(b)
  return btoa(binary)
}

export function decodeWaveform(peaks: string | null | undefined): number[] {
  if (!peaks) return new Array<number>(WAVEFORM_BINS).fill(0)
  let binary: string
  try {
    binary = atob(peaks)
  } catch {
    return new Array<number>(WAVEFORM_BINS).fill(0)
  }
  if (binary.length === 0) return new Array<number>(WAVEFORM_BINS).fill(0)
  return Array.from(binary, (c) => c.charCodeAt(0))
}

/** m:ss of whole seconds, never below 0. */
export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0))
  const m = Math.floor(total / 60)
  const s = total % 60
  return `${m}:${String(s).padStart(2, '0')}`
}
