// The choices of the guest-link dialog: a role, how long the link works, how long a guest may stay
// and how many may come, each a preset or a free value in its unit.
import { computed, inject, provide, reactive, ref, type InjectionKey } from 'vue'
import {
  customValue,
  DEFAULT_EXPIRY_MINUTES,
  DEFAULT_GUESTS,
  DEFAULT_SESSION_SECONDS,
  EXPIRY_UNITS,
  guestCount,
  inviteRequest,
  SESSION_UNITS,
} from './inviteModel'

const HOURS = EXPIRY_UNITS[1].factor
const MINUTES = SESSION_UNITS[0].factor

export function useInviteChoices() {
  /** Empty for "@everyone". */
  const roleId = ref('')
  const expiryPreset = ref(DEFAULT_EXPIRY_MINUTES)
  const expiryCustom = ref(false)
  const expiryNumber = ref<number | string>(12)
  const expiryFactor = ref(HOURS)
  const sessionPreset = ref(DEFAULT_SESSION_SECONDS)
  const sessionCustom = ref(false)
  const sessionNumber = ref<number | string>(45)
  const sessionFactor = ref(MINUTES)
  const guestsPreset = ref(DEFAULT_GUESTS)
  const guestsCustom = ref(false)
  const guestsNumber = ref<number | string>(DEFAULT_GUESTS)

  function reset(): void {
    roleId.value = ''
    expiryPreset.value = DEFAULT_EXPIRY_MINUTES
    expiryCustom.value = false
    expiryNumber.value = 12
    expiryFactor.value = HOURS
    sessionPreset.value = DEFAULT_SESSION_SECONDS
    sessionCustom.value = false
    sessionNumber.value = 45
    sessionFactor.value = MINUTES
    guestsPreset.value = DEFAULT_GUESTS
    guestsCustom.value = false
    guestsNumber.value = DEFAULT_GUESTS
  }

  const expiryMinutes = computed(() =>
    expiryCustom.value ? customValue(expiryNumber.value, expiryFactor.value, 1) : expiryPreset.value,
  )
  const sessionSeconds = computed(() =>
    sessionCustom.value ? customValue(sessionNumber.value, sessionFactor.value, 60) : sessionPreset.value,
  )
  const guests = computed(() => (guestsCustom.value ? guestCount(guestsNumber.value) : guestsPreset.value))

  const request = () =>
    inviteRequest({
      roleId: roleId.value || null,
      expiryMinutes: expiryMinutes.value,
      guests: guests.value,
      sessionSeconds: sessionSeconds.value,
    })

  return {
    roleId,
    expiryPreset,
    expiryCustom,
    expiryNumber,
    expiryFactor,
    sessionPreset,
    sessionCustom,
    sessionNumber,
    sessionFactor,
    guestsPreset,
    guestsCustom,
    guestsNumber,
    expiryMinutes,
    sessionSeconds,
    guests,
    reset,
    request,
  }
}

/** The choices with their refs unwrapped, as a view binds them. */
export type InviteChoices = ReturnType<typeof createInviteChoices>

const KEY: InjectionKey<InviteChoices> = Symbol('invite choices')

export const createInviteChoices = () => reactive(useInviteChoices())

/** The dialog makes the choices; its settings part binds the same ones. */
export function provideInviteChoices(): InviteChoices {
  const choices = createInviteChoices()
  provide(KEY, choices)
  return choices
}

export function injectInviteChoices(): InviteChoices {
  const choices = inject(KEY)
  if (!choices) throw new Error('the invite choices are not provided')
  return choices
}
