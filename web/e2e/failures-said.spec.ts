// What a person is told when the service fails, made to fail by the development service's fault
// routes: a failure must never read as an answer ("nothing found") or as nothing at all.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { control, signInBeforeLoad } from './service'
import { shot } from './shots'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

const fault = (request: APIRequestContext, f: Record<string, unknown>) => control(request, 'faults', f)
const SEARCH = { method: 'GET', path: '/v1/users/contacts/search', status: 500 }

async function openFromPlus(page: Page, label: string) {
  await page.getByTestId('plus-menu').click()
  await page.locator('.n-dropdown-option-body', { hasText: label }).click()
}

test('a failed user search says so in every dialog, never "nothing found"; a failed group creation too', async ({
  page,
  request,
}) => {
  await signInBeforeLoad(page, request, 'alice')
  await page.goto('/')
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()

  // "Новый чат": the search fails, then "Повторить" gets the true answer
  await openFromPlus(page, 'Новый чат')
  const newChat = page.getByTestId('new-chat-modal')
  await fault(request, { ...SEARCH, times: 1 })
  await newChat.getByTestId('user-search').fill('zzz')
  await expect(newChat.getByTestId('search-failed')).toContainText('Не удалось выполнить поиск')
  await expect(newChat.getByText('Ничего не найдено')).toHaveCount(0)
  await shot(page, 'new-chat-search-failed')
  await newChat.getByTestId('search-retry').click()
  await expect(newChat.getByText('Ничего не найдено')).toBeVisible()
  await expect(newChat.getByTestId('search-failed')).toHaveCount(0)
  await page.keyboard.press('Escape')

  // "Добавить друзей": a Russian toast and no "Никого не найдено"
  await page.getByTestId('add-friends').click()
  const friends = page.getByTestId('add-friends-modal')
  await fault(request, { ...SEARCH, times: 1 })
  await friends.getByTestId('user-search').fill('zzz')
  await expect(friends.getByTestId('search-failed')).toBeVisible()
  await expect(friends.getByText('Никого не найдено')).toHaveCount(0)
  await expect(page.locator('[data-sonner-toast]')).toHaveText('Не удалось выполнить запрос')
  await page.keyboard.press('Escape')

  // "Новая группа": the creation fails; the dialog keeps the name and the member and says why
  await openFromPlus(page, 'Новая группа')
  const group = page.getByTestId('create-group-modal')
  await group.getByTestId('group-name').fill('Проект Б')
  await group.locator('[data-user-id="user-bob"]').click()
  await fault(request, { method: 'POST', path: '/api/v1/chat/conversations', exact: true, status: 500 })
  await group.getByTestId('create-group').click()
  await expect(group.getByTestId('create-group-error')).toHaveText(
    'Не удалось создать группу — попробуйте ещё раз',
  )
  await expect(group.getByTestId('group-name')).toHaveValue('Проект Б')
  await expect(group.getByTestId('chips').locator('[data-user-id="user-bob"]')).toBeVisible()
  await shot(page, 'create-group-failed')
  // tried again, it is made
  await group.getByTestId('create-group').click()
  await expect(group).toBeHidden()
  await expect(page).toHaveURL(/\/chat\/\d+$/)
})

test('a new user whose first profile loads fail is still taken to the setup; the footer says what happened', async ({
  page,
  request,
}) => {
  // the layout's check, the sidebar's card and the layout's first try again all fail
  await fault(request, { method: 'GET', path: '/v1/users/me', exact: true, status: 500, times: 3 })
  await signInBeforeLoad(page, request, 'newbie')
  await page.goto('/')
  const retry = page.getByTestId('profile-retry')
  await expect(retry).toHaveText('Профиль не загрузился. Повторить')
  await shot(page, 'profile-footer-failed')
  const setup = page.getByTestId('profile-setup')
  await expect(setup).toBeVisible({ timeout: 15_000 })
  await expect(retry).toHaveCount(0)
})

test('the password dialog says why it cannot be sent, and a refusal goes once the person edits', async ({
  page,
  request,
}) => {
  await signInBeforeLoad(page, request, 'alice')
  await page.goto('/')
  await page.getByTestId('settings-button').click()
  await page.getByTestId('settings-tab-security').click()
  await page.getByTestId('password-open').click()
  const form = page.getByTestId('password-dialog')
  const reason = form.getByTestId('password-error')
  const submit = form.getByTestId('password-submit')
  await expect(reason).toHaveCount(0)
  await form.locator('#password-new').fill('12345')
  await expect(reason).toHaveText('Минимум 6 символов')
  await form.locator('#password-new').fill('123456')
  await form.locator('#password-repeat').fill('123457')
  await expect(reason).toHaveText('Пароли не совпадают')
  await expect(submit).toBeDisabled()
  await form.locator('#password-repeat').fill('123456')
  await expect(reason).toHaveText('Введите текущий пароль')
  await form.locator('#password-current').fill('wrong-one')
  await expect(reason).toHaveCount(0)
  await submit.click()
  await expect(reason).toHaveText('Неверный текущий пароль')
  await shot(page, 'password-refused')
  await form.locator('#password-current').fill('alice123')
  await expect(reason).toHaveCount(0)

  // the service failing outright: said in Russian, the engine's words never
  await fault(request, { method: 'PUT', path: '/v1/users/me/password', status: 500 })
  await submit.click()
  await expect(reason).toHaveText('Не удалось обновить пароль')
  await submit.click()
  await expect(page.getByText('Пароль изменён')).toBeVisible()
})
