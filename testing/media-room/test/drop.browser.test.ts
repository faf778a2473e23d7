import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { chromium as playwright, type Browser, type BrowserServer, type Page } from '@playwright/test'
import type { MediaRoom } from '../src/index.ts'
import { browserOptions, fileBrowser, openProbe, roomServer } from './lib/browser.ts'
import { call, events, join, joined, SILENCE, token, until } from './lib/fixture.ts'
import { RawSocket } from './lib/raw-socket.ts'

const chromium = fileBrowser()

describe('a dropped connection (the subscriber connection primary)', () => {
  let server: { room: MediaRoom; ws: string }
  let alice: Page
  let bob: Page
  before(async () => {
    server = await roomServer({ subscriberPrimary: true })
    alice = await openProbe(chromium.browser(), chromium.pageUrl())
    bob = await openProbe(chromium.browser(), chromium.pageUrl())
    // Microphones only: a room without cameras must carry sound just the same.
    joined(await join(alice, server.ws, await token('alice'), { audio: true }))
    joined(await join(bob, server.ws, await token('bob'), { audio: true }))
  })
  after(async () => {
    await alice.context().close()
    await bob.context().close()
    await server.room.close()
  })

  const hears = (viewer: Page, other: string) =>
    until(async () => ((await call<number>(viewer, 'audioEnergy', other)) > SILENCE ? 'sound' : ''))

  test('sound flows both ways before anything is dropped', async () => {
    assert.equal(await hears(bob, 'alice'), 'sound')
    assert.equal(await hears(alice, 'bob'), 'sound')
  })

  test('signalling cut alone: the client resumes and the others notice nothing', async () => {
    const before = (await events(bob)).length
    const r = await fetch(`${server.room.url}/__control/rooms/room-1/participants/alice/drop?signal_only=1`, { method: 'POST' })
    assert.equal(r.status, 200)
    assert.ok(await until(async () => (await events(alice)).includes('reconnected')), 'alice resumes')
    assert.deepEqual((await events(alice)).filter((e) => /reconnect/i.test(e)), ['signalReconnecting', 'reconnected'])
    // Speaker updates go on; nobody leaves, comes or loses a track.
    assert.deepEqual((await events(bob)).slice(before).filter((e) => !e.startsWith('speakers:')), [])
    assert.equal(await hears(bob, 'alice'), 'sound')
  })

  test('whole participant dropped: the client rejoins and publishes again, the others see it leave and come back', async () => {
    const seenA = (await events(alice)).length
    const seenB = (await events(bob)).length
    const r = await fetch(`${server.room.url}/__control/rooms/room-1/participants/alice/drop`, { method: 'POST' })
    assert.equal(r.status, 200)
    assert.ok(await until(async () => (await events(alice)).slice(seenA).includes('reconnected')))
    const a = (await events(alice)).slice(seenA)
    // Resuming is refused (nothing left to resume), so the library starts over with a full reconnect.
    assert.deepEqual(a.filter((e) => /reconnect/i.test(e)), ['signalReconnecting', 'reconnecting', 'reconnected'])
    assert.equal(await call(alice, 'state'), 'connected')
    assert.ok(
      await until(async () => {
        const b = (await events(bob)).slice(seenB)
        return b.includes('participantDisconnected:alice') && b.includes('participantConnected:alice')
      }),
    )
    assert.equal(await hears(bob, 'alice'), 'sound')
    assert.equal(await hears(alice, 'bob'), 'sound')
  })

  test('a resume refused: the client joins afresh and publishes again', async () => {
    server.room.setFaults({ refuseResume: true })
    try {
      const seenA = (await events(alice)).length
      const seenB = (await events(bob)).length
      const r = await fetch(`${server.room.url}/__control/rooms/room-1/participants/alice/drop?signal_only=1`, { method: 'POST' })
      assert.equal(r.status, 200)
      assert.ok(await until(async () => (await events(alice)).slice(seenA).includes('reconnected')))
      assert.deepEqual((await events(alice)).slice(seenA).filter((e) => /reconnect/i.test(e)), ['signalReconnecting', 'reconnecting', 'reconnected'])
      assert.ok(
        await until(async () => {
          const b = (await events(bob)).slice(seenB)
          return b.includes('participantDisconnected:alice') && b.includes('participantConnected:alice')
        }),
      )
      assert.equal(await hears(bob, 'alice'), 'sound')
    } finally {
      server.room.clearFaults()
    }
  })

  test('a token that expired meanwhile: the client rejoins with the one the server refreshed', async () => {
    await call(alice, 'leave')
    joined(await join(alice, server.ws, await token('alice', { ttl: 3 }), { audio: true }))
    await new Promise((r) => setTimeout(r, 4000))
    const seen = (await events(alice)).length
    const r = await fetch(`${server.room.url}/__control/rooms/room-1/participants/alice/drop`, { method: 'POST' })
    assert.equal(r.status, 200)
    assert.ok(await until(async () => (await events(alice)).slice(seen).includes('reconnected')), 'alice is back')
    assert.equal(await call(alice, 'state'), 'connected')
    assert.equal(await hears(bob, 'alice'), 'sound')
  })

  // Each frame would make the socket fail; unheard, that failure ended the whole server.
  const badFrames: { name: string; send(s: RawSocket): void; code: number }[] = [
    { name: 'a frame over the size limit', send: (s) => s.frame(0x82, Buffer.alloc(0), { claimedLength: 5 * 1024 * 1024 }), code: 1009 },
    { name: 'a reserved bit set', send: (s) => s.frame(0x82 | 0x20, Buffer.from([1])), code: 1002 },
    { name: 'an unmasked frame', send: (s) => s.frame(0x82, Buffer.from([1]), { mask: false }), code: 1002 },
    { name: 'text that is not UTF-8', send: (s) => s.frame(0x81, Buffer.from([0xff, 0xfe, 0xfd])), code: 1007 },
    { name: 'an unknown opcode', send: (s) => s.frame(0x83, Buffer.alloc(0)), code: 1002 },
    { name: 'an over-long ping', send: (s) => s.frame(0x89, Buffer.alloc(200)), code: 1002 },
    { name: 'an invalid close code', send: (s) => s.frame(0x88, Buffer.from([0x03, 0xe7])), code: 1002 },
  ]
  test('frames no client would send close their own socket only; the pair keeps talking', async () => {
    for (const [i, bad] of badFrames.entries()) {
      const s = await RawSocket.open(server.room.port, `/rtc?access_token=${await token(`mallory-${i}`, { room: 'intruders' })}&protocol=16`)
      bad.send(s)
      assert.equal(await s.closed, bad.code, bad.name)
      s.destroy()
    }
    assert.equal(await hears(bob, 'alice'), 'sound')
    assert.equal(await hears(alice, 'bob'), 'sound')
    const listing = (await (await fetch(`${server.room.url}/__control/rooms/room-1`)).json()) as { participants: unknown[] }
    assert.equal(listing.participants.length, 2)
  })

  test('an unknown participant cannot be dropped', async () => {
    const r = await fetch(`${server.room.url}/__control/rooms/room-1/participants/nobody/drop`, { method: 'POST' })
    assert.equal(r.status, 404)
  })
})

