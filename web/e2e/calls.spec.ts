// Calls between seeded users in separate browser contexts, through the development service's
// signalling and the media room: what rings, what each side hears and sees, and how a call ends.
import { expect, test as base, type Page } from '@playwright/test'
import { attachConsoles, frames, MEDIA_ARGS, openUser, showsVideo, type Session, type User } from './calls'
import { control } from './service'
import { shotThemes } from './shots'

const test = base.extend<{ open: (login: string, at?: string) => Promise<User> }>({
  open: async ({ browser, request }, use, info) => {
    const opened: User[] = []
    await use(async (login, at = '/chat/1') => {
      const session = (await control(request, 'login', { login })) as Session
      const user = await openUser(browser, session, login, at)
      opened.push(user)
      return user
    })
    await attachConsoles(opened, info)
    for (const u of opened) await u.close()
  },
})

test.use({ launchOptions: { executablePath: '/usr/bin/chromium', args: MEDIA_ARGS } })
// Two or three pages with real media on two cores: give each call its time.
test.describe.configure({ timeout: 120_000 })

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})
// A reset keeps the service's settings: the shortened ring time-out must not outlive its test.
test.afterEach(async ({ request }) => {
  await control(request, 'config', { ring_timeout_ms: 45_000 })
})

/** Pictures for a person to look at (not compared), in the light and the dark theme. */
async function picture(page: Page, name: string): Promise<void> {
  for (const colorScheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme })
    await expect
      .poll(() => page.evaluate(() => document.documentElement.classList.contains('dark')))
      .toBe(colorScheme === 'dark')
    await page.waitForTimeout(150)
    await page.screenshot({ path: test.info().outputPath(`${name}-${colorScheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

/**
 * Both pages are on each other's chat and each shows the other online: both sockets are
 * connected, so a call event reaches them.
 */
async function ready(a: User, b: User): Promise<void> {
  for (const u of [a, b]) {
    await expect(u.page.getByTestId('chat-header-status'), `${u.login} sees the other online`).toHaveText(
      'онлайн',
    )
  }
}

async function idle(user: User): Promise<void> {
  await expect(user.page.getByTestId('call-screen'), `${user.login}'s call screen closes`).toBeHidden()
  await expect(user.page.getByTestId('incoming-call-card')).toBeHidden()
  await expect(user.page.locator('audio[data-livekit-audio]')).toHaveCount(0)
}

/** `caller` calls `callee` from the chat page; the callee's in-app card rings and is accepted. */
async function call(caller: User, callee: User, kind: 'audio' | 'video'): Promise<void> {
  await caller.page.getByTestId(kind === 'audio' ? 'chat-call-audio' : 'chat-call-video').click()
  await expect(caller.page.getByTestId('call-screen')).toBeVisible()
  await expect(caller.page.getByTestId('call-status')).toHaveText('Звоним...')
  const card = callee.page.getByTestId('incoming-call-card')
  await expect(card).toBeVisible()
  await expect(card).toContainText('Алиса Иванова')
  await callee.page.getByTestId('incoming-call-accept').click()
  await expect(card).toBeHidden()
  for (const u of [caller, callee]) {
    await expect(u.page.getByTestId('call-screen')).toBeVisible()
    await expect(u.page.getByTestId('call-duration'), `${u.login}'s call runs`).toHaveText(/^\d\d:\d\d$/)
  }
}

test('audio call: rings, both hear each other, mute silences, a third joins, hang-up ends it', async ({
  open,
  request,
}) => {
  // carol becomes alice's friend, so the add-participant list offers her
  await control(request, 'contacts/edge', { from: 'alice', to: 'carol' })
  const alice = await open('alice')
  const bob = await open('bob')
  const carol = await open('carol', '/chat/3')
  await ready(alice, bob)
  await expect(carol.page.getByTestId('chat-header-status')).toHaveText('онлайн')

  await alice.page.getByTestId('chat-call-audio').click()
  await expect(bob.page.getByTestId('incoming-call-card')).toContainText('Алиса Иванова')
  await expect(bob.page.getByTestId('incoming-call-card')).toContainText('Входящий звонок')
  await picture(bob.page, 'incoming-card')
  await picture(alice.page, 'call-1to1-calling')
  await bob.page.getByTestId('incoming-call-accept').click()
  for (const u of [alice, bob]) {
    await expect(u.page.getByTestId('call-duration'), `${u.login}'s call runs`).toHaveText(/^\d\d:\d\d$/)
  }
  await bob.hears(alice)
  await alice.hears(bob)
  await picture(alice.page, 'call-1to1-audio')

  // a mute silences alice at bob's, and only her; unmuting brings her back
  await alice.page.getByTestId('call-mute').click()
  await expect(alice.page.getByTestId('call-mute')).toHaveAttribute('title', 'Включить микрофон')
  await bob.hearsNothingFrom(alice)
  await alice.hears(bob, 'bob, not muted, is still heard')
  await alice.page.getByTestId('call-mute').click()
  await bob.hears(alice, "alice's voice back after unmuting")

  // deafening keeps the track but plays it at volume 0
  await bob.page.getByTestId('call-deafen').click()
  await expect(bob.page.getByTestId('call-deafen')).toHaveAttribute('title', 'Включить звук звонка')
  await expect.poll(() => bob.voiceOf(alice).evaluate((a: HTMLAudioElement) => a.volume)).toBe(0)
  await bob.page.getByTestId('call-deafen').click()
  await expect.poll(() => bob.voiceOf(alice).evaluate((a: HTMLAudioElement) => a.volume)).toBeGreaterThan(0)

  // the add-participant list has alice's friends outside the call: carol, not bob
  await alice.page.getByTestId('call-add-participant').click()
  const modal = alice.page.getByTestId('add-participant-modal')
  await expect(modal.getByTestId('add-participant-row')).toHaveCount(1)
  await modal.locator('[data-testid="add-participant-row"][data-user-id="user-carol"]').click()
  await expect(modal).toBeHidden()
  await expect(carol.page.getByTestId('incoming-call-card')).toContainText(
    '\u2068Алиса Иванова\u2069 хочет добавить вас в групповой звонок',
  )
  await carol.page.getByTestId('incoming-call-accept').click()
  await expect(carol.page.getByTestId('call-screen')).toBeVisible()
  // a group of three: a tile for each of the others (no own tile without a camera)
  await expect(alice.page.getByTestId('call-tile')).toHaveCount(2)
  await expect(alice.page.locator('[data-testid="call-tile"][data-user-id="user-carol"]')).toContainText(
    'В звонке',
  )
  await carol.hears(alice)
  await carol.hears(bob)
  await alice.hears(carol)
  await picture(alice.page, 'call-group')

  // alice leaves: bob and carol go on; bob hangs up, which ends the call for carol too
  await alice.page.getByTestId('call-hang-up').click()
  await idle(alice)
  await expect(bob.page.getByTestId('call-screen')).toBeVisible()
  await bob.hears(carol, 'bob and carol still talk after alice left')
  await bob.page.getByTestId('call-hang-up').click()
  await idle(bob)
  await idle(carol)
})

test('video call: camera frames arrive both ways and a browser screen share reaches the other side', async ({
  open,
}) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await ready(alice, bob)
  await call(alice, bob, 'video')
  await showsVideo(bob.page.getByTestId('call-remote-video'), "alice's camera at bob's")
  await showsVideo(alice.page.getByTestId('call-remote-video'), "bob's camera at alice's")
  await bob.hears(alice)
  await picture(bob.page, 'call-1to1-video')

  // the camera goes off: bob's picture of alice stops
  await alice.page.getByTestId('call-camera').click()
  await expect(alice.page.getByTestId('call-camera')).toHaveAttribute('title', 'Включить камеру')
  await expect
    .poll(async () => {
      const video = bob.page.getByTestId('call-remote-video')
      return (await video.count()) === 0 ? 0 : (await frames(video, 1000)).frames
    })
    .toBeLessThan(2)
  await alice.page.getByTestId('call-camera').click()
  await showsVideo(bob.page.getByTestId('call-remote-video'), "alice's camera back at bob's")

  // outside the desktop shell the share button takes the browser's screen capture
  await alice.page.getByTestId('call-screen-share').click()
  await expect(alice.page.getByTestId('call-screen-share')).toHaveAttribute(
    'title',
    'Остановить демонстрацию',
  )
  await showsVideo(bob.page.getByTestId('call-remote-share'), "alice's screen at bob's", {
    moreThan: 2,
    windowMs: 3000,
  })
  // the sharer never sees her own share as a remote one
  await expect(alice.page.getByTestId('call-remote-share')).toHaveCount(0)
  await picture(bob.page, 'call-1to1-share')
  await alice.page.getByTestId('call-screen-share').click()
  await expect(bob.page.getByTestId('call-remote-share')).toHaveCount(0)

  await bob.page.getByTestId('call-hang-up').click()
  await idle(bob)
  await idle(alice)
})

test('a rejected call and an unanswered one end on both sides', async ({ open, request }) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await ready(alice, bob)

  await alice.page.getByTestId('chat-call-audio').click()
  await expect(bob.page.getByTestId('incoming-call-card')).toBeVisible()
  await bob.page.getByTestId('incoming-call-reject').click()
  await idle(bob)
  await idle(alice)

  await control(request, 'config', { ring_timeout_ms: 1500 })
  await alice.page.getByTestId('chat-call-video').click()
  await expect(bob.page.getByTestId('incoming-call-card')).toBeVisible()
  await expect(alice.page.getByTestId('call-status')).toHaveText('Звоним...')
  await idle(bob)
  await idle(alice)

  // both are free again: the next call rings
  await call(alice, bob, 'audio')
  await alice.page.getByTestId('call-hang-up').click()
  await idle(alice)
  await idle(bob)
})

test('a conversation picked in the sidebar during a call minimises the call screen; the chat leads back to it', async ({
  open,
}) => {
  const alice = await open('alice')
  const bob = await open('bob')
  await ready(alice, bob)
  await call(alice, bob, 'audio')

  // alice opens her chat with carol: the call goes on minimised, the chat is not hidden under it
  await alice.page.locator('[data-testid="conversation-row"][data-id="3"]').click()
  await expect(alice.page).toHaveURL(/\/chat\/3$/)
  await expect(alice.page.getByTestId('call-screen')).toBeHidden()
  const back = alice.page.getByTestId('chat-call-return')
  await expect(back).toHaveAttribute('title', 'Вернуться к звонку')
  await expect(alice.page.getByTestId('chat-call-audio')).toHaveCount(0)
  await shotThemes(alice.page, 'call-minimised-chat')
  await bob.hears(alice, 'the call runs on while minimised')

  await back.click()
  await expect(alice.page.getByTestId('call-screen')).toBeVisible()
  await expect(alice.page.getByTestId('call-duration')).toHaveText(/^\d\d:\d\d$/)
  await shotThemes(alice.page, 'call-screen-back')
  await alice.page.getByTestId('call-hang-up').click()
  await idle(alice)
  await idle(bob)
})
