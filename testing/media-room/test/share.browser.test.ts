import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import type { Page } from '@playwright/test'
import type { MediaRoom } from '../src/index.ts'
import { fileBrowser, openProbe, roomServer } from './lib/browser.ts'
import { call, events, join, joined, SILENCE, token, until } from './lib/fixture.ts'

const chromium = fileBrowser()

type Remote = { identity: string; tracks: { kind: string; source: string; subscribed: boolean; hasTrack: boolean }[] }[]

/** Waits until `viewer` shows frames of `identity`'s screen share and hears its sound. */
async function seesShare(viewer: Page, identity: string): Promise<void> {
  const frames = await until(async () => {
    const v = await call<{ frames: number }>(viewer, 'videoFrames', identity, 'screen_share', { width: 640, height: 360 })
    return v.frames > 5 ? v.frames : 0
  }, 15_000)
  assert.ok(frames, `${identity}'s share shows frames`)
  const sound = await until(async () => ((await call<number>(viewer, 'audioEnergy', identity, 'screen_share_audio')) > SILENCE ? 1 : 0))
  assert.equal(sound, 1, `${identity}'s share is heard`)
}

const shareTracks = async (viewer: Page, identity: string) =>
  ((await call<Remote>(viewer, 'remote')).find((p) => p.identity === identity)?.tracks ?? []).filter((t) => t.source.startsWith('screen_share'))

type Listing = {
  participants: {
    identity: string
    tracks: { sid: string; source: string; subscribers: number }[]
    subscriptions: { trackSid: string; paused: boolean; layer: string | null }[]
  }[]
}

