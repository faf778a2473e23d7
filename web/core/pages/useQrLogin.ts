import { onBeforeUnmount, onMounted, ref } from 'vue'
import { createDesktopLoginSession, getDesktopLoginStatus, type AuthResponse } from '../auth/authApi'
import { mapAuthError } from '../auth/mapAuthError'
import { useExpiringPoll } from './expiringPoll'

export const QR_DEFAULT_VALIDITY_S = 180
/** A code that lived less than this was no use to anybody: its renewal is not repeated endlessly. */
export const QR_QUICK_EXPIRY_MS = 10_000
/** Renewals in a row whose code expired that quickly; the next expiry shows the expired step. */
export const QR_MAX_QUICK_RENEWALS = 2
export const QR_EXPIRES_AT_ONCE =
  'Новый QR-код сразу оказывается просроченным — проверьте дату и время на компьютере'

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

/**
 * The QR session: a code that expires while the page is visible is replaced by a new one at once
 * (a hidden page renews it when it is shown again); the expired step shows only when no new code
 * can be had, with the reason in `failure`.
 */
export function useQrLogin(callbacks: QrCallbacks) {
  const step = ref<QrStep>('loading')
  const image = ref('')
  const loginToken = ref<string | null>(null)
  /** Why no new code could be had (with the expired step), else null. */
  const failure = ref<string | null>(null)
  const timers = useExpiringPoll(() => sessionExpired(), QR_DEFAULT_VALIDITY_S)
  const { remaining } = timers
  const stopTimers = timers.stop
  let generation = 0
  let shownAt = 0
  let quickRenewals = 0
  let renewWhenShown = false

  const pageVisible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden'

  function sessionExpired() {
    stopTimers()
    loginToken.value = null
    const quick = Date.now() - shownAt < QR_QUICK_EXPIRY_MS
    quickRenewals = quick ? quickRenewals + 1 : 0
    if (quickRenewals > QR_MAX_QUICK_RENEWALS) {
      failure.value = QR_EXPIRES_AT_ONCE
      step.value = 'expired'
    } else if (pageVisible()) {
      void startSession({ automatic: true })
    } else {
      // Nobody sees the page: the new code is asked for when it is shown again.
      renewWhenShown = true
      step.value = 'loading'
    }
  }

  function onVisibilityChange() {
    if (!renewWhenShown || !pageVisible()) return
    renewWhenShown = false
    void startSession({ automatic: true })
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
        sessionExpired()
      }
    } catch {
      // repeated at the next tick
    }
  }

  /** A new code; `automatic`: the renewal of an expired one, whose failure raises no toast. */
  async function startSession({ automatic = false }: { automatic?: boolean } = {}) {
    const mine = ++generation
    if (!automatic) quickRenewals = 0
    renewWhenShown = false
    timers.reset()
    step.value = 'loading'
    image.value = ''
    loginToken.value = null
    failure.value = null
    try {
      const s = await createDesktopLoginSession()
      const picture = await drawQr(s.qr_payload)
      if (mine !== generation) return
      loginToken.value = s.login_token
      const at = Date.parse(s.expires_at)
      image.value = picture
      step.value = 'ready'
      shownAt = Date.now()
      timers.start(Number.isNaN(at) ? Date.now() + QR_DEFAULT_VALIDITY_S * 1000 : at, poll)
      timers.tick()
    } catch (e) {
      if (mine !== generation) return
      failure.value = `Не удалось получить новый QR-код: ${mapAuthError(e)}`
      step.value = 'expired'
      if (!automatic) callbacks.onError(e)
    }
  }

  onMounted(() => document.addEventListener('visibilitychange', onVisibilityChange))
  onBeforeUnmount(() => {
    generation++
    stopTimers()
    document.removeEventListener('visibilitychange', onVisibilityChange)
  })

  return { step, image, loginToken, remaining, failure, startSession, stopTimers }
}
