import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'

const api = vi.hoisted(() => ({ changePassword: vi.fn() }))
vi.mock('@/core/auth/authApi', async (actual) => ({ ...(await actual<object>()), ...api }))
vi.mock('@/core/toast', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

const { default: PasswordDialog } = await import('./PasswordDialog.vue')
const { AuthApiError } = await import('@/core/auth/authApi')

const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
const reason = () => $('[data-testid="password-error"]')?.textContent?.trim() ?? null
const submit = () => $<HTMLButtonElement>('[data-testid="password-submit"]')!

async function type(id: string, value: string) {
  const input = $<HTMLInputElement>(`#${id}`)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

async function open(props: { hasPassword: boolean; revealable?: boolean }) {
  const w = mount(PasswordDialog, { props: { open: true, ...props }, attachTo: document.body })
  await flushPromises()
  return w
}

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

describe('the password dialog', () => {
  it('says why the form cannot be sent while it cannot, as the person types', async () => {
    await open({ hasPassword: true })
    expect([reason(), submit().disabled]).toEqual([null, true])
    for (const [id, value, expected] of [
      ['password-new', '12345', 'Минимум 6 символов'],
      ['password-new', '  123456  ', null],
      ['password-repeat', '123457', 'Пароли не совпадают'],
      ['password-repeat', '123456 ', 'Введите текущий пароль'],
      ['password-current', 'old-one', null],
    ] as const) {
      await type(id, value)
      expect(reason(), `${id} = "${value}"`).toBe(expected)
    }
    expect(submit().disabled).toBe(false)
  })

  it("keeps the service's refusal until the person edits a field", async () => {
    api.changePassword.mockRejectedValue(new AuthApiError(400, 'invalid_password', 'Неверный текущий пароль'))
    const w = await open({ hasPassword: true })
    await type('password-current', 'wrong')
    await type('password-new', '123456')
    await type('password-repeat', '123456')
    submit().click()
    await flushPromises()
    expect(api.changePassword).toHaveBeenCalledWith('123456', 'wrong')
    expect(reason()).toBe('Неверный текущий пароль')
    await type('password-current', 'right')
    expect(reason()).toBeNull()
    expect(w.emitted('update:open')).toBeUndefined()
  })

  it('the settings page reveals the typed text on a click; the dialog keeps it hidden', async () => {
    await open({ hasPassword: false, revealable: true })
    const field = () => $<HTMLInputElement>('#password-new')!
    expect(field().type).toBe('password')
    $<HTMLButtonElement>('[data-testid="password-new-reveal"]')!.click()
    await nextTick()
    expect(field().type).toBe('text')
    expect($<HTMLInputElement>('#password-repeat')!.type).toBe('password') // each field on its own
    $<HTMLButtonElement>('[data-testid="password-new-reveal"]')!.click()
    await nextTick()
    expect(field().type).toBe('password')
    document.body.innerHTML = ''

    await open({ hasPassword: false })
    expect($('[data-testid="password-new-reveal"]')).toBeNull()
  })
})