// Three clients with the call options (adaptive stream, dynacast): alice publishes, bob holds
// shares until he asks as a voice channel does, carol receives nothing she does not ask for.
describe('screen shares and subscriptions on demand', () => {
  let server: { room: MediaRoom; ws: string }
  let alice: Page
  let bob: Page
  let carol: Page
  before(async () => {
    server = await roomServer()
    alice = await openProbe(chromium.browser(), chromium.pageUrl())
    bob = await openProbe(chromium.browser(), chromium.pageUrl())
    carol = await openProbe(chromium.browser(), chromium.pageUrl())
    joined(await join(alice, server.ws, await token('alice'), { audio: true }))
    joined(await join(bob, server.ws, await token('bob'), { audio: true, holdShares: true }))
    joined(await join(carol, server.ws, await token('carol'), { autoSubscribe: false }))
  })
  after(async () => {
    for (const p of [alice, bob, carol]) await p.context().close()
    await server.room.close()
  })

  const listing = async () => (await (await fetch(`${server.room.url}/__control/rooms/room-1`)).json()) as Listing
  const trackOf = async (identity: string, source: string) =>
    (await listing()).participants.find((p) => p.identity === identity)?.tracks.find((t) => t.source === source)
  const subscriptionOf = async (identity: string, trackSid: string) =>
    (await listing()).participants.find((p) => p.identity === identity)?.subscriptions.find((s) => s.trackSid === trackSid)

  const askForShare = async () => {
    assert.ok(await until(async () => (await shareTracks(bob, 'alice')).length === 2), 'both share tracks are offered')
    assert.deepEqual((await shareTracks(bob, 'alice')).map((t) => [t.source, t.subscribed]).sort(), [
      ['screen_share', false],
      ['screen_share_audio', false],
    ])
    for (const source of ['screen_share', 'screen_share_audio']) assert.equal(await call(bob, 'setSubscribed', 'alice', source, true), true)
  }

  test('a share subscribed late arrives with its sound, and the rest keeps flowing', async () => {
    assert.deepEqual(await call(alice, 'publishShare', true), { ok: true })
    await askForShare()
    await seesShare(bob, 'alice')
    assert.ok((await call<number>(bob, 'audioEnergy', 'alice')) > SILENCE, "alice's microphone is still heard")
  })

  test('a share stopped and started again is published again, every time', async () => {
    for (let round = 0; round < 2; round++) {
      const seen = (await events(bob)).length
      await call(alice, 'stopShare')
      assert.ok(await until(async () => (await events(bob)).slice(seen).includes('trackUnpublished:alice:screen_share')))
      assert.deepEqual(await call(alice, 'publishShare', true), { ok: true })
      await askForShare()
      await seesShare(bob, 'alice')
    }
    // Never a full rejoin on the way.
    assert.deepEqual((await events(alice)).filter((e) => /reconnect/i.test(e)), [])
  })

  test('a client that subscribes on request gets no track until it asks; an unsubscribe stops the forwarding', async () => {
    await until(async () => ((await call<Remote>(carol, 'remote')).find((p) => p.identity === 'alice')?.tracks.length ?? 0) === 3)
    const offered = (await call<Remote>(carol, 'remote')).find((p) => p.identity === 'alice')!.tracks
    assert.deepEqual(offered.map((t) => [t.source, t.subscribed, t.hasTrack]).sort(), [
      ['microphone', false, false],
      ['screen_share', false, false],
      ['screen_share_audio', false, false],
    ])
    assert.deepEqual((await listing()).participants.find((p) => p.identity === 'carol')?.subscriptions, [])
    for (const source of ['screen_share', 'screen_share_audio']) await call(carol, 'setSubscribed', 'alice', source, true)
    await seesShare(carol, 'alice')
    const mic = (await call<Remote>(carol, 'remote')).find((p) => p.identity === 'alice')!.tracks.find((t) => t.source === 'microphone')
    assert.equal(mic?.subscribed, false, 'what carol did not ask for still does not come')

    const screen = (await trackOf('alice', 'screen_share'))!
    assert.equal(screen.subscribers, 2)
    await call(carol, 'setSubscribed', 'alice', 'screen_share', false)
    assert.ok(await until(async () => (await events(carol)).includes('trackUnsubscribed:alice:video')))
    assert.ok(await until(async () => (await trackOf('alice', 'screen_share'))?.subscribers === 1), 'forwarded to bob only')
    await seesShare(bob, 'alice')
  })

  test('a track the subscriber disables is paused, and resumes when enabled', async () => {
    await call(carol, 'setSubscribed', 'alice', 'screen_share', true)
    await seesShare(carol, 'alice')
    const sid = (await trackOf('alice', 'screen_share'))!.sid
    await call(carol, 'setVideoSettings', 'alice', 'screen_share', { enabled: false })
    assert.ok(await until(async () => (await subscriptionOf('carol', sid))?.paused === true), 'paused at the server')
    assert.equal((await subscriptionOf('carol', sid))?.layer, null, 'nothing goes out to carol')
    assert.equal((await subscriptionOf('bob', sid))?.paused, false, "bob's stream goes on")
    await call(carol, 'setVideoSettings', 'alice', 'screen_share', { enabled: true })
    assert.ok(await until(async () => (await subscriptionOf('carol', sid))?.paused === false))
    await seesShare(carol, 'alice')
  })

  test('the quality a subscriber asks for picks the layer; the dynacast publisher sends just the layers needed', async () => {
    const layers = async () => Object.fromEntries((await call<{ rid: string; active: boolean }[]>(alice, 'cameraLayers')).map((l) => [l.rid, l.active]))
    await call(alice, 'setCamera', true)
    assert.ok(await until(async () => !!(await trackOf('alice', 'camera'))), 'the camera is published')
    const sid = (await trackOf('alice', 'camera'))!.sid
    // bob gets the camera without asking; he lets it go, so that carol alone decides.
    assert.ok(await until(async () => await call<boolean>(bob, 'setSubscribed', 'alice', 'camera', false)))
    assert.ok(await until(async () => (await trackOf('alice', 'camera'))?.subscribers === 0))
    assert.deepEqual(await until(async () => ((l) => (Object.values(l).every((a) => !a) ? l : null))(await layers())), { q: false, h: false, f: false }, 'nobody watches: nothing is sent')

    // carol shows it small: the small layer is all that is sent, and all she gets.
    await call(carol, 'setSubscribed', 'alice', 'camera', true)
    const small = await until(async () => {
      const v = await call<{ frames: number; height: number }>(carol, 'videoFrames', 'alice', 'camera', { width: 320, height: 180 })
      return v.frames > 5 ? v : null
    }, 15_000)
    assert.ok(small && small.height < 720, `a small picture arrives (${JSON.stringify(small)})`)
    assert.equal((await subscriptionOf('carol', sid))?.layer, 'q')
    assert.deepEqual(await until(async () => ((l) => (l.q && !l.h && !l.f ? l : null))(await layers())), { q: true, h: false, f: false })

    // Then large: the full layer, and only that one is sent.
    await call(carol, 'setVideoSettings', 'alice', 'camera', { quality: 'high' })
    const large = await until(async () => {
      const v = await call<{ frames: number; height: number }>(carol, 'videoFrames', 'alice', 'camera', { width: 1280, height: 720 })
      return v.frames > 5 && v.height === 720 ? v : null
    }, 20_000)
    assert.ok(large, 'the full picture arrives')
    assert.equal((await subscriptionOf('carol', sid))?.layer, 'f')
    assert.deepEqual(await until(async () => ((l) => (l.f && !l.q && !l.h ? l : null))(await layers())), { q: false, h: false, f: true })
    await call(alice, 'setCamera', false)
  })
})
