import { ref } from 'vue'

export const POLL_INTERVAL_MS = 2500
export const COUNTDOWN_STEP_MS = 1000

/**
 * A countdown to an expiry time with a status poll beside it, as the call check and the QR
 * session both run them. Both timers stop on `stop()` or when the countdown reaches zero, which
 * also calls `onExpired`.
 */
export function useExpiringPoll(onExpired: () => void, initialRemaining = 0) {
  const expiresAt = ref(0)
  const remaining = ref(initialRemaining)
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let countdownTimer: ReturnType<typeof setInterval> | null = null

  function stop() {
    if (pollTimer) clearInterval(pollTimer)
    if (countdownTimer) clearInterval(countdownTimer)
    pollTimer = countdownTimer = null
  }

  function tick() {
    const left = expiresAt.value - Date.now()
    if (left <= 0) {
      remaining.value = 0
      stop()
      onExpired()
    } else {
      remaining.value = Math.ceil(left / 1000)
    }
  }

  /** Counts down to `at` (ms since the epoch) and runs `poll` every poll interval. */
  function start(at: number, poll: () => Promise<void>) {
    stop()
    expiresAt.value = at
    remaining.value = Math.max(0, Math.ceil((at - Date.now()) / 1000))
    countdownTimer = setInterval(tick, COUNTDOWN_STEP_MS)
    pollTimer = setInterval(() => void poll(), POLL_INTERVAL_MS)
  }

  function reset(value = initialRemaining) {
    stop()
    expiresAt.value = 0
    remaining.value = value
  }

  return { remaining, start, stop, tick, reset }
}
