import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'

const api = vi.hoisted(() => ({
  fetchCurrentUser: vi.fn(),
  updateCurrentUser: vi.fn(),
  checkNicknameAvailable: vi.fn(),
}))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/auth/authApi', async (actual) => ({ ...(await actual<object>()), ...api }))
vi.mock('@/core/toast', () => ({ toast: toasts }))

const { useProfileSetupForm } = await import('./useProfileSetupForm')
const { isEmailValid } = await import('../profile/profileRules')
const { AuthApiError } = await import('@/core/auth/authApi')

interface Pending {
  text: string
  answer: (available: boolean) => void
  fail: () => void
}
let pending: Pending[]

function wizard() {
  const closed = vi.fn()
  const scope = effectScope()
  const form = scope.run(() => useProfileSetupForm(closed))!
  return { form, closed, scope }
}

async function type(form: ReturnType<typeof wizard>['form'], text: string) {
  form.nickname.value = text
  await nextTick()
}

beforeEach(() => {
  vi.clearAllMocks()
  vi.useFakeTimers()
  pending = []
  api.checkNicknameAvailable.mockImplementation(
    (text: string) =>
      new Promise<boolean>((resolve, reject) =>
        pending.push({ text, answer: resolve, fail: () => reject(new Error('x')) }),
      ),
  )
  api.fetchCurrentUser.mockResolvedValue({
    id: 'u',
    nickname: null,
    first_name: ' Нина ',
    last_name: null,
    email: null,
  })
  api.updateCurrentUser.mockImplementation(async (changes: object) => ({ id: 'u', ...changes }))
})
afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe('the nickname check', () => {
  it('waits 400 ms after the last change, and asks nothing for a text too short or blank', async () => {
    const { form } = wizard()
    for (const t of ['a', 'ab', '   ']) await type(form, t)
    await vi.advanceTimersByTimeAsync(1000)
    expect(api.checkNicknameAvailable).not.toHaveBeenCalled()

    for (const t of ['abc', 'abcd', 'abcdef']) {
      await type(form, t)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(api.checkNicknameAvailable).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(300)
    expect(api.checkNicknameAvailable.mock.calls).toEqual([['abcdef']])
    expect(form.nicknameState.value).toBe('checking')
    pending[0].answer(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(form.nicknameState.value).toBe('available')
    expect(form.canAdvance.value).toBe(true)
  })

  it('never shows an answer for older text as the state of the text typed now', async () => {
    const { form } = wizard()
    await type(form, 'taken1')
    await vi.advanceTimersByTimeAsync(400)
    await type(form, 'free22')
    await vi.advanceTimersByTimeAsync(400)
    expect(pending.map((p) => p.text)).toEqual(['taken1', 'free22'])
    // The newer text is answered first; the older answer arriving late changes nothing.
    pending[1].answer(true)
    await vi.advanceTimersByTimeAsync(0)
    pending[0].answer(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(form.nicknameState.value).toBe('available')

    // "Далее" does not proceed on the answer of the text before the last keystroke.
    await type(form, 'free223')
    expect(form.nicknameState.value).toBe('idle')
    expect(form.canAdvance.value).toBe(false)
    form.next()
    expect(form.step.value).toBe(0)
  })

  it('a failed check does not block: the save decides', async () => {
    const { form } = wizard()
    await type(form, 'nina')
    await vi.advanceTimersByTimeAsync(400)
    pending[0].fail()
    await vi.advanceTimersByTimeAsync(0)
    expect(form.nicknameState.value).toBe('error')
    expect(form.canAdvance.value).toBe(true)
  })
})

describe('finishing', () => {
  async function ready(nick = 'nina') {
    const w = wizard()
    await w.form.load()
    await type(w.form, nick)
    await vi.advanceTimersByTimeAsync(400)
    pending.shift()?.answer(true)
    await vi.advanceTimersByTimeAsync(0)
    return w
  }

  it('sends the trimmed fields, blanks as an empty first name and null, and marks the profile completed', async () => {
    const { form, closed } = await ready(' nina ')
    form.firstName.value = '  '
    await form.finish()
    expect(api.updateCurrentUser).toHaveBeenCalledWith({
      nickname: 'nina',
      first_name: '',
      last_name: null,
      email: null,
    })
    expect(localStorage.getItem('auth_profile_completed')).toBe('true')
    expect(toasts.success).toHaveBeenCalledWith('Профиль настроен')
    expect(closed).toHaveBeenCalledOnce()
  })

  it('runs a check still waiting for its timer and stops on a taken nickname', async () => {
    const { form } = await ready()
    form.step.value = 4
    await type(form, 'alice')
    const done = form.finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(pending.map((p) => p.text)).toEqual(['alice'])
    pending[0].answer(false)
    await done
    expect(form.step.value).toBe(0)
    expect(toasts.error).toHaveBeenCalledWith('Этот никнейм уже занят')
    expect(api.updateCurrentUser).not.toHaveBeenCalled()
  })

  it.each([
    ['name@example.test', true],
    ['', true],
    ['name@example', false],
    ['name@example.test and more', false],
    ['text before name@example.test', false],
    ['a@b@c.d', false],
  ])('the e-mail %j is valid: %s (the whole text must be one address)', (text, valid) => {
    expect(isEmailValid(text)).toBe(valid)
  })

  it('an invalid e-mail is refused at its own step: neither "Далее" nor "Пропустить" leaves it', async () => {
    const { form } = await ready()
    form.next()
    form.next()
    expect(form.step.value).toBe(2)
    form.email.value = 'nina@example'
    expect([form.canAdvance.value, form.canSkip.value]).toEqual([false, false])
    form.next()
    form.skip()
    expect(form.step.value).toBe(2)
    form.email.value = 'nina@example.test'
    form.next()
    expect(form.step.value).toBe(3)
  })

  it('an invalid e-mail sends the wizard to its step', async () => {
    const { form } = await ready()
    form.email.value = 'nina@example'
    form.step.value = 4
    await form.finish()
    expect(form.step.value).toBe(2)
    expect(toasts.error).toHaveBeenCalledWith('Введите корректный адрес почты')
  })

  it('a nickname the service refuses on save goes back to step 0 marked taken', async () => {
    const { form, closed } = await ready()
    api.updateCurrentUser.mockRejectedValueOnce(new AuthApiError(409, 'nickname_already_taken', 'taken'))
    form.step.value = 4
    await form.finish()
    expect(form.step.value).toBe(0)
    expect(form.nicknameState.value).toBe('taken')
    expect(form.submitting.value).toBe(false)
    expect(closed).not.toHaveBeenCalled()
  })

  it('after a failed profile load sends only what was typed, never blanks over the stored name', async () => {
    api.fetchCurrentUser.mockRejectedValueOnce(new Error('down'))
    const { form } = await ready()
    expect(toasts.error).toHaveBeenCalledWith('Не удалось загрузить профиль')
    form.lastName.value = 'Петрова'
    await form.finish()
    expect(api.updateCurrentUser).toHaveBeenCalledWith({ nickname: 'nina', last_name: 'Петрова' })
  })
})
