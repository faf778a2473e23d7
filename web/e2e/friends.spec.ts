import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { control, SERVICE, signInAsAlice } from './service'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

async function openFriends(page: Page) {
  await signInAsAlice(page)
  await page.getByTestId('friends-button').click()
  await expect(page).toHaveURL(/\/friends$/)
  await expect(page.getByTestId('friends-count')).toBeVisible()
}

/** Another user sends alice a friend request through the service's own route. */
async function requestFromUser(request: APIRequestContext, login: string, firstName: string) {
  await control(request, 'profile', { login, first_name: firstName })
  const session = (await control(request, 'login', { login })) as { access_token: string }
  const res = await request.post(`${SERVICE}/v1/users/contacts/add`, {
    headers: { Authorization: `Bearer ${session.access_token}` },
    data: { target_user_id: 'user-alice' },
  })
  expect(res.ok()).toBe(true)
}

const page$ = (page: Page) => page.getByTestId('friends-page')
const friendRow = (page: Page, name: string) =>
  page$(page).getByTestId('friend-row').filter({ hasText: name })
const requestsTab = (page: Page) => page$(page).getByTestId('tab-requests')

test('alice sees her friend and who added her', async ({ page }) => {
  await openFriends(page)
  await expect(page.getByTestId('friends-count')).toHaveText('1 друг')
  await expect(friendRow(page, 'Борис Петров')).toBeVisible()
  await expect(friendRow(page, 'Борис Петров')).toContainText('@bob')

  await requestsTab(page).click()
  const added = page$(page).getByTestId('added-you')
  await expect(added).toContainText('Добавили вас (1)')
  await expect(added).toContainText('Карина Смирнова')
  await expect(page.getByTestId('friends-count')).toHaveText('1 заявка')
})

test('a request another user sends appears at once, and alice accepts it', async ({ page, request }) => {
  await openFriends(page)
  await requestsTab(page).click()
  const incoming = page$(page).getByTestId('incoming-requests')

  await requestFromUser(request, 'newbie', 'Нина')
  await expect(incoming).toContainText('Нина')
  await incoming.getByRole('button', { name: 'Принять' }).click()
  await expect(page.getByText('Друг добавлен')).toBeVisible()
  await expect(incoming).toBeHidden()
  await page$(page).getByTestId('tab-friends').click()
  await expect(friendRow(page, 'Нина')).toBeVisible()
  await expect(page$(page).getByTestId('tab-friends')).toHaveText('Друзья (2)')
})

test('alice declines a request', async ({ page, request }) => {
  await openFriends(page)
  await requestsTab(page).click()
  const incoming = page$(page).getByTestId('incoming-requests')
  await requestFromUser(request, 'newbie', 'Нина')
  await incoming.getByRole('button', { name: 'Отклонить' }).click()
  await expect(page.getByText('Заявка отклонена')).toBeVisible()
  await expect(incoming).toBeHidden()
  await page.reload()
  await requestsTab(page).click()
  await expect(page$(page).getByTestId('added-you')).toBeVisible()
  await expect(page$(page).getByTestId('incoming-requests')).toBeHidden()
})

test('alice renames a friend, then removes the alias', async ({ page }) => {
  await openFriends(page)
  const modal = page.getByTestId('rename-contact-modal')
  await friendRow(page, 'Борис Петров').getByRole('button', { name: 'Переименовать' }).click()
  await expect(modal).toContainText('Борис Петров')
  await modal.getByTestId('alias-input').fill('  Боря ')
  await modal.getByRole('button', { name: 'Сохранить' }).click()
  await expect(page.getByText('Псевдоним сохранён')).toBeVisible()
  const row = page$(page).getByTestId('friend-row').first()
  await expect(row.getByTestId('friend-name')).toHaveText('Боря')
  await expect(row.getByTestId('friend-own-name')).toHaveText('Борис Петров')

  // The alias is the service's: it is there after a reload.
  await page.reload()
  await expect(row.getByTestId('friend-name')).toHaveText('Боря')
  await row.getByRole('button', { name: 'Переименовать' }).click()
  await expect(modal.getByTestId('alias-input')).toHaveValue('Боря')
  await modal.getByTestId('alias-input').fill('   ')
  await modal.getByTestId('alias-input').press('Enter')
  await expect(page.getByText('Псевдоним убран')).toBeVisible()
  await expect(row.getByTestId('friend-name')).toHaveText('Борис Петров')
})

test('"Написать" opens the chat with the friend', async ({ page }) => {
  await openFriends(page)
  await friendRow(page, 'Борис Петров').getByRole('button', { name: 'Написать' }).click()
  await expect(page).toHaveURL(/\/chat\/1$/)
  await expect(page.getByTestId('chat-header-name')).toContainText('Борис Петров')
})

test('alice sends a request and cancels it', async ({ page, request }) => {
  await control(request, 'profile', { login: 'newbie', first_name: 'Нина' })
  await openFriends(page)
  await page.getByTestId('add-friends').click()
  const dialog = page.getByTestId('add-friends-modal')
  await dialog.getByTestId('user-search').fill('Нина')
  await dialog.getByRole('button', { name: 'Добавить в друзья' }).click()
  await expect(dialog.getByRole('button', { name: 'Заявка отправлена' })).toBeDisabled()
  await page.keyboard.press('Escape')
  await expect(dialog).toBeHidden()

  await page.getByTestId('friends-refresh').click()
  await requestsTab(page).click()
  const own = page$(page).getByTestId('own-requests')
  await expect(own).toContainText('Мои заявки (1)')
  await expect(own).toContainText('Нина')
  await expect(own).toContainText('Ожидает ответа')
  await own.getByRole('button', { name: 'Отменить' }).click()
  await expect(page.getByText('Заявка отменена')).toBeVisible()
  await expect(own).toBeHidden()
})

test('alice removes a friend after confirming', async ({ page }) => {
  await openFriends(page)
  const bob = friendRow(page, 'Борис Петров')
  await bob.getByRole('button', { name: 'Удалить из друзей' }).click()
  await bob.getByRole('button', { name: 'Нет' }).click()
  await bob.getByRole('button', { name: 'Удалить из друзей' }).click()
  await bob.getByRole('button', { name: 'Да' }).click()
  await expect(page.getByText('Друг удалён')).toBeVisible()
  await expect(bob).toBeHidden()
  await expect(page.getByText('Пока нет друзей. Нажмите «Добавить друзей» и отправьте заявку.')).toBeVisible()
  await expect(page.getByTestId('friends-count')).toHaveText('0 друзей')
})

test('the back button of a page opened directly lands on the messenger', async ({ page }) => {
  await signInAsAlice(page)
  await page.goto('/friends')
  await expect(page.getByTestId('friends-count')).toBeVisible()
  await page.getByTestId('friends-back').click()
  await expect(page).toHaveURL(/\/$/)
  await expect(page.getByText('Выберите беседу или сообщество слева')).toBeVisible()
})
