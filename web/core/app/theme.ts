import { computed, ref, watch } from 'vue'

export type ThemePreference = 'light' | 'dark' | 'system'
export type ResolvedTheme = 'light' | 'dark'

export const THEME_KEY = 'theme_preference'

export const themeColors = {
  light: { primary: '#9333ea', primaryHover: '#7e22ce', primaryPressed: '#6b21a8', primarySuppl: '#a855f7' },
  dark: { primary: '#a855f7', primaryHover: '#9333ea', primaryPressed: '#7e22ce', primarySuppl: '#c084fc' },
} as const

export function parseThemePreference(value: unknown): ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system'
}

function readStored(): ThemePreference {
  try {
    return parseThemePreference(localStorage.getItem(THEME_KEY))
  } catch {
    return 'system'
  }
}

const darkQuery =
  typeof window !== 'undefined' && window.matchMedia
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null

const preference = ref<ThemePreference>(readStored())
const systemDark = ref(darkQuery?.matches ?? false)
darkQuery?.addEventListener('change', (e) => {
  systemDark.value = e.matches
})

const resolvedTheme = computed<ResolvedTheme>(() => {
  if (preference.value === 'system') return systemDark.value ? 'dark' : 'light'
  return preference.value
})

function setPreference(next: ThemePreference): void {
  preference.value = next
  try {
    localStorage.setItem(THEME_KEY, next)
  } catch {
    /* the choice still holds for this page */
  }
}

export function applyTheme(theme: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', theme === 'dark')
  root.style.colorScheme = theme
}

if (typeof document !== 'undefined') {
  watch(resolvedTheme, (t) => applyTheme(t), { immediate: true })
}

export function useTheme() {
  return { preference, resolvedTheme, setPreference }
}
