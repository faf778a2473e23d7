import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { control, SERVICE, signInAsAlice } from './service'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

const connections = async (request: APIRequestContext) =>
  ((await (await request.get(`${SERVICE}/__control/state`)).json()) as { connections: number }).connections

const rows = (page: Page) => page.getByTestId('conversation-row')
const row = (page: Page, name: string) => rows(page).filter({ hasText: name })

test('alice sees her conversations and her profile, and searches them', async ({ page }) => {
  await signInAsAlice(page)
  await expect(row(page, 'Проект KAVRO')).toBeVisible()
  await expect(row(page, 'Борис Петров')).toBeVisible()
  await expect(row(page, 'Карина Смирнова')).toBeVisible()
  await expect(page.getByTestId('own-name')).toHaveText('Алиса Иванова')
  await expect(page.getByTestId('own-nickname')).toHaveText('@alice')

  const search = page.getByTestId('sidebar-search')
  await search.fill('  проЕКТ ')
  await expect(rows(page)).toHaveCount(1)
  await expect(rows(page).first()).toContainText('Проект KAVRO')
  await search.fill('как дела')
  await expect(rows(page)).toHaveCount(1)
  await expect(rows(page).first()).toContainText('Борис Петров')
  await search.fill('нет такой беседы')
  await expect(page.getByText('Ничего не найдено')).toBeVisible()
  await search.fill('')
  await expect(rows(page)).toHaveCount(3)

  // A row opens its chat and is marked active.
  await row(page, 'Проект KAVRO').click()
  await expect(page).toHaveURL(/\/chat\/\d+$/)
  await expect(row(page, 'Проект KAVRO')).toHaveAttribute('data-active', 'true')
})

test('pins are set from the menu and reordered by dragging; the order outlives a reload', async ({
  page,
}) => {
  await signInAsAlice(page)
  for (const name of ['Карина Смирнова', 'Борис Петров']) {
    await row(page, name).click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Закрепить' }).click()
    await expect(row(page, name).getByTestId('pin-icon')).toBeVisible()
  }
  const pinned = page.getByTestId('pinned-section').getByTestId('conversation-row')
  await expect(pinned).toHaveText([/Карина Смирнова/, /Борис Петров/])

  await row(page, 'Борис Петров').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Переместить' }).click()
  await expect(page.getByText('Изменение порядка')).toBeVisible()
  await row(page, 'Борис Петров').dragTo(row(page, 'Карина Смирнова'))
  await expect(pinned).toHaveText([/Борис Петров/, /Карина Смирнова/])
  await expect(page.getByText('Изменение порядка')).toBeHidden()

  await page.reload()
  await expect(pinned).toHaveText([/Борис Петров/, /Карина Смирнова/])
})

test('the signed-in page holds one realtime socket, and gets it back after the service drops it', async ({
  page,
  request,
}) => {
  await signInAsAlice(page)
  await expect.poll(() => connections(request)).toBe(1)
  // Navigating inside the layout keeps the one socket.
  await row(page, 'Борис Петров').click()
  await page.getByTestId('mode-community').click()
  await page.getByTestId('mode-direct').click()
  await expect.poll(() => connections(request)).toBe(1)

  await control(request, 'ws/refuse', { ms: 1500 })
  await control(request, 'ws/drop', { login: 'alice' })
  await expect.poll(() => connections(request)).toBe(0)
  await expect.poll(() => connections(request), { timeout: 20_000 }).toBe(1)

  // The socket that came back delivers: another user writes, the row shows it.
  const bob = row(page, 'Борис Петров')
  const id = Number((await bob.getAttribute('data-id')) ?? 0)
  await control(request, 'messages', { conversation_id: id, login: 'bob', body: 'снова на связи' })
  await expect(bob).toContainText('снова на связи')
})

test('the sidebar shows icons only below 860 px and expands again at 860', async ({ page }) => {
  await signInAsAlice(page)
  const sidebar = page.getByTestId('chat-sidebar')
  await page.setViewportSize({ width: 859, height: 700 })
  await expect(sidebar).toHaveAttribute('data-collapsed', 'true')
  await expect(sidebar).toHaveCSS('width', '64px')
  await expect(page.getByTestId('sidebar-search')).toBeHidden()
  await page.setViewportSize({ width: 860, height: 700 })
  await expect(sidebar).not.toHaveAttribute('data-collapsed')
  await expect(sidebar).toHaveCSS('width', '320px')
})

test('the head’s count badges sit on their buttons: styles injected at run time outrank every stylesheet', async ({
  page,
}) => {
  await signInAsAlice(page)
  const badge = page
    .getByTestId('friends-button')
    .locator('xpath=ancestor::div[contains(@class,"n-badge")][1]')
  await expect(badge.locator('.n-badge-sup')).toBeVisible()
  const [button, sup] = await Promise.all([
    page.getByTestId('friends-button').boundingBox(),
    badge.locator('.n-badge-sup').boundingBox(),
  ])
  expect(await badge.locator('.n-badge-sup').evaluate((el) => getComputedStyle(el).position)).toBe('absolute')
  // over the button's top-right corner, not beside it
  expect(sup!.x).toBeLessThan(button!.x + button!.width + 4)
  expect(sup!.x + sup!.width).toBeGreaterThan(button!.x + button!.width - 4)
  expect(sup!.width).toBeGreaterThanOrEqual(16)
})
