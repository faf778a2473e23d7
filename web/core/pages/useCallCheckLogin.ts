import { computed, onBeforeUnmount, ref } from 'vue'
import {
  AuthApiError,
  getCallCheckStatus,
  startCallCheck,
  verifyCallCheck,
  type AuthResponse,
} from '../auth/authApi'
import { formatPhoneMask, isPhoneComplete, normalizeLoginPhone } from './phone'

export const POLL_INTERVAL_MS = 2500
export const COUNTDOWN_STEP_MS = 1000

// used only when the service's expiry cannot be read
const DEFAULT_CHECK_VALIDITY_MS = 180_000

export const CALLCHECK_CONFIRMED = 401
export const CALLCHECK_EXPIRED = 402
export const CALLCHECK_REJECTED = 202

export type CallCheckStep = 'input' | 'calling' | 'expired'

export interface CallCheckCallbacks {
  onAuthenticated: (res: AuthResponse) => unknown
  onError: (error: unknown) => void
}

const secondsUntil = (at: number) => Math.max(0, Math.ceil((at - Date.now()) / 1000))

export function useCallCheckLogin(callbacks: CallCheckCallbacks) {
  const step = ref<CallCheckStep>('input')
  const phone = ref('')
  const busy = ref(false)
  const checkId = ref<string | null>(null)
  const callPhone = ref('')
  const expiresAt = ref(0)
  const remaining = ref(0)
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let countdownTimer: ReturnType<typeof setInterval> | null = null

  const canStart = computed(() => isPhoneComplete(phone.value) && !busy.value)

  function stopTimers() {
    if (pollTimer) clearInterval(pollTimer)
    if (countdownTimer) clearInterval(countdownTimer)
    pollTimer = countdownTimer = null
  }

  function setPhone(text: string) {
    phone.value = formatPhoneMask(text)
  }

  function tick() {
    const left = expiresAt.value - Date.now()
    if (left <= 0) {
      remaining.value = 0
      step.value = 'expired'
      stopTimers()
    } else {
      remaining.value = Math.ceil(left / 1000)
    }
  }

  async function poll() {
    const id = checkId.value
    if (!id) return
    try {
      const { status } = await getCallCheckStatus(id)
      if (checkId.value !== id) return // cancelled while the poll ran
      if (status === CALLCHECK_CONFIRMED) {
        stopTimers()
        const res = await verifyCallCheck(id)
        await callbacks.onAuthenticated(res)
      } else if (status === CALLCHECK_EXPIRED) {
        stopTimers()
        step.value = 'expired'
      } else if (status === CALLCHECK_REJECTED) {
        stopTimers()
        step.value = 'input'
        callbacks.onError(new AuthApiError(400, 'callcheck_rejected', 'Неверный номер телефона'))
      }
    } catch {
      // a failed poll is repeated at the next tick
    }
  }

  async function start() {
    if (!canStart.value) return
    busy.value = true
    stopTimers()
    try {
      const s = await startCallCheck(normalizeLoginPhone(phone.value))
      checkId.value = s.check_id
      callPhone.value = s.call_phone_pretty
      const at = Date.parse(s.expires_at)
      expiresAt.value = Number.isNaN(at) ? Date.now() + DEFAULT_CHECK_VALIDITY_MS : at
      remaining.value = secondsUntil(expiresAt.value)
      step.value = 'calling'
      countdownTimer = setInterval(tick, COUNTDOWN_STEP_MS)
      pollTimer = setInterval(() => void poll(), POLL_INTERVAL_MS)
    } catch (e) {
      step.value = 'input'
      callbacks.onError(e)
    } finally {
      busy.value = false
    }
  }

  function reset() {
    stopTimers()
    step.value = 'input'
    busy.value = false
    checkId.value = null
    callPhone.value = ''
    expiresAt.value = 0
    remaining.value = 0
  }

  onBeforeUnmount(stopTimers)

  return { step, phone, busy, checkId, callPhone, remaining, canStart, setPhone, start, reset, stopTimers }
}
