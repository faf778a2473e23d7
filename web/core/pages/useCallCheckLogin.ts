import { computed, onBeforeUnmount, ref } from 'vue'
import {
  AuthApiError,
  getCallCheckStatus,
  startCallCheck,
  verifyCallCheck,
  type AuthResponse,
} from '../auth/authApi'
import { useExpiringPoll } from './expiringPoll'
import { formatPhoneMask, isPhoneComplete, normalizeLoginPhone } from './phone'

export { COUNTDOWN_STEP_MS, POLL_INTERVAL_MS } from './expiringPoll'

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

export function useCallCheckLogin(callbacks: CallCheckCallbacks) {
  const step = ref<CallCheckStep>('input')
  const phone = ref('')
  const busy = ref(false)
  const checkId = ref<string | null>(null)
  const callPhone = ref('')
  const timers = useExpiringPoll(() => {
    step.value = 'expired'
  })
  const { remaining } = timers
  const stopTimers = timers.stop

  const canStart = computed(() => isPhoneComplete(phone.value) && !busy.value)

  function setPhone(text: string) {
    phone.value = formatPhoneMask(text)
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
      timers.start(Number.isNaN(at) ? Date.now() + DEFAULT_CHECK_VALIDITY_MS : at, poll)
      step.value = 'calling'
    } catch (e) {
      step.value = 'input'
      callbacks.onError(e)
    } finally {
      busy.value = false
    }
  }

  function reset() {
    step.value = 'input'
    busy.value = false
    checkId.value = null
    callPhone.value = ''
    timers.reset()
  }

  onBeforeUnmount(stopTimers)

  return { step, phone, busy, checkId, callPhone, remaining, canStart, setPhone, start, reset, stopTimers }
}
