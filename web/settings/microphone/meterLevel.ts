// The level meter of the microphone test: the signal's RMS over one analyser frame as 0..100, and
// which of the 28 bars it lights.

export const MIC_LEVEL_BARS = 28
export const ANALYSER_FFT_SIZE = 1024

/** RMS of unsigned 8-bit time-domain samples (128 is silence), scaled so that r = 0.4 is full. */
export function levelFromTimeDomain(samples: Uint8Array): number {
  if (samples.length === 0) return 0
  let sum = 0
  for (let i = 0; i < samples.length; i++) {
    const v = (samples[i] - 128) / 128
    sum += v * v
  }
  return Math.min(100, Math.round(Math.sqrt(sum / samples.length) * 250))
}

/** Bar i (from 0) is lit at a level of (i + 1) / 28 × 100 and above. */
export function isBarLit(index: number, level: number): boolean {
  return level >= ((index + 1) / MIC_LEVEL_BARS) * 100
}

/** How many bars the level lights (the first ones, in order). */
export function litBarCount(level: number): number {
  let lit = 0
  while (lit < MIC_LEVEL_BARS && isBarLit(lit, level)) lit++
  return lit
}

export type MicTestTone = 'muted' | 'ok' | 'bad'

export function micTestStatus(
  state: 'idle' | 'starting' | 'testing' | 'error',
  level: number,
  errorMessage: string | null,
): { text: string; tone: MicTestTone } {
  if (state === 'starting') return { text: 'Подключение к микрофону…', tone: 'muted' }
  if (state === 'error') return { text: errorMessage || 'Ошибка проверки', tone: 'bad' }
  if (state === 'idle') return { text: 'Нажмите «Проверить», чтобы начать проверку', tone: 'muted' }
  if (level < 3) return { text: 'Говорите — уровень сигнала отображается ниже', tone: 'muted' }
  if (level < 20) return { text: 'Слабый сигнал — говорите громче или приблизьтесь к микрофону', tone: 'ok' }
  return { text: 'Микрофон работает, сигнал хороший', tone: 'ok' }
}
