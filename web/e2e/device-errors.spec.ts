import { expect, test } from '@playwright/test'
import { control, signInBeforeLoad } from './service'
import { shot } from './shots'

// What a person reads when a device or a share cannot work: Russian words that say what to do,
// never the engine's English. The share views run over a stand-in of the desktop shell on this
// Linux machine (e2e/kit/share.ts).

declare global {
  interface Window {
    shareKit: { open(): void; report(message: string): Promise<void> }
  }
}

test('a voice message without a microphone says so and what to do', async ({ page, request }) => {
  await control(request, 'reset')
  await signInBeforeLoad(page, request, 'alice')
  await page.addInitScript(() => {
    navigator.mediaDevices.getUserMedia = () =>
      Promise.reject(new DOMException('Requested device not found', 'NotFoundError'))
  })
  await page.goto('/chat/1')
  await page.getByTestId('composer-voice').click()
  await expect(page.getByTestId('composer-voice-error')).toHaveText(
    'Микрофон не найден — подключите микрофон и попробуйте снова',
  )
  await expect(page.getByText('Requested device not found')).toHaveCount(0)
  await shot(page, 'voice-no-microphone')
})

test('on Linux the share has no sound, with the reason, from the start; its report names Linux and goes on Escape', async ({
  page,
}) => {
  await page.goto('/e2e/kit/share.html')
  await page.evaluate(() => window.shareKit.open())
  const dialog = page.getByTestId('native-share-modal')
  const sound = dialog.getByTestId('native-share-audio').getByRole('checkbox')
  await expect(sound).toBeDisabled()
  await expect(sound).not.toBeChecked()
  await expect(dialog.getByTestId('native-share-audio-reason')).toHaveText(
    'Звук недоступен: в этой системе нет источника системного звука — демонстрация пойдёт без звука',
  )
  await expect(dialog.getByTestId('native-share-source')).toContainText('DELL U2720Q')
  await expect(dialog.locator('img[alt=preview]')).toBeVisible()
  await expect(dialog.getByTestId('native-share-start')).toBeEnabled()
  await shot(page, 'share-dialog-linux')
  await dialog.getByTestId('native-share-cancel').click()
  await expect(dialog).toHaveCount(0)

  await page.evaluate(() => window.shareKit.report('audio capture failed: device not found'))
  const report = page.getByTestId('screen-share-report')
  await expect(report.getByTestId('screen-share-report-reason')).toHaveText(
    'Звук для демонстрации недоступен в этой системе — начните демонстрацию без звука',
  )
  await expect(report).toContainText('версию Linux')
  await expect(report).not.toContainText('Windows')
  await shot(page, 'share-report')
  await page.keyboard.press('Escape')
  await expect(report).toHaveCount(0)
})
