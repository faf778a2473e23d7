import { expect, test, type Page } from '@playwright/test'
import { CHROMIUM, mediaArgs, speechWav } from './chromium.mjs'
import { channelRow, signedInPage } from './communities'
import { control } from './service'
import { shot } from './shots'

// Seeded: community 1 "KAVRO Community" (alice's, bob a member) with the voice channel 3 "Общий".
// Fake camera and screen; the microphone speaks, so whoever talks shows as speaking.
test.use({
  launchOptions: {
    executablePath: CHROMIUM,
    args: mediaArgs(speechWav('Раз, два, три. Проверка связи в голосовом канале.', { wordGap: 2 })),
  },
})

const voiceRow = (page: Page) => channelRow(page, 'Общий')
const members = (page: Page) => page.getByTestId('voice-channel-members').getByTestId('voice-participant')
const stream = (page: Page) => page.getByTestId('voice-stream-view')

async function joinByClick(page: Page): Promise<void> {
  await page.goto('/c/1')
  await voiceRow(page).click()
  await expect(page).toHaveURL(/\/c\/1\/channel\/3$/)
  const panel = page.getByTestId('active-voice-panel')
  await expect(panel.getByTestId('voice-panel-name')).toHaveText('Общий')
  await expect(panel.getByTestId('voice-panel-status')).toContainText('Голосовой канал')
}

test('alice and bob meet in a voice channel; bob shares his screen and alice receives it only once she asks', async ({
  browser,
  request,
}) => {
  test.setTimeout(120_000)
  await control(request, 'reset')
  const { page: alice } = await signedInPage(browser, request, 'alice')
  const { page: bob } = await signedInPage(browser, request, 'bob', 'dark')

  await test.step('a click on the voice channel opens it and joins it; both are listed under it', async () => {
    await joinByClick(alice)
    await joinByClick(bob)
    for (const page of [alice, bob]) {
      await expect(members(page)).toHaveCount(2)
      await expect(members(page).and(page.locator('[data-user-id="user-alice"]'))).toHaveCount(1)
      await expect(members(page).and(page.locator('[data-user-id="user-bob"]'))).toHaveCount(1)
    }
    // alice's microphone speaks: bob sees her name lit while she talks
    await expect(
      members(bob).and(bob.locator('[data-user-id="user-alice"]')).getByTestId('voice-participant-name'),
    ).toHaveClass(/text-green-/, { timeout: 20_000 })
    await expect(alice.getByTestId('active-voice-panel').getByTestId('voice-panel-status')).toContainText(
      'мс',
      { timeout: 15_000 },
    )
  })

  await test.step('bob shares his screen: alice is offered it, nothing is received yet', async () => {
    await bob.getByTestId('voice-share').click()
    await bob.getByTestId('voice-share-modes').getByText('Весь экран', { exact: true }).click()
    await expect(stream(bob)).toHaveAttribute('data-main', 'own-preview')
    await expect(bob.getByTestId('stream-caption')).toHaveText('Вы демонстрируете экран')
    await expect(stream(alice)).toHaveAttribute('data-main', 'offer-screen')
    await expect(stream(alice)).toContainText('Подключитесь, чтобы увидеть трансляцию')
    await expect(alice.getByTestId('stream-remote-video')).toHaveCount(0)
    await expect(
      members(alice).and(alice.locator('[data-user-id="user-bob"]')).locator('[data-status="screen"]'),
    ).toHaveCount(1)
    await shot(alice, 'voice-stream-offer-light')
  })

  await test.step('alice asks for the share and sees the picture; she can give it up again', async () => {
    await alice.getByTestId('stream-subscribe').click()
    await expect(stream(alice)).toHaveAttribute('data-main', 'remote-video')
    await expect
      .poll(() => alice.getByTestId('stream-remote-video').evaluate((v: HTMLVideoElement) => v.videoWidth), {
        timeout: 20_000,
      })
      .toBeGreaterThan(0)
    await shot(alice, 'voice-stream-light')
    await shot(bob, 'voice-stream-own-dark')
    await alice.getByRole('button', { name: 'Отключить трансляцию' }).click()
    await expect(stream(alice)).toHaveAttribute('data-main', 'offer-screen')
  })

  await test.step('bob stops: the chat comes back for alice', async () => {
    await bob.getByRole('button', { name: 'Остановить демонстрацию' }).click()
    await expect(stream(alice)).toHaveCount(0)
    await expect(stream(bob)).toHaveCount(0)
  })

  await test.step('alice leaves: her panel goes and bob sees him alone', async () => {
    await alice.getByTestId('voice-leave').click()
    await expect(alice.getByTestId('active-voice-panel')).toHaveCount(0)
    await expect(members(bob)).toHaveCount(1)
    await expect(members(bob).and(bob.locator('[data-user-id="user-bob"]'))).toHaveCount(1)
    await shot(bob, 'voice-panel-dark')
  })
})
