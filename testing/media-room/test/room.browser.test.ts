import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TrackSource } from 'livekit-server-sdk'
import type { Page } from '@playwright/test'
import type { MediaRoom } from '../src/index.ts'
import { fileBrowser, openProbe, roomServer } from './lib/browser.ts'
import { call, events, join, SILENCE, token, until } from './lib/fixture.ts'

const chromium = fileBrowser()

describe('two participants', () => {
  let server: { room: MediaRoom; ws: string }
  let alice: Page
  let bob: Page
  before(async () => {
    server = await roomServer()
    alice = await openProbe(chromium.browser(), chromium.pageUrl())
    bob = await openProbe(chromium.browser(), chromium.pageUrl())
  })
  after(async () => {
    await alice.context().close()
    await bob.context().close()
    await server.room.close()
  })

  test('each hears and sees the other', async () => {
    const a = await join(alice, server.ws, await token('alice'), { audio: true, video: true })
    assert.equal(a.ok, true, JSON.stringify(a))
    const b = await join(bob, server.ws, await token('bob'), { audio: true, video: true })
    assert.equal(b.ok, true, JSON.stringify(b))
    assert.deepEqual(b.ok && b.others, ['alice'])

    for (const [viewer, other] of [
      [alice, 'bob'],
      [bob, 'alice'],
    ] as const) {
      const subscribed = await until(async () => {
        const remote = await call<{ identity: string; tracks: { kind: string; subscribed: boolean }[] }[]>(viewer, 'remote')
        const p = remote.find((x) => x.identity === other)
        return p && p.tracks.filter((t) => t.subscribed).length === 2
      })
      assert.ok(subscribed, `${other}'s audio and camera reach the other page`)
      const energy = await until(async () => {
        const e = await call<number>(viewer, 'audioEnergy', other)
        return e > SILENCE ? e : 0
      })
      assert.ok(energy > SILENCE, `${other}'s microphone is heard (rms ${energy})`)
      // The first keyframe may take a moment on a busy machine.
      let video = { frames: 0, width: 0, height: 0 }
      await until(async () => {
        video = await call<typeof video>(viewer, 'videoFrames', other)
        return video.frames > 5
      }, 15_000)
      assert.ok(video.frames > 5, `${other}'s camera shows frames (${video.frames})`)
      // Of the simulcast layers the best one goes out.
      assert.equal(video.height, 720)
    }

    const listing = (await (await fetch(`${server.room.url}/__control/rooms/room-1`)).json()) as {
      participants: { identity: string; tracks: { kind: string; subscribers: number }[] }[]
    }
    assert.deepEqual(listing.participants.map((p) => p.identity).sort(), ['alice', 'bob'])
    // The client set its connections up with the ICE servers of the join answer: the room's own STUN server.
    const ice = await call<RTCIceServer[]>(alice, 'iceServers')
    assert.deepEqual(ice.map((s) => s.urls), [server.room.iceServers])
    assert.ok((server.room.stun?.requests ?? 0) > 0, 'the clients asked the STUN server for their address')
    for (const p of listing.participants) {
      assert.deepEqual(p.tracks.map((t) => [t.kind, t.subscribers]).sort(), [['audio', 1], ['video', 1]])
    }
  })

  test('muting the microphone stops the sound on the other side and shows it muted', async () => {
    await call(alice, 'setMic', false)
    const muted = await until(async () => (await events(bob)).includes('trackMuted:alice:audio'))
    assert.ok(muted, 'bob sees alice muted')
    const quiet = await until(async () => {
      const e = await call<number>(bob, 'audioEnergy', 'alice')
      return e <= SILENCE ? 'quiet' : ''
    })
    assert.equal(quiet, 'quiet')
    await call(alice, 'setMic', true)
    assert.ok(await until(async () => (await events(bob)).includes('trackUnmuted:alice:audio')))
    const back = await until(async () => ((await call<number>(bob, 'audioEnergy', 'alice')) > SILENCE ? 1 : 0))
    assert.equal(back, 1, 'sound is back after unmuting')
  })

  test('leaving removes the participant on the other side', async () => {
    await call(bob, 'leave')
    assert.ok(await until(async () => (await events(alice)).includes('participantDisconnected:bob')))
    const r = await call<{ identity: string }[]>(alice, 'remote')
    assert.deepEqual(r, [])
    const listing = (await (await fetch(`${server.room.url}/__control/rooms/room-1`)).json()) as { participants: unknown[] }
    assert.equal(listing.participants.length, 1)
  })
})

describe('refusals as the client reports them', () => {
  let open: { room: MediaRoom; ws: string }
  let closed: { room: MediaRoom; ws: string }
  let p: Page
  before(async () => {
    open = await roomServer()
    // Rooms must exist: a token for any other room is turned away.
    closed = await roomServer({ autoCreate: false })
    await fetch(`${closed.room.url}/__control/rooms`, { method: 'POST', body: JSON.stringify({ name: 'call-7' }) })
    p = await openProbe(chromium.browser(), chromium.pageUrl())
  })
  after(async () => {
    await p.context().close()
    await open.room.close()
    await closed.room.close()
  })

  const cases: { name: string; server: () => string; token: () => Promise<string>; status: number; message: RegExp }[] = [
    { name: 'expired token', server: () => open.ws, token: () => token('eve', { ttl: -30 }), status: 401, message: /expired/ },
    { name: 'token signed with another secret', server: () => open.ws, token: () => token('eve', { secret: 'not-the-secret' }), status: 401, message: /not valid/ },
    { name: 'token of another key', server: () => open.ws, token: () => token('eve', { key: 'other-key' }), status: 401, message: /not valid/ },
    { name: 'token without the join grant', server: () => open.ws, token: () => token('eve', { grant: { roomJoin: false } }), status: 401, message: /joining a room/ },
    { name: 'token for another room', server: () => closed.ws, token: () => token('eve', { room: 'call-8' }), status: 404, message: /room does not exist/ },
  ]
  for (const c of cases) {
    test(c.name, async () => {
      const r = await join(p, c.server(), await c.token())
      assert.equal(r.ok, false)
      if (r.ok) return
      assert.equal(r.name, 'ConnectionError')
      assert.equal(r.status, c.status)
      assert.match(r.message, c.message)
      // The error's reason code; its reasonName keeps the outer ServerUnreachable in this client version.
      assert.equal(r.reason, 'NotAllowed')
    })
  }

  test('the right token joins the existing room', async () => {
    const r = await join(p, closed.ws, await token('eve', { room: 'call-7' }))
    assert.equal(r.ok, true, JSON.stringify(r))
    await call(p, 'leave')
  })

  test('a screen share the token does not allow is refused; the microphone is not', async () => {
    const r = await join(p, open.ws, await token('carol', { sources: [TrackSource.MICROPHONE, TrackSource.CAMERA] }), { audio: true })
    assert.equal(r.ok, true, JSON.stringify(r))
    const share = await call<{ ok: boolean; name?: string; message?: string; status?: number }>(p, 'shareScreen')
    assert.equal(share.ok, false)
    assert.equal(share.name, 'PublishTrackError')
    assert.equal(share.status, 403)
    const listing = (await (await fetch(`${open.room.url}/__control/rooms/room-1`)).json()) as {
      participants: { tracks: { source: string }[] }[]
    }
    assert.deepEqual(listing.participants[0]!.tracks.map((t) => t.source), ['microphone'])
    await call(p, 'leave')
  })
})
