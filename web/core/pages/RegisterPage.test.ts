import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import RegisterPage from './RegisterPage.vue'

async function fill(login: string, password: string, confirm: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:p(.*)', component: RegisterPage }],
  })
  const w = mount(RegisterPage, { global: { plugins: [router] } })
  await w.find('#register-login').setValue(login)
  await w.find('#register-password').setValue(password)
  await w.find('#register-confirm-password').setValue(confirm)
  const button = w.find('button[type="submit"]')
  return {
    enabled: button.attributes('disabled') === undefined,
    mismatch: w.text().includes('Пароли не совпадают'),
  }
}

describe('registration form', () => {
  it.each([
    ['valid', 'bob', 'secret1', 'secret1', true, false],
    ['repetition differs in case', 'bob', 'Secret1', 'secret1', false, true],
    ['login of two letters in blanks', '  bo  ', 'secret1', 'secret1', false, false],
    ['password of six blanks', 'bob', '      ', '      ', false, false],
    ['empty repetition', 'bob', 'secret1', '', false, false],
  ])('%s', async (_name, login, password, confirm, enabled, mismatch) => {
    expect(await fill(login, password, confirm)).toEqual({ enabled, mismatch })
  })
})
