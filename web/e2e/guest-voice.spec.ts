import { expect, test, type APIRequestContext, type Browser } from '@playwright/test'
import { attachConsoles, MEDIA_ARGS, roomIdentities, User } from './calls'
import { CHROMIUM } from './chromium.mjs'
import {
  api,
  expectVoicePanel,
  joinVoiceByClick,
  signedInPage,
  voiceMember,
  voiceMembers,
} from './communities'
import { control } from './service'
import { shot, shotThemes } from './shots'

// Seeded: community 1 "KAVRO Community" (public, alice's) with the voice channel 3 "Общий".
// Every page's fake microphone speaks.
test.use({ launchOptions: { executablePath: CHROMIUM, args: MEDIA_ARGS } })

const users: User[] = []
test.afterEach(async ({ request: _ }, info) => attachConsoles(users.splice(0), info))

/** alice in the voice channel "Общий" with a guest link to it (ten minutes a guest), and a fresh page for the guest. */
async function aliceWithVoiceLink(browser: Browser, request: APIRequestContext, theme?: 'light' | 'system') {
  await control(request, 'reset')
  const { page, session } = await signedInPage(browser, request, 'alice', theme)
  const alice = new User('alice', 'user-alice', page)
  users.push(alice)
  await joinVoiceByClick(page)
  const invite = await api<{ code: string }>(
    request,
    session,
    'POST',
    '/v1/communities/1/channels/3/guest-invites',
    {
      expires_in_minutes: 60,
      max_guests: 5,
      session_max_seconds: 600,
    },
  )
  const context = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1200, height: 750 } })
  return { alice, code: invite.code, page: await context.newPage() }
}

test('a guest of a voice channel link joins it by itself, talks with alice, and leaves the room at expiry', async ({
  browser,
  request,
}) => {
  test.setTimeout(150_000)
  const { alice: a, code, page } = await aliceWithVoiceLink(browser, request)
  const alice = a.page
  let guest = a
  await test.step('the guest enters with a nickname and is in the voice channel without a click', async () => {
    await page.goto(`/invite/${code}`)
    await expect(page.getByTestId('guest-invite-page')).toContainText('Приглашение в канал «Общий»')
    await shotThemes(page, 'guest-invite-voice')
    await page.locator('#guest-nickname').fill('Гостья')
    await page.locator('#guest-nickname').press('Enter')
    await expect(page).toHaveURL(/\/guest\/1\/channel\/3$/)
    await expectVoicePanel(page)
    const id = (await page.evaluate(() => localStorage.getItem('auth_user_id'))) ?? ''
    expect(id).toMatch(/^guest_/)
    guest = new User('guest', id, page)
    users.push(guest)
    await expect.poll(() => roomIdentities('3'), { timeout: 20_000 }).toEqual([id, 'user-alice'].sort())
  })

  await test.step('both are listed under the channel, the guest by its nickname, and each hears the other', async () => {
    for (const p of [alice, page]) {
      await expect(voiceMembers(p)).toHaveCount(2)
      await expect(voiceMember(p, guest.id).getByTestId('voice-participant-name')).toHaveText('Гостья')
      await expect(voiceMember(p, 'user-alice').getByTestId('voice-participant-name')).toHaveText(
        'Алиса Иванова',
      )
    }
    // the guest's frame opens the member list of a voice channel, and offers no links to hand out
    await expect(page.getByTestId('community-members-panel')).toBeVisible()
    await expect(page.getByTestId('channel-guest-link')).toHaveCount(0)
    await expect(alice.getByTestId('channel-guest-link')).toHaveCount(1)
    await a.hears(guest)
    await guest.hears(a)
    await shotThemes(page, 'guest-voice-layout')
    await shot(alice, 'voice-members-guest-light')
  })

  await test.step('at the end of the session the guest leaves the room and alice sees it gone', async () => {
    await control(request, 'clock/advance', { seconds: 601 })
    await expect(page).toHaveURL(/\/invite\/[^?]+\?expired=1$/, { timeout: 20_000 })
    await expect(page.getByTestId('active-voice-panel')).toHaveCount(0)
    await expect.poll(() => roomIdentities('3'), { timeout: 20_000 }).toEqual(['user-alice'])
    await expect(voiceMembers(alice)).toHaveCount(1)
    await expect(voiceMember(alice, 'user-alice')).toHaveCount(1)
    await expect(alice.locator(`audio[data-livekit-audio][data-user-id="${guest.id}"]`)).toHaveCount(0)
  })
  await page.context().close()
})

test('a guest who takes a member’s name is marked "Гость" in the thread and the voice rows; the member list holds members only', async ({
  browser,
  request,
}) => {
  test.setTimeout(120_000)
  // alice follows the system theme, so her views are taken in both
  const { alice: a, code, page } = await aliceWithVoiceLink(browser, request, 'system')
  const alice = a.page
  await page.goto(`/invite/${code}`)
  await page.locator('#guest-nickname').fill('Борис Петров')
  await page.locator('#guest-nickname').press('Enter')
  await expectVoicePanel(page)
  const guestId = (await page.evaluate(() => localStorage.getItem('auth_user_id'))) ?? ''
  users.push(new User('guest', guestId, page))
  await page.getByTestId('composer-input').fill('Привет, это Борис')
  await page.getByTestId('composer-input').press('Enter')

  await test.step('alice sees the guest’s row and message marked, her own not', async () => {
    const row = voiceMember(alice, guestId)
    await expect(row.getByTestId('voice-participant-name')).toHaveText('Борис Петров')
    await expect(row.getByTestId('guest-mark')).toHaveText('Гость')
    await expect(voiceMember(alice, 'user-alice').getByTestId('guest-mark')).toHaveCount(0)
    const header = alice.getByTestId('message-header').filter({ hasText: 'Борис Петров' })
    await expect(header).toHaveCount(1)
    await expect(header.getByTestId('guest-mark')).toHaveText('Гость')
    await shotThemes(alice, 'guest-marked-voice-channel')
  })

  await test.step('the guest’s card says so too', async () => {
    await voiceMember(alice, guestId).click()
    const card = alice.getByTestId('voice-member-card')
    await expect(card.getByTestId('voice-member-name')).toHaveText('Борис Петров')
    await expect(card.getByTestId('guest-mark')).toHaveText('Гость')
    await shotThemes(alice, 'guest-marked-member-card')
    await alice.keyboard.press('Escape')
  })

  await test.step('the community’s member list lists the real bob and not the guest', async () => {
    const panel = alice.getByTestId('community-members-panel')
    await expect(panel.locator('[data-testid="community-member"][data-user-id="user-bob"]')).toHaveCount(1)
    await expect(panel.locator(`[data-testid="community-member"][data-user-id="${guestId}"]`)).toHaveCount(0)
    await expect(panel.getByTestId('guest-mark')).toHaveCount(0)
  })

  await test.step('the guest sees itself marked in its own frame', async () => {
    await expect(voiceMember(page, guestId).getByTestId('guest-mark')).toHaveText('Гость')
    await expect(voiceMember(page, 'user-alice').getByTestId('guest-mark')).toHaveCount(0)
    await shotThemes(page, 'guest-marked-own-row')
  })
  await page.context().close()
})
