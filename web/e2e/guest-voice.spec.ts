import { expect, test } from '@playwright/test'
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

test('a guest of a voice channel link joins it by itself, talks with alice, and leaves the room at expiry', async ({
  browser,
  request,
}) => {
  test.setTimeout(150_000)
  await control(request, 'reset')
  const { page: alice, session } = await signedInPage(browser, request, 'alice')
  const a = new User('alice', 'user-alice', alice)
  users.push(a)
  await joinVoiceByClick(alice)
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
  const page = await context.newPage()
  let guest = a
  await test.step('the guest enters with a nickname and is in the voice channel without a click', async () => {
    await page.goto(`/invite/${invite.code}`)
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
  await context.close()
})
