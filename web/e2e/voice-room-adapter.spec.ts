import { expect, test, type Page } from '@playwright/test'
import { CHROMIUM, mediaArgs } from './chromium.mjs'
import { startMediaRoom, type MediaRoom } from '../../testing/media-room/src/index.ts'
import { token } from '../../testing/media-room/test/lib/fixture.ts'

// The voice room adapter against the media room server: participants with their microphone state,
// the publication events a share is offered by, and a share received only once it is asked for.
test.use({ launchOptions: { executablePath: CHROMIUM, args: mediaArgs() } })

let server: MediaRoom
test.beforeAll(async () => {
  server = await startMediaRoom({ port: 0, log: false })
})
test.afterAll(async () => server?.close())

type Kit = {
  events: string[]
  join(url: string, token: string): Promise<string[]>
  setMicrophone(on: boolean): Promise<boolean>
  participants(): Array<{ identity: string; mic: boolean }>
  local(): { identity: string; microphoneEnabled: boolean }
  share(): Promise<string>
  subscribe(key: string, on: boolean): void
  pictureWidth(key: string): number
  rtt(): number
  canPlay(): boolean
  leave(): Promise<void>
}
const kit = <T>(page: Page, run: (k: Kit, arg: string) => T | Promise<T>, arg = '') =>
  page.evaluate(
    ([body, a]) => {
      const k = (window as unknown as { voiceRoomKit: Kit }).voiceRoomKit
      return new Function('k', 'a', `return (${body})(k, a)`)(k, a)
    },
    [run.toString(), arg] as const,
  ) as Promise<T>

async function open(page: Page, identity: string) {
  await page.goto('/e2e/kit/voiceroom.html')
  await page.waitForFunction(() => 'voiceRoomKit' in window)
  const url = server.url.replace(/^http/, 'ws')
  const jwt = await token(identity, { room: 'voice-1' })
  return page.evaluate(
    ([u, t]) => (window as unknown as { voiceRoomKit: Kit }).voiceRoomKit.join(u, t),
    [url, jwt],
  )
}

test('microphone, participants and an on-demand share over a real room', async ({ browser }) => {
  // two pages, a share and the first RTT report (the library reports it every few seconds)
  test.setTimeout(90_000)
  const context = () => browser.newContext({ permissions: ['microphone', 'camera'] })
  const alice = await (await context()).newPage()
  const bob = await (await context()).newPage()
  expect(await open(alice, 'alice')).toEqual([])
  expect(await open(bob, 'bob')).toEqual(['alice'])
  const events = (page: Page) => kit(page, (k) => k.events)

  expect(await kit(alice, (k) => k.setMicrophone(true))).toBe(true)
  await expect.poll(() => events(bob)).toContain('subscribed alice audio microphone')
  await expect.poll(() => kit(bob, (k) => k.participants())).toEqual([{ identity: 'alice', mic: true }])
  expect(await kit(alice, (k) => k.local())).toMatchObject({ identity: 'alice', microphoneEnabled: true })

  await kit(alice, (k) => k.share())
  await expect.poll(() => events(bob)).toContain('published alice video screen_share')
  // Sent back at once; the room may still deliver the track it subscribed at first, and then takes it
  // back (the store ignores such a track and sends it back again).
  const shareEvents = async () => (await events(bob)).filter((e) => e.endsWith('alice video screen_share'))
  await expect.poll(shareEvents).toEqual(expect.arrayContaining(['published alice video screen_share']))
  await bob.waitForTimeout(1500)
  const before = await shareEvents()
  expect(before.at(-1)).not.toBe('subscribed alice video screen_share')
  await kit(bob, (k, key) => k.subscribe(key, true), 'alice screen_share')
  await expect
    .poll(async () => (await shareEvents()).slice(before.length))
    .toEqual(['subscribed alice video screen_share'])

  // the share subscribed late shows pictures, and the viewer's connection carries on
  await expect
    .poll(() => kit(bob, (k, key) => k.pictureWidth(key), 'alice screen_share'), { timeout: 15_000 })
    .toBeGreaterThan(0)
  expect(await events(bob)).not.toContain('disconnected')

  await expect.poll(() => kit(bob, (k) => k.rtt()), { timeout: 15_000 }).toBeGreaterThan(0)
  expect(await kit(bob, (k) => k.canPlay())).toBe(true)

  await kit(alice, (k) => k.leave())
  await expect
    .poll(() => events(bob))
    .toEqual(expect.arrayContaining(['unpublished alice video screen_share', 'left alice']))
})