describe('a frozen client', () => {
  let server: { room: MediaRoom; ws: string }
  let frozen: BrowserServer
  let frozenBrowser: Browser
  let alice: Page
  before(async () => {
    // The departure timeout is long: only the enforced ping timeout can remove the frozen client in time.
    server = await roomServer({ pingIntervalS: 1, pingTimeoutS: 3, departureTimeoutMs: 120_000 })
    frozen = await playwright.launchServer(browserOptions())
    frozenBrowser = await playwright.connect(frozen.wsEndpoint())
    alice = await openProbe(chromium.browser(), chromium.pageUrl())
  })
  after(async () => {
    process.kill(-frozen.process().pid!, 'SIGCONT')
    await alice.context().close()
    await frozenBrowser.close().catch(() => {})
    await frozen.close()
    await server.room.close()
  })

  test('a stopped process is removed after the ping timeout it was given', async () => {
    const ice = await openProbe(frozenBrowser, chromium.pageUrl())
    joined(await join(ice, server.ws, await token('ice'), { audio: true }))
    joined(await join(alice, server.ws, await token('alice'), { audio: true }))
    assert.ok(await until(async () => (await call<number>(alice, 'audioEnergy', 'ice')) > SILENCE), 'the other client is heard')
    // Every process of that browser stops, its sockets stay open.
    process.kill(-frozen.process().pid!, 'SIGSTOP')
    const gone = await until(async () => !server.room.rooms.get('room-1')?.participants.has('ice'), 8000)
    assert.ok(gone, 'the frozen client is removed')
    assert.ok(await until(async () => (await events(alice)).includes('participantDisconnected:ice')))
  })
})
