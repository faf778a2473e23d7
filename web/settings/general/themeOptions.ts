import type { ThemePreference } from '@/core/app/theme'

export const THEME_OPTIONS: ReadonlyArray<{ label: string; value: ThemePreference }> = [
  { label: 'Как в системе', value: 'system' },
  { label: 'Светлая', value: 'light' },
  { label: 'Тёмная', value: 'dark' },
]
