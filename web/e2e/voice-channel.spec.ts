import { expect, test, type Page } from '@playwright/test'
import { CHROMIUM, mediaArgs, speechWav } from './chromium.mjs'
import { attachConsoles, User } from './calls'
import { api, joinVoiceByClick, signedInPage, voiceMember, voiceMembers as members } from './communities'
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

const stream = (page: Page) => page.getByTestId('voice-stream-view')

const users: User[] = []
test.afterEach(async ({ request: _ }, info) => attachConsoles(users.splice(0), info))

test('alice and bob meet in a voice channel; bob shares his screen and alice receives it only once she asks', async ({
  browser,
  request,
}) => {
  test.setTimeout(150_000)
  await control(request, 'reset')
  const { page: alice } = await signedInPage(browser, request, 'alice')
  const { page: bob } = await signedInPage(browser, request, 'bob', 'dark')
  const a = new User('alice', 'user-alice', alice)
  const b = new User('bob', 'user-bob', bob)
  users.push(a, b)

  await test.step('a click on the voice channel opens it and joins it; both are listed under it', async () => {
    await joinVoiceByClick(alice)
    await joinVoiceByClick(bob)
    for (const page of [alice, bob]) {
      await expect(members(page)).toHaveCount(2)
      await expect(voiceMember(page, 'user-alice')).toHaveCount(1)
      await expect(voiceMember(page, 'user-bob')).toHaveCount(1)
    }
    // each hears the other's microphone through the panel's players
    await b.hears(a)
    await a.hears(b)
    // alice's microphone speaks: bob sees her name lit while she talks
    await expect(voiceMember(bob, 'user-alice').getByTestId('voice-participant-name')).toHaveClass(
      /text-green-/,
      { timeout: 20_000 },
    )
    await expect(alice.getByTestId('active-voice-panel').getByTestId('voice-panel-status')).toContainText(
      'мс',
      { timeout: 15_000 },
    )
    await expect(alice.getByTestId('community-members-panel')).toBeVisible()
    await shot(alice, 'voice-members-light')
    await shot(bob, 'voice-members-dark')
  })

  const { page: carol, session: carolSession } = await signedInPage(browser, request, 'carol')
  await test.step('carol, a member outside the channel, sees both listed under it', async () => {
    await api(request, carolSession, 'POST', '/v1/communities/1/join')
    await carol.goto('/c/1')
    await expect(members(carol)).toHaveCount(2)
    for (const [id, name] of [
      ['user-alice', 'Алиса Иванова'],
      ['user-bob', 'Борис Петров'],
    ])
      await expect(voiceMember(carol, id).getByTestId('voice-participant-name')).toHaveText(name)
    await expect(carol.getByTestId('active-voice-panel')).toHaveCount(0)
  })

  await test.step('bob shares his screen: alice is offered it, nothing is received yet', async () => {
    await bob.getByTestId('voice-share').click()
    await bob.getByTestId('voice-share-modes').getByText('Весь экран', { exact: true }).click()
    await expect(stream(bob)).toHaveAttribute('data-main', 'own-preview')
    await expect(bob.getByTestId('stream-caption')).toHaveText('Вы демонстрируете экран')
    await expect(stream(alice)).toHaveAttribute('data-main', 'offer-screen')
    await expect(stream(alice)).toContainText('Подключитесь, чтобы увидеть трансляцию')
    await expect(alice.getByTestId('stream-remote-video')).toHaveCount(0)
    await expect(voiceMember(alice, 'user-bob').locator('[data-status="screen"]')).toHaveCount(1)
    await shot(alice, 'voice-stream-offer-light')
  })

  await test.step('alice asks for the share and sees the picture; she can give it up again', async () => {
    await alice.getByTestId('stream-subscribe').click()
    // The share's audio can arrive well before its video on a loaded machine: as long as the picture.
    await expect(stream(alice)).toHaveAttribute('data-main', 'remote-video', { timeout: 20_000 })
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

  await test.step('alice leaves: her panel goes, and bob and carol see him alone', async () => {
    await alice.getByTestId('voice-leave').click()
    await expect(alice.getByTestId('active-voice-panel')).toHaveCount(0)
    for (const page of [bob, carol]) {
      await expect(members(page)).toHaveCount(1)
      await expect(voiceMember(page, 'user-bob')).toHaveCount(1)
    }
    await shot(bob, 'voice-panel-dark')
  })
})
