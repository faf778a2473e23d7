// The profile setup wizard's form: the fields filled from the service, the step rules and the
// finish, which saves the profile and marks it completed.
import { computed, ref } from 'vue'
import { fetchCurrentUser, updateCurrentUser, type CurrentUser } from '@/core/auth/authApi'
import { mapAuthError } from '@/core/auth/mapAuthError'
import { setProfileCompleted } from '@/core/session/tokens'
import { toast } from '@/core/toast'
import { useNicknameCheck } from '../profile/nicknameCheck'
import { isEmailValid, isNicknameValid, trimmed } from '../profile/profileRules'
import { EMAIL_STEP, LAST_STEP, PROFILE_SETUP_STEPS } from './setupSteps'

export const PROFILE_LOAD_FAILED = 'Не удалось загрузить профиль'
export const NICKNAME_TAKEN = 'Этот никнейм уже занят'
export const EMAIL_INVALID = 'Введите корректный адрес почты'

export function useProfileSetupForm(onFinished: () => void) {
  const step = ref(0)
  const loading = ref(false)
  const submitting = ref(false)
  const nickname = ref('')
  const firstName = ref('')
  const lastName = ref('')
  const email = ref('')
  // Whether the fields hold what the service has: without it, blank fields mean "unknown", and
  // saving them would wipe the stored name and address.
  const loaded = ref(false)

  const check = useNicknameCheck(nickname)
  const nicknameValid = computed(() => isNicknameValid(nickname.value))
  const emailValid = computed(() => isEmailValid(email.value))
  const nicknameUsable = computed(
    () => nicknameValid.value && (check.state.value === 'available' || check.state.value === 'error'),
  )
  // An address that is not one is refused at its own step, not two steps later at the finish.
  const stepContentValid = computed(() => step.value !== EMAIL_STEP || emailValid.value)
  const canAdvance = computed(
    () => (!PROFILE_SETUP_STEPS[step.value].required || nicknameUsable.value) && stepContentValid.value,
  )
  const canSkip = computed(() => stepContentValid.value)
  const canFinish = computed(() => nicknameUsable.value && !submitting.value)

  async function load(): Promise<void> {
    step.value = 0
    loading.value = true
    loaded.value = false
    try {
      const user = await fetchCurrentUser()
      nickname.value = trimmed(user.nickname)
      firstName.value = trimmed(user.first_name)
      lastName.value = trimmed(user.last_name)
      email.value = trimmed(user.email)
      loaded.value = true
    } catch {
      toast.error(PROFILE_LOAD_FAILED)
    } finally {
      loading.value = false
    }
  }

  const next = () => {
    if (canAdvance.value && step.value < LAST_STEP) step.value++
  }
  const skip = () => {
    if (canSkip.value && step.value < LAST_STEP) step.value++
  }
  const back = () => {
    if (step.value > 0) step.value--
  }

  function changes(): Partial<CurrentUser> {
    const first = trimmed(firstName.value)
    const last = trimmed(lastName.value)
    const mail = trimmed(email.value)
    const out: Partial<CurrentUser> = { nickname: trimmed(nickname.value) }
    if (loaded.value || first) out.first_name = first
    if (loaded.value || last) out.last_name = last || null
    if (loaded.value || mail) out.email = mail || null
    return out
  }

  async function finish(): Promise<void> {
    if (submitting.value) return
    const state = await check.checkNow()
    if (state === 'taken') {
      step.value = 0
      toast.error(NICKNAME_TAKEN)
      return
    }
    if (!nicknameValid.value) {
      step.value = 0
      return
    }
    if (!emailValid.value) {
      step.value = EMAIL_STEP
      toast.error(EMAIL_INVALID)
      return
    }
    submitting.value = true
    try {
      await updateCurrentUser(changes())
      setProfileCompleted(true)
      toast.success('Профиль настроен')
      onFinished()
    } catch (e) {
      const text = mapAuthError(e)
      if (/никнейм|nickname/i.test(text)) {
        step.value = 0
        check.markTaken()
      }
      toast.error(text)
    } finally {
      submitting.value = false
    }
  }

  return {
    step,
    loading,
    submitting,
    nickname,
    firstName,
    lastName,
    email,
    nicknameState: check.state,
    checking: check.checking,
    nicknameValid,
    emailValid,
    canAdvance,
    canSkip,
    canFinish,
    load,
    next,
    skip,
    back,
    finish,
  }
}
