// The saved passkeys: loaded on every opening, with a failed load shown as such (and retried)
// rather than as an empty list.
import { ref } from 'vue'
import { fetchPasskeyCredentials, type PasskeyCredential } from './passkeyApi'

export function usePasskeyList() {
  const credentials = ref<PasskeyCredential[]>([])
  const loading = ref(false)
  const failed = ref(false)
  let generation = 0

  async function load(): Promise<void> {
    const mine = ++generation
    loading.value = true
    failed.value = false
    try {
      const list = await fetchPasskeyCredentials()
      if (mine === generation) credentials.value = list
    } catch (e) {
      console.warn('[settings] passkey list not loaded:', e)
      if (mine === generation) failed.value = true
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  return { credentials, loading, failed, load }
}
