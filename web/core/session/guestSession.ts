import { computed, ref } from 'vue'
import { pluralRu } from './plural'
import { clearTokens, readGuestSession, writeGuestSession, type GuestSession } from './tokens'

const current = ref<GuestSession | null>(readGuestSession())
const clock = ref(Date.now())
let clockUsers = 0
let clockTimer: ReturnType<typeof setInterval> | null = null

export const guestSession = computed(() => current.value)
export const isGuestSession = computed(() => current.value !== null)
export const guestRemainingMs = computed(() => {
  const s = current.value
  if (!s) return 0
  const end = Date.parse(s.session_expires_at)
  if (Number.isNaN(end)) return 0
  return Math.max(0, end - clock.value)
})
export const isGuestSessionExpired = computed(() => current.value !== null && guestRemainingMs.value === 0)

export function saveGuestSession(session: GuestSession): void {
  writeGuestSession(session)
  current.value = session
  clock.value = Date.now()
}

export function refreshGuestSession(): void {
  current.value = readGuestSession()
  clock.value = Date.now()
}

export function clearGuestState(): void {
  clearTokens()
  current.value = null
}

export function startGuestClock(): () => void {
  clockUsers += 1
  if (clockUsers === 1) {
    clock.value = Date.now()
    clockTimer = setInterval(() => {
      clock.value = Date.now()
    }, 1000)
  }
  let stopped = false
  return () => {
    if (stopped) return
    stopped = true
    clockUsers -= 1
    if (clockUsers === 0 && clockTimer !== null) {
      clearInterval(clockTimer)
      clockTimer = null
    }
  }
}

/** Whether the one-second guest clock is running (for tests and diagnostics). */
export const isGuestClockRunning = () => clockTimer !== null

export function formatRemaining(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000)
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const sec = s % 60
  if (h > 0) return `${h} ч ${String(m).padStart(2, '0')} мин`
  if (m > 0) return `${m} мин ${String(sec).padStart(2, '0')} с`
  return `${sec} ${pluralRu(sec, 'секунда', 'секунды', 'секунд')}`
}

export function formatDuration(seconds: number): string {
  const total = Math.floor(Math.max(0, seconds))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const parts: string[] = []
  if (h > 0) parts.push(`${h} ${pluralRu(h, 'час', 'часа', 'часов')}`)
  if (m > 0) parts.push(`${m} ${pluralRu(m, 'минута', 'минуты', 'минут')}`)
  if (parts.length === 0) {
    const s = total % 60
    parts.push(`${s} ${pluralRu(s, 'секунда', 'секунды', 'секунд')}`)
  }
  return parts.join(' ')
}
