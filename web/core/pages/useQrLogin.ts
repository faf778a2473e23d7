import { onBeforeUnmount, ref } from 'vue'
import { createDesktopLoginSession, getDesktopLoginStatus, type AuthResponse } from '../auth/authApi'
import { useExpiringPoll } from './expiringPoll'

export const QR_DEFAULT_VALIDITY_S = 180

export type QrStep = 'loading' | 'ready' | 'confirmed' | 'expired'

export interface QrCallbacks {
  onTokens: (res: AuthResponse) => void
  onConfirmed: () => unknown
  onError: (error: unknown) => void
}

// The encoder loads with the first code, after the sign-in page has painted: the code waits for
// the server's session anyway.
export async function drawQr(payload: string): Promise<string> {
  const { default: QRCode } = await import('qrcode')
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
  const timers = useExpiringPoll(() => {
    step.value = 'expired'
  }, QR_DEFAULT_VALIDITY_S)
  const { remaining } = timers
  const stopTimers = timers.stop
  let generation = 0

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
    timers.reset()
    step.value = 'loading'
    image.value = ''
    loginToken.value = null
    try {
      const s = await createDesktopLoginSession()
      const picture = await drawQr(s.qr_payload)
      if (mine !== generation) return
      loginToken.value = s.login_token
      const at = Date.parse(s.expires_at)
      image.value = picture
      step.value = 'ready'
      timers.start(Number.isNaN(at) ? Date.now() + QR_DEFAULT_VALIDITY_S * 1000 : at, poll)
      timers.tick()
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
