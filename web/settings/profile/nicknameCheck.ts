// The nickname's availability, asked 400 ms after typing stops. Every answer names the text it was
// asked for, and only an answer for the text in the field counts: a slow answer for older text
// never shows as the state of what is typed now.
import { computed, onScopeDispose, ref, watch, type Ref } from 'vue'
import { checkNicknameAvailable } from '@/core/auth/authApi'
import { isNicknameValid } from './profileRules'

export type NicknameCheckState = 'idle' | 'checking' | 'available' | 'taken' | 'error'

export const NICKNAME_CHECK_DELAY_MS = 400

export function useNicknameCheck(nickname: Ref<string>) {
  const result = ref<{ text: string; state: NicknameCheckState } | null>(null)
  // The text whose check is under way (one at a time; a newer text takes over).
  const runningText = ref<string | null>(null)
  let running: Promise<void> | null = null
  let timer: ReturnType<typeof setTimeout> | null = null

  const current = () => nickname.value.trim()
  const checking = computed(() => runningText.value !== null && runningText.value === current())

  /** The state of the text in the field: a result for other text counts as none. */
  const state = computed<NicknameCheckState>(() => {
    if (checking.value) return 'checking'
    return result.value?.text === current() ? result.value.state : 'idle'
  })

  function cancelTimer() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  function check(text: string): Promise<void> {
    if (running && runningText.value === text) return running
    runningText.value = text
    const done: Promise<void> = checkNicknameAvailable(text)
      .then(
        (available): NicknameCheckState => (available ? 'available' : 'taken'),
        (): NicknameCheckState => 'error',
      )
      .then((answer) => {
        if (running === done) {
          running = null
          runningText.value = null
        }
        // An answer for older text is dropped: the field's own check is on its way.
        if (text === current()) result.value = { text, state: answer }
      })
    running = done
    return done
  }

  /** Checks the text in the field now (unless its answer is known) and waits for the answer. */
  async function checkNow(): Promise<NicknameCheckState> {
    cancelTimer()
    const text = current()
    if (!isNicknameValid(text)) return 'idle'
    if (result.value?.text !== text) await check(text)
    return state.value
  }

  /** Marks the field's text as taken (the service refused it on save). */
  function markTaken() {
    result.value = { text: current(), state: 'taken' }
  }

  watch(
    nickname,
    () => {
      cancelTimer()
      timer = setTimeout(() => {
        timer = null
        const text = current()
        if (isNicknameValid(text)) void check(text)
      }, NICKNAME_CHECK_DELAY_MS)
    },
    { immediate: true },
  )

  onScopeDispose(cancelTimer)

  return { state, checking, checkNow, markTaken }
}

/** The status line under the nickname field, or null for none. */
export function nicknameStatus(
  nickname: string,
  state: NicknameCheckState,
): { text: string; tone: 'muted' | 'ok' | 'bad' } | null {
  if (nickname.trim() !== '' && !isNicknameValid(nickname))
    return { text: 'Минимум 3 символа', tone: 'muted' }
  if (state === 'checking') return { text: 'Проверяем доступность…', tone: 'muted' }
  if (state === 'available') return { text: 'Свободно', tone: 'ok' }
  if (state === 'taken') return { text: 'Этот никнейм уже занят', tone: 'bad' }
  if (state === 'error') return { text: 'Не удалось проверить доступность', tone: 'muted' }
  return null
}
