import { onBeforeUnmount, ref } from 'vue'
import QRCode from 'qrcode'
import { createDesktopLoginSession, getDesktopLoginStatus, type AuthResponse } from '../auth/authApi'
import { COUNTDOWN_STEP_MS, POLL_INTERVAL_MS } from './useCallCheckLogin'

export const QR_DEFAULT_VALIDITY_S = 180

export type QrStep = 'loading' | 'ready' | 'confirmed' | 'expired'

export interface QrCallbacks {
  onTokens: (res: AuthResponse) => void
  onConfirmed: () => unknown
  onError: (error: unknown) => void
}

export function drawQr(payload: string): Promise<string> {
  return QRCode.toDataURL(payload, {
    width: 200,
    margin: 2,
    errorCorrectionLevel: 'M',
    color: { dark: '#0f172a', light: '#ffffff' },
  })
}

export function useQrLogin(callbacks: QrCallbacks) {
  const step = ref<QrStep>('loading')
  const image = ref('')
  const loginToken = ref<string | null>(null)
  const expiresAt = ref(0)
  const remaining = ref(QR_DEFAULT_VALIDITY_S)
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let countdownTimer: ReturnType<typeof setInterval> | null = null
  let generation = 0

  function stopTimers() {
    if (pollTimer) clearInterval(pollTimer)
    if (countdownTimer) clearInterval(countdownTimer)
    pollTimer = countdownTimer = null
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
    const token = loginToken.value
    if (!token) return
    try {
      const s = await getDesktopLoginStatus(token)
      if (loginToken.value !== token) return // a newer session replaced this one
      if (s.status === 'confirmed' || s.status === 'claimed') {
        stopTimers()
        if (s.access_token && s.refresh_token && s.user) {
          callbacks.onTokens({
            access_token: s.access_token,
            refresh_token: s.refresh_token,
            token_type: s.token_type ?? 'bearer',
            access_expires_at: s.access_expires_at ?? '',
            user: s.user,
            is_new_user: false,
            profile_required: !s.user.profile_completed,
          })
          step.value = 'confirmed'
          await callbacks.onConfirmed()
        }
      } else if (s.status === 'expired') {
        stopTimers()
        step.value = 'expired'
      }
    } catch {
      // repeated at the next tick
    }
  }

  async function startSession() {
    const mine = ++generation
    stopTimers()
    step.value = 'loading'
    image.value = ''
    loginToken.value = null
    remaining.value = QR_DEFAULT_VALIDITY_S
    try {
      const s = await createDesktopLoginSession()
      const picture = await drawQr(s.qr_payload)
      if (mine !== generation) return
      loginToken.value = s.login_token
      const at = Date.parse(s.expires_at)
      expiresAt.value = Number.isNaN(at) ? Date.now() + QR_DEFAULT_VALIDITY_S * 1000 : at
      image.value = picture
      step.value = 'ready'
      tick()
      pollTimer = setInterval(() => void poll(), POLL_INTERVAL_MS)
      countdownTimer = setInterval(tick, COUNTDOWN_STEP_MS)
    } catch (e) {
      if (mine !== generation) return
      step.value = 'expired'
      callbacks.onError(e)
    }
  }

  onBeforeUnmount(() => {
    generation++
    stopTimers()
  })

  return { step, image, loginToken, remaining, startSession, stopTimers }
}
