import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  Ping,
  SignalRequest,
  SignalResponse,
  TrackSource,
  TrackType,
} from '@livekit/protocol'
import { TrackSource as GrantSource } from 'livekit-server-sdk'
import WebSocket from 'ws'
import { startMediaRoom, type MediaRoom } from '../src/index.ts'
import { token } from './lib/fixture.ts'

/** A bare signalling client: the messages as the room sends them. */
class Signal {
  readonly received: SignalResponse[] = []
  private waiters: (() => void)[] = []
  constructor(readonly ws: WebSocket) {
    ws.on('message', (data) => {
      this.received.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer)))
      for (const w of this.waiters.splice(0)) w()
    })
  }

  static open(url: string): Promise<Signal> {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url)
      const s = new Signal(ws)
      ws.once('open', () => resolve(s))
      ws.once('unexpected-response', (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)))
      ws.once('error', reject)
    })
  }

  send(message: SignalRequest['message']): void {
    this.ws.send(new SignalRequest({ message }).toBinary())
  }

  /** The first message of this kind after `from`, waiting up to `ms`. */
  async next<K extends NonNullable<SignalResponse['message']['case']>>(kind: K, ms = 2000, from = 0) {
    const end = Date.now() + ms
    for (;;) {
      const m = this.received.slice(from).find((r) => r.message.case === kind)
      if (m) return m.message.value as Extract<SignalResponse['message'], { case: K }>['value']
      const left = end - Date.now()
      if (left <= 0) return undefined
      await new Promise<void>((r) => {
        this.waiters.push(r)
        setTimeout(r, left)
      })
    }
  }
}

describe('signalling', () => {
  let room: MediaRoom
  let url: (tok: string) => string
  const open: Signal[] = []
  const connect = async (tok: string) => {
    const s = await Signal.open(url(tok))
    open.push(s)
    return s
  }
  before(async () => {
    room = await startMediaRoom({ port: 0, log: false })
    url = (tok) => `${room.url.replace('http', 'ws')}/rtc?access_token=${tok}&auto_subscribe=1&protocol=16`
  })
  after(async () => {
    for (const s of open) s.ws.terminate()
    await room.close()
  })

  test('the join answer names the participant, its grants and who is already there', async () => {
    const a = await connect(await token('ann', { room: 'sig', sources: [GrantSource.MICROPHONE] }))
    const ja = await a.next('join')
    assert.ok(ja)
    assert.equal(ja.room?.name, 'sig')
    assert.equal(ja.participant?.identity, 'ann')
    assert.deepEqual(ja.participant?.permission?.canPublishSources, [TrackSource.MICROPHONE])
    assert.deepEqual(ja.otherParticipants, [])
    assert.ok(ja.serverInfo?.version, 'the client refuses a server without a version')

    const b = await connect(await token('ben', { room: 'sig' }))
    const jb = await b.next('join')
    assert.deepEqual(
      jb?.otherParticipants.map((p) => p.identity),
      ['ann'],
    )
    const update = await a.next('update')
    assert.deepEqual(
      update?.participants.map((p) => p.identity),
      ['ben'],
    )
  })

  test('ping is answered in both forms', async () => {
    const s = await connect(await token('pia', { room: 'ping' }))
    await s.next('join')
    s.send({ case: 'ping', value: 5n })
    s.send({ case: 'pingReq', value: new Ping({ timestamp: 1234n }) })
    assert.ok(await s.next('pong'))
    assert.equal((await s.next('pongResp'))?.lastPingTimestamp, 1234n)
  })

  test('a track of a source the token does not allow gets no publication; an allowed one does', async () => {
    const s = await connect(await token('sam', { room: 'src', sources: [GrantSource.MICROPHONE] }))
    await s.next('join')
    const screen = new AddTrackRequest({ cid: 'c-screen', type: TrackType.VIDEO, source: TrackSource.SCREEN_SHARE, name: 'screen' })
    const mic = new AddTrackRequest({ cid: 'c-mic', type: TrackType.AUDIO, source: TrackSource.MICROPHONE })
    s.send({ case: 'addTrack', value: screen })
    s.send({ case: 'addTrack', value: mic })
    const published = await s.next('trackPublished')
    assert.equal(published?.cid, 'c-mic')
    assert.equal(published?.track?.sid.startsWith('TR_'), true)
    await new Promise((r) => setTimeout(r, 300))
    const all = s.received.filter((r) => r.message.case === 'trackPublished')
    assert.equal(all.length, 1, 'nothing answers the screen share')
  })

  test('the same identity joining again replaces the older session', async () => {
    const first = await connect(await token('dup', { room: 'dup' }))
    await first.next('join')
    const second = await connect(await token('dup', { room: 'dup' }))
    assert.ok(await second.next('join'))
    const leave = await first.next('leave')
    assert.equal(leave?.reason, DisconnectReason.DUPLICATE_IDENTITY)
    assert.equal(room.rooms.get('dup')?.participants.size, 1)
  })

  test('refused joins never open the socket and the validation answer says why', async () => {
    const expired = await token('old', { room: 'x', ttl: -60 })
    await assert.rejects(Signal.open(url(expired)), /HTTP 401/)
    const v = await fetch(`${room.url}/rtc/validate?access_token=${expired}`)
    assert.equal(v.status, 401)
    assert.match(await v.text(), /expired/)
    const ok = await fetch(`${room.url}/rtc/validate?access_token=${await token('ok', { room: 'x' })}`)
    assert.equal(ok.status, 200)
    // The single-connection path is not served, so that the client falls back to this one.
    const v1 = await fetch(`${room.url}/rtc/v1/validate?access_token=${await token('ok', { room: 'x' })}`)
    assert.equal(v1.status, 404)
    await assert.rejects(Signal.open(url('')), /HTTP 401/)
  })

  test('a room made by joins goes away with its last participant; one made through the control API stays', async () => {
    const s = await connect(await token('tmp', { room: 'passing' }))
    await s.next('join')
    await fetch(`${room.url}/__control/rooms`, { method: 'POST', body: JSON.stringify({ name: 'kept' }) })
    s.send({ case: 'leave', value: new LeaveRequest({}) })
    await new Promise((r) => setTimeout(r, 200))
    const names = ((await (await fetch(`${room.url}/__control/rooms`)).json()) as { rooms: { name: string }[] }).rooms.map((r) => r.name)
    assert.ok(!names.includes('passing'))
    assert.ok(names.includes('kept'))
  })
})
