import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { control, signInAsAlice } from './service'

// Conversation 1 is alice–bob (with a seeded call history of 125), 2 the group "Проект KAVRO" that
// alice owns, with bob as admin and carol as member.
test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

type Sent = { data: { attachments: { media_id: string }[] } }
const bobSends = async (request: APIRequestContext, attachments: unknown[]) =>
  ((await control(request, 'messages', { conversation_id: 1, login: 'bob', attachments })) as Sent).data
    .attachments[0].media_id

const panel = (page: Page) => page.getByTestId('chat-info-panel')
const tab = (page: Page, name: string) => panel(page).getByRole('tab', { name, exact: true })
const status = (page: Page) => panel(page).getByTestId('info-status-text')

test('a direct chat’s panel shows the peer, the shared media and files, and pages through the calls', async ({
  page,
  request,
}) => {
  const first = await bobSends(request, [{ type: 'image', mime_type: 'image/png', file_name: 'one.png' }])
  const second = await bobSends(request, [{ type: 'image', mime_type: 'image/png', file_name: 'two.png' }])
  await bobSends(request, [
    { type: 'file', file_name: 'отчёт.pdf', mime_type: 'application/pdf', file_size: 2048 },
  ])
  // The first picture cannot be signed: its tile keeps the icon, the other one shows.
  await control(request, 'faults', {
    method: 'POST',
    path: '/api/v1/media/sign',
    media_id: first,
    status: 500,
    times: 20,
  })

  await signInAsAlice(page)
  await page.goto('/chat/1')
  await expect(panel(page)).toHaveAttribute('data-open', '')
  await expect(panel(page).getByTestId('info-name')).toHaveText('Борис Петров')
  await expect(panel(page).getByTestId('info-phone')).toContainText('+7••••••••66')
  await panel(page).getByRole('button', { name: 'Показать номер' }).click()
  await expect(panel(page).getByTestId('info-phone')).toContainText('+79994445566')

  const grid = panel(page).getByTestId('media-grid')
  await expect(grid.locator('[data-media-id]')).toHaveCount(2)
  await expect(grid).toHaveClass(/blur/)
  await panel(page).getByRole('button', { name: 'Показать', exact: true }).click()
  await expect(grid).not.toHaveClass(/blur/)
  await expect(grid.locator(`[data-media-id="${second}"] img`)).toBeVisible()
  await expect(grid.locator(`[data-media-id="${first}"] img`)).toHaveCount(0)
  await grid.locator(`[data-media-id="${second}"]`).click()
  await expect(page.getByTestId('image-viewer')).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(page.getByTestId('image-viewer')).toBeHidden()

  await tab(page, 'Файлы').click()
  await expect(panel(page).getByTestId('tab-files')).toContainText('отчёт.pdf')
  await expect(panel(page).getByTestId('tab-files')).toContainText('2 KB')
  await tab(page, 'Голосовые').click()
  await expect(panel(page).getByText('Нет голосовых')).toBeVisible()

  await tab(page, 'Звонки').click()
  const calls = panel(page).getByTestId('call-entry')
  await expect(calls).toHaveCount(50)
  await expect(calls.first()).toContainText(/Исходящий.*мин. назад.*· 0:05/)
  const more = panel(page).getByRole('button', { name: 'Загрузить ещё' })
  await more.click()
  await expect(calls).toHaveCount(100)
  await more.click()
  await expect(calls).toHaveCount(125)
  await expect(more).toHaveCount(0)
  for (const text of [
    'Пропущенный · пропущен',
    'Отклонённый · отклонён',
    'Не отвечал · без ответа',
    'Входящий',
  ])
    await expect(calls.filter({ hasText: text }).first()).toBeVisible()

  // Reopening starts again at the blurred media.
  await panel(page).getByTestId('info-close').click()
  await expect(panel(page)).not.toHaveAttribute('data-open', '')
  await page.getByTestId('chat-info-toggle').click()
  await expect(tab(page, 'Медиа')).toHaveAttribute('data-state', 'active')
  await expect(grid).toHaveClass(/blur/)

  // In a narrow window the panel lies over the page and a click beside it closes it.
  await page.setViewportSize({ width: 900, height: 750 })
  await expect(panel(page)).not.toHaveAttribute('data-open', '')
  await page.getByTestId('chat-info-toggle').click()
  await expect(panel(page)).toHaveAttribute('data-open', '')
  await expect(panel(page)).toBeInViewport()
  await page.getByTestId('info-panel-backdrop').click({ position: { x: 20, y: 300 } })
  await expect(panel(page)).not.toHaveAttribute('data-open', '')
  await expect(panel(page)).not.toBeInViewport()
})

