import { expect, test, type Page } from '@playwright/test'
import { control, signInBeforeLoad } from './service'

test.beforeEach(async ({ page, request }) => {
  await control(request, 'reset')
  await signInBeforeLoad(page, request, 'alice')
})

const sent = (page: Page, text: string) => page.getByTestId('message-text').filter({ hasText: text })

async function openChat(page: Page) {
  await page.goto('/chat/1')
  const field = page.getByTestId('composer-input')
  await expect(field).toBeEnabled()
  await expect(field).toBeFocused()
  return field
}

test('the field grows with its lines, Enter sends and Shift+Enter breaks the line', async ({ page }) => {
  const field = await openChat(page)
  const height = async () => (await field.boundingBox())!.height
  const single = await height()
  expect(single).toBeGreaterThanOrEqual(35)
  expect(single).toBeLessThan(45)

  await field.pressSequentially('первая строка')
  await field.press('Shift+Enter')
  await field.pressSequentially('вторая строка')
  await expect(field).toHaveValue('первая строка\nвторая строка')
  expect(await height()).toBeGreaterThan(single)
  for (let i = 0; i < 10; i++) await field.press('Shift+Enter')
  expect(await height()).toBeLessThanOrEqual(145)

  await field.fill('привет из браузера')
  await field.press('Enter')
  await expect(field).toHaveValue('')
  await expect(sent(page, 'привет из браузера')).toBeVisible()
  expect(await height()).toBeLessThan(45)
})

test('a picked file, a pasted picture and a dropped file are sent together', async ({ page }) => {
  const field = await openChat(page)
  await page.getByTestId('composer-file-input').setInputFiles({
    name: 'план.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('пункты плана'),
  })
  await expect(field).toBeFocused()

  const tiny =
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
  const inserted = await page.evaluate((png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0))
    const dt = new DataTransfer()
    dt.items.add(new File([bytes], 'image.png', { type: 'image/png' }))
    const pasted = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true })
    document.querySelector('[data-testid="composer-input"]')!.dispatchEvent(pasted)
    return !pasted.defaultPrevented
  }, tiny)
  expect(inserted).toBe(false)
  await page.evaluate(() => {
    const dt = new DataTransfer()
    dt.items.add(new File(['a,b'], 'таблица.csv', { type: 'text/csv' }))
    const el = document.querySelector('[data-testid="composer-input"]')!
    for (const type of ['dragenter', 'dragover', 'drop'])
      el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }))
  })
  const pending = page.getByTestId('composer-pending-item')
  await expect(pending).toHaveCount(3)
  await expect(pending.nth(1).locator('img')).toBeVisible()
  await expect(pending.nth(0).getByTestId('composer-pending-ext')).toHaveText('TXT')
  await expect(field).toHaveValue('')

  await field.fill('три файла')
  await page.getByTestId('composer-send').click()
  await expect(pending).toHaveCount(0)
  await expect(sent(page, 'три файла')).toBeVisible()
  await expect(page.getByText('таблица.csv')).toBeVisible()
})

test('a file over 30 MB is refused inline and the others of the pick are kept', async ({ page }) => {
  await openChat(page)
  // made in the page: handing 30 MB over the protocol takes most of a test's time
  await page.evaluate(() => {
    const dt = new DataTransfer()
    dt.items.add(
      new File([new Uint8Array(30 * 1024 * 1024 + 1)], 'огромный.zip', { type: 'application/zip' }),
    )
    dt.items.add(new File(['%PDF'], 'мелкий.pdf', { type: 'application/pdf' }))
    const input = document.querySelector<HTMLInputElement>('[data-testid="composer-file-input"]')!
    input.files = dt.files
    input.dispatchEvent(new Event('change'))
  })
  await expect(page.getByTestId('composer-error')).toHaveText('огромный.zip превышает 30 МБ')
  await expect(page.getByTestId('composer-pending-item')).toHaveCount(1)
  await page.getByTestId('composer-pending-remove').click()
  await expect(page.getByTestId('composer-error')).toHaveCount(0)
  await expect(page.getByTestId('composer-voice')).toBeVisible()
})
