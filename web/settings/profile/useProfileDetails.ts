// The profile's own fields in the settings: filled only from the service's answer (the cached
// row has no e-mail), saved on an explicit save with just the fields that changed. Without a
// loaded profile nothing can be saved, so blanks never overwrite the stored name or address.
import { computed, reactive, ref } from 'vue'
import { fetchCurrentUser, updateCurrentUser, type CurrentUser } from '@/core/auth/authApi'
import { mapAuthError } from '@/core/auth/mapAuthError'
import { toast } from '@/core/toast'
import { useNicknameCheck } from './nicknameCheck'
import { isEmailValid, isNicknameValid, trimmed } from './profileRules'

type DetailKey = 'nickname' | 'first_name' | 'last_name' | 'email'
const KEYS: readonly DetailKey[] = ['nickname', 'first_name', 'last_name', 'email']

export function useProfileDetails(onSaved: (user: CurrentUser) => void) {
  const form = reactive<Record<DetailKey, string>>({ nickname: '', first_name: '', last_name: '', email: '' })
  const loaded = ref<Record<DetailKey, string> | null>(null)
  const loading = ref(false)
  const saving = ref(false)
  const nickname = computed({ get: () => form.nickname, set: (v: string) => (form.nickname = v) })
  const check = useNicknameCheck(nickname)

  const changed = computed(() => KEYS.filter((k) => loaded.value && trimmed(form[k]) !== loaded.value[k]))
  const nicknameChanged = computed(() => changed.value.includes('nickname'))
  const nicknameValid = computed(() => isNicknameValid(form.nickname))
  const emailValid = computed(() => isEmailValid(form.email))
  const canSave = computed(
    () =>
      !!loaded.value &&
      !saving.value &&
      changed.value.length > 0 &&
      nicknameValid.value &&
      emailValid.value &&
      (!nicknameChanged.value || check.state.value !== 'taken'),
  )

  function fill(user: CurrentUser) {
    const values = Object.fromEntries(KEYS.map((k) => [k, trimmed(user[k])])) as Record<DetailKey, string>
    loaded.value = values
    Object.assign(form, values)
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      fill(await fetchCurrentUser())
    } catch {
      loaded.value = null
    } finally {
      loading.value = false
    }
  }

  async function save(): Promise<void> {
    if (!canSave.value) return
    saving.value = true
    try {
      const changes: Partial<CurrentUser> = {}
      for (const k of changed.value) {
        const v = trimmed(form[k])
        changes[k] = k === 'first_name' || k === 'nickname' ? v : v || null
      }
      const user = await updateCurrentUser(changes)
      fill(user)
      onSaved(user)
      toast.success('Профиль сохранён')
    } catch (e) {
      const text = mapAuthError(e)
      if (/никнейм|nickname/i.test(text)) check.markTaken()
      toast.error(text)
    } finally {
      saving.value = false
    }
  }

  return {
    form,
    loaded,
    loading,
    saving,
    canSave,
    nicknameChanged,
    nicknameState: check.state,
    emailValid,
    load,
    save,
  }
}
