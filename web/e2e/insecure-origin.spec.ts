import { expect, test } from '@playwright/test'
import { CHROMIUM, INSECURE_HOST, INSECURE_HOST_ARGS } from './chromium.mjs'
import { control, signInBeforeLoad } from './service'

// The browser build served over plain HTTP from an address that is not loopback's: the page is no
// secure context there, so what exists only in one (crypto.randomUUID, navigator.mediaDevices) is
// missing, as it is for a person who opens the build from another computer.
test.use({
  baseURL: `http://${INSECURE_HOST}:${process.env.KAVRO_E2E_WEB_PORT ?? 14173}`,
  launchOptions: { executablePath: CHROMIUM, args: INSECURE_HOST_ARGS },
})

test.beforeEach(async ({ page, request }) => {
  await control(request, 'reset')
  await signInBeforeLoad(page, request, 'alice')
})

test('files are attached and sent from a page that is no secure context', async ({ page }) => {
  const errors: string[] = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.goto('/chat/1')
  expect(await page.evaluate(() => [window.isSecureContext, typeof crypto.randomUUID])).toEqual([
    false,
    'undefined',
  ])
  const field = page.getByTestId('composer-input')
  await expect(field).toBeEnabled()
  await page.getByTestId('composer-file-input').setInputFiles([
    { name: 'отчёт.txt', mimeType: 'text/plain', buffer: Buffer.from('строки отчёта') },
    { name: 'смета.csv', mimeType: 'text/csv', buffer: Buffer.from('a,b') },
  ])
  const pending = page.getByTestId('composer-pending-item')
  await expect(pending).toHaveCount(2)
  await field.fill('файлы с другого адреса')
  await page.getByTestId('composer-send').click()
  await expect(pending).toHaveCount(0)
  await expect(page.getByTestId('message-text').filter({ hasText: 'файлы с другого адреса' })).toBeVisible()
  await expect(page.getByText('смета.csv')).toBeVisible()
  expect(errors).toEqual([])
})

test('a voice message says the microphone is unavailable instead of failing on a missing device list', async ({
  page,
}) => {
  await page.goto('/chat/1')
  expect(await page.evaluate(() => navigator.mediaDevices)).toBeUndefined()
  await expect(page.getByTestId('composer-input')).toBeEnabled()
  await page.getByTestId('composer-voice').click()
  await expect(page.getByTestId('composer-voice-error')).toHaveText(
    'Микрофон недоступен в этой версии приложения',
  )
})
