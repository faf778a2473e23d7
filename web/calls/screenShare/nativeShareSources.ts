// What the native share dialog offers and hands to its owner.
import type { NativeShareQuality } from '@/core/calls'

/** One entry of the shell's `list_capturable_windows`: monitors first, then windows. */
export interface CapturableSource {
  sourceType: 'monitor' | 'window'
  id: string
  title: string
  processName: string
}

export type NativeShareDialogMode = 'screen' | 'window'

/** The dialog's "start" payload; the owner starts the share from it. */
export interface NativeShareSelection {
  sourceId: string
  sourceName: string
  mode: NativeShareDialogMode
  quality: NativeShareQuality
  fps: number
  captureAudio: boolean
}

export const QUALITY_OPTIONS: ReadonlyArray<{ label: string; value: NativeShareQuality }> = [
  { label: 'Низкое (720p)', value: 'low' },
  { label: 'Среднее (1080p)', value: 'medium' },
  { label: 'Высокое (1440p)', value: 'high' },
  { label: 'Оригинал', value: 'original' },
]

export const FPS_OPTIONS: readonly number[] = [5, 30, 60]

export function sourcesOfMode(
  list: readonly CapturableSource[],
  mode: NativeShareDialogMode,
): CapturableSource[] {
  const type = mode === 'screen' ? 'monitor' : 'window'
  return list.filter((s) => s.sourceType === type)
}

export function sourceLabel(s: CapturableSource): string {
  return s.sourceType === 'monitor' ? `Экран: ${s.title}` : `${s.processName}: ${s.title}`
}
