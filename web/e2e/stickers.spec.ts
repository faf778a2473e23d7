import { expect, test, type Page } from '@playwright/test'
import { control } from './service'

// Seeded packs: 1 "Котики" (built in, installed), 2 "Смайлики" (built in, catalogue only), 3 "Мои
// стикеры" (alice's own), then bob's "Набор 1" … "Набор 30": the catalogue has a second page.
test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

async function signIn(page: Page) {
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.locator('#login-password').press('Enter')
  await expect(page).not.toHaveURL(/\/login$/)
}

// A 2×2 PNG: enough for the service to read a picture size from it.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
)
const picture = (name: string) => ({ name, mimeType: 'image/png', buffer: PNG })

const picker = (page: Page) => page.getByTestId('sticker-picker')
const manager = (page: Page) => page.getByTestId('sticker-pack-manager')
const toastText = (page: Page, text: string) =>
  page.locator('[data-sonner-toast]').getByText(text, { exact: true })

async function openManager(page: Page) {
  await page.getByTestId('composer-sticker').click()
  await picker(page).getByTitle('Управление стикерами').click()
  await expect(manager(page)).toBeVisible()
}

test('a sticker chosen in the picker is sent as a sticker message', async ({ page }) => {
  await signIn(page)
  await page.goto('/chat/1')
  await page.getByTestId('composer-sticker').click()
  await expect(picker(page)).toBeVisible()
  await expect(picker(page).getByText('Котики')).toBeVisible()
  await expect(picker(page).getByText('Мои стикеры')).toBeVisible()
  await expect(picker(page).getByTestId('sticker-pack-count')).toHaveText('2 пака')

  const first = picker(page).locator('[data-testid="sticker-section-pack-1"] button').first()
  await expect(first.locator('img')).toHaveAttribute('src', /.+/)
  await first.click()
  await expect(picker(page)).toHaveCount(0)

  const bubble = page.getByTestId('sticker-bubble').last()
  await expect(bubble.locator('img')).toBeVisible()
  await expect(bubble.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  // Sent once, it heads the picker's recent section.
  await page.getByTestId('composer-sticker').click()
  await expect(picker(page).getByTestId('sticker-section-recent').getByRole('button')).toHaveCount(1)
  // A click outside closes the picker.
  await page.mouse.click(900, 100)
  await expect(picker(page)).toHaveCount(0)
})

test("the manager installs a catalogue pack, goes on to the catalogue's second page, creates and trims an own pack", async ({
  page,
}) => {
  // Three tabs, two uploads and five round trips: about 25 s alone, more beside the other lanes.
  test.setTimeout(60_000)
  await signIn(page)
  await page.goto('/chat/1')
  await openManager(page)

  await manager(page).getByRole('tab', { name: 'Каталог' }).click()
  const smileys = manager(page).getByTestId('catalogue-pack-2')
  await smileys.getByRole('button', { name: 'Добавить' }).click()
  await expect(toastText(page, 'Пак добавлен')).toBeVisible()
  await expect(smileys.getByRole('button', { name: 'Установлен' })).toBeVisible()
  await expect(manager(page).getByText('Набор 30')).toHaveCount(0)
  await manager(page).getByTestId('catalogue-more').click()
  await expect(manager(page).getByText('Набор 30', { exact: true })).toBeVisible()
  await expect(manager(page).getByTestId('catalogue-more')).toHaveCount(0)

  await manager(page).getByRole('tab', { name: 'Создать' }).click()
  await manager(page).getByPlaceholder('Название пака').fill('Новый пак')
  await manager(page)
    .getByTestId('sticker-create-input')
    .setInputFiles([picture('a.png'), picture('b.png')])
  await expect(manager(page).getByTestId('sticker-create-previews').locator('img')).toHaveCount(2)
  await manager(page).getByRole('button', { name: 'Создать пак' }).click()
  await expect(toastText(page, 'Пак создан')).toBeVisible()

  await manager(page).getByRole('tab', { name: 'Мои паки' }).click()
  const mine = manager(page).locator('[data-testid^="my-pack-"]').filter({ hasText: 'Новый пак' })
  await expect(mine.getByTestId('pack-line')).toHaveText('2 стикера · Алиса Иванова')
  await mine.getByTitle('Удалить стикер').first().click()
  await expect(toastText(page, 'Стикер удалён')).toBeVisible()
  await expect(mine.getByTestId('pack-line')).toHaveText('1 стикер · Алиса Иванова')
  await expect(manager(page).getByTestId('my-pack-2')).toBeVisible()

  // The picker shows the packs the manager left installed.
  await page.keyboard.press('Escape')
  await page.getByTestId('composer-sticker').click()
  await expect(picker(page).getByTestId('sticker-pack-count')).toHaveText('4 пака')
  await expect(picker(page).getByText('Новый пак')).toBeVisible()
})

test('a received sticker opens its pack, which can be added from there', async ({ page, request }) => {
  test.setTimeout(60_000)
  await signIn(page)
  await page.goto('/chat/1')
  await control(request, 'messages', {
    conversation_id: 1,
    login: 'bob',
    type: 'sticker',
    attachments: [
      {
        media_id: 'seed-sticker-4-1',
        type: 'sticker',
        file_name: 'sticker.png',
        mime_type: 'image/png',
        width: 128,
        height: 128,
      },
    ],
  })
  const bubble = page.getByTestId('sticker-bubble').last()
  await expect(bubble.locator('img')).toBeVisible()
  await bubble.getByTestId('sticker-bubble-picture').click()

  const preview = page.getByTestId('sticker-pack-preview')
  await expect(preview.getByText('Набор 1', { exact: true })).toBeVisible()
  await expect(preview.getByText('1 стикер · Борис Петров')).toBeVisible()
  await preview.getByRole('button', { name: 'Добавить стикеры' }).click()
  await expect(toastText(page, 'Пак добавлен')).toBeVisible()
  await expect(preview.getByRole('button', { name: 'Удалить пак' })).toBeVisible()
  await page.keyboard.press('Escape')
  await page.getByTestId('composer-sticker').click()
  await expect(picker(page).getByText('Набор 1', { exact: true })).toBeVisible()
})
