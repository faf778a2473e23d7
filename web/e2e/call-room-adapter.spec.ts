import { expect, test, type Page } from '@playwright/test'
import { CHROMIUM, mediaArgs } from './chromium.mjs'
import { startMediaRoom, type MediaRoom } from '../../testing/media-room/src/index.ts'
import { token } from '../../testing/media-room/test/lib/fixture.ts'

// The call room adapter against the media room server: what livekit-client reports reaches the
// store's handlers with the identity, kind and source it routes on.
test.use({
  launchOptions: {
    executablePath: CHROMIUM,
    args: mediaArgs(),
  },
})

let server: MediaRoom
test.beforeAll(async () => {
  server = await startMediaRoom({ port: 0, log: false })
})
test.afterAll(async () => server?.close())

type Kit = {
  events: string[]
  join(url: string, token: string): Promise<string[]>
  setMicrophone(on: boolean): Promise<{ track: boolean; sameAsPublication: boolean; live: boolean }>
  camera(on: boolean): Promise<boolean>
  leave(): Promise<void>
}

async function open(page: Page, identity: string) {
  await page.goto('/e2e/kit/callroom.html')
  await page.waitForFunction(() => 'callRoomKit' in window)
  const url = server.url.replace(/^http/, 'ws')
  const jwt = await token(identity, { room: 'call-1' })
  return page.evaluate(
    ([u, t]) => (window as unknown as { callRoomKit: Kit }).callRoomKit.join(u, t),
    [url, jwt],
  )
}

const events = (page: Page) =>
  page.evaluate(() => (window as unknown as { callRoomKit: Kit }).callRoomKit.events)

test('events, microphone and camera of the adapter over a real room', async ({ browser }) => {
  const alice = await (await browser.newContext({ permissions: ['microphone', 'camera'] })).newPage()
  const bob = await (await browser.newContext({ permissions: ['microphone', 'camera'] })).newPage()
  expect(await open(alice, 'alice')).toEqual([])
  expect(await open(bob, 'bob')).toEqual(['alice'])
  await expect.poll(() => events(alice)).toContain('joined bob')

  const on = await alice.evaluate(() =>
    (window as unknown as { callRoomKit: Kit }).callRoomKit.setMicrophone(true),
  )
  expect(on).toEqual({ track: true, sameAsPublication: true, live: true })
  expect(
    await alice.evaluate(() => (window as unknown as { callRoomKit: Kit }).callRoomKit.camera(true)),
  ).toBe(true)
  await expect
    .poll(() => events(bob))
    .toEqual(
      expect.arrayContaining([
        'connected',
        'subscribed alice audio microphone',
        'subscribed alice video camera',
      ]),
    )

  const off = await alice.evaluate(() =>
    (window as unknown as { callRoomKit: Kit }).callRoomKit.setMicrophone(false),
  )
  expect(off.live).toBe(false)

  await alice.evaluate(() => (window as unknown as { callRoomKit: Kit }).callRoomKit.leave())
  await expect
    .poll(() => events(bob))
    .toEqual(expect.arrayContaining(['unsubscribed alice audio microphone', 'left alice']))
  // leaving on purpose is still reported; the store drops it because it removed its listeners first
  expect(await events(alice)).toContain('disconnected')
})
