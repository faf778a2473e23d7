// The WebAuthn client: creates a passkey on this device and signs in with one, over the service's
// JSON forms.
import { ref } from 'vue'
import { isDesktopShell } from '@/core/shell/bridge'
import {
  beginPasskeyLogin,
  beginPasskeyRegistration,
  completePasskeyLogin,
  completePasskeyRegistration,
} from './passkeyApi'
import { assertionToJson, registrationToJson, toCreationOptions, toRequestOptions } from './webauthnWire'

export const WEBAUTHN_UNSUPPORTED = 'WebAuthn не поддерживается в этом браузере'
export const REGISTRATION_CANCELLED = 'Пользователь отменил создание passkey'
export const LOGIN_CANCELLED = 'Пользователь отменил аутентификацию'

/**
 * The desktop program's web view refuses WebAuthn on the application's own scheme (measured with
 * the web view of Qt 6.4: every create and get fails), so there passkeys are managed in the
 * browser version.
 */
export const passkeysManagedInBrowser = (): boolean => isDesktopShell()

function browserOffersCredentials(): boolean {
  return typeof window !== 'undefined' && typeof navigator !== 'undefined' && !!navigator.credentials
}

export function usePasskeys() {
  const supported = browserOffersCredentials()
  const loading = ref(false)

  async function registerPasskey(name = 'Passkey'): Promise<void> {
    if (!supported) throw new Error(WEBAUTHN_UNSUPPORTED)
    loading.value = true
    try {
      const { options } = await beginPasskeyRegistration()
      const publicKey = toCreationOptions(options)
      const credential = (await navigator.credentials.create({ publicKey })) as PublicKeyCredential | null
      if (!credential) throw new Error(REGISTRATION_CANCELLED)
      await completePasskeyRegistration(name, registrationToJson(credential))
    } finally {
      loading.value = false
    }
  }

  async function loginWithPasskey() {
    if (!supported) throw new Error(WEBAUTHN_UNSUPPORTED)
    loading.value = true
    try {
      const { session_id, options } = await beginPasskeyLogin()
      const publicKey = toRequestOptions(options)
      const credential = (await navigator.credentials.get({ publicKey })) as PublicKeyCredential | null
      if (!credential) throw new Error(LOGIN_CANCELLED)
      return await completePasskeyLogin(session_id, assertionToJson(credential))
    } finally {
      loading.value = false
    }
  }

  return { supported, loading, registerPasskey, loginWithPasskey }
}