test('clearing a direct chat says so in the panel and empties its lists', async ({ page, request }) => {
  await bobSends(request, [{ type: 'image', mime_type: 'image/png' }])
  await signInAsAlice(page)
  await page.goto('/chat/1')
  await expect(panel(page).getByTestId('media-grid').locator('[data-media-id]')).toHaveCount(1)
  await panel(page).getByTestId('info-clear-history').click()
  await page.getByTestId('clear-history-dialog-confirm').click()
  await expect(status(page)).toHaveText('История очищена')
  await expect(panel(page).getByText('Нет фото и видео')).toBeVisible()
  await expect(page.locator('[id^="msg-"]')).toHaveCount(0)
})

test('the owner manages a group’s members, administrators’ rights and name', async ({ page }) => {
  await signInAsAlice(page)
  await page.goto('/chat/2')
  await tab(page, 'Участники').click()
  const members = panel(page).getByTestId('member-row')
  await expect(panel(page).getByTestId('member-count')).toHaveText('3 участника')
  await expect(members.filter({ hasText: '(вы)' })).toContainText('Владелец')
  const bob = members.filter({ hasText: 'Борис' })
  await expect(bob).toContainText('Администратор')

  await bob.getByTestId('member-menu').click()
  await page.getByRole('menuitem', { name: 'Снять администрирование' }).click()
  await expect(status(page)).toContainText('— участник')
  await expect(bob.getByTestId('member-role')).toHaveCount(0)

  const carol = members.filter({ hasText: 'Карина' })
  await carol.getByTestId('member-menu').click()
  await page.getByRole('menuitem', { name: 'Удалить из группы' }).click()
  await expect(page.getByTestId('remove-member-dialog')).toContainText('Убрать «')
  await page.getByTestId('remove-member-dialog-confirm').click()
  await expect(status(page)).toHaveText('Участник удалён из группы')
  await expect(members).toHaveCount(2)
  await expect(panel(page).getByTestId('member-count')).toHaveText('2 участника')

  // Alice's only friend is in the group already.
  await panel(page).getByTestId('members-add').click()
  await expect(page.getByTestId('add-members-modal')).toContainText('Нет доступных друзей')
  await page.getByTestId('add-members-cancel').click()
  await expect(page.getByTestId('add-members-modal')).toHaveCount(0)

  await panel(page).getByTestId('members-rights').click()
  const rights = page.getByTestId('admin-rights-dialog')
  await rights.getByRole('button', { name: 'Назначать и снимать администраторов' }).click()
  await rights.getByRole('button', { name: 'Сохранить' }).click()
  await expect(rights).toHaveCount(0)
  await expect(status(page)).toHaveText('Права администраторов обновлены')

  await panel(page).getByTestId('info-name').click()
  const rename = page.getByTestId('rename-input')
  await rename.fill('   ')
  await page.getByTestId('rename-save').click()
  await expect(page.getByTestId('rename-error')).toHaveText('Название не может быть пустым')
  await rename.fill('Проект KAVRO 2')
  await rename.press('Enter')
  await expect(status(page)).toHaveText('Название обновлено')
  await expect(panel(page).getByTestId('info-name')).toHaveText('Проект KAVRO 2')
  await expect(page.getByTestId('chat-header-name')).toContainText('Проект KAVRO 2')
})
