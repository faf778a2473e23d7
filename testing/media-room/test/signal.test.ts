import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import dgram from 'node:dgram'
import http from 'node:http'
import { after, before, describe, test } from 'node:test'
import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  Ping,
  RequestResponse_Reason,
  SessionDescription,
  SignalTarget,
  SignalRequest,
  SignalResponse,
  TrackSource,
  TrackType,
} from '@livekit/protocol'
import { TrackSource as GrantSource } from 'livekit-server-sdk'
import WebSocket from 'ws'
import { DEV_API_KEY, DEV_API_SECRET, startMediaRoom, type MediaRoom } from '../src/index.ts'
import { Grants } from '../src/grants.ts'
import { MAX_PENDING_TRACKS } from '../src/participant.ts'
import { closePeer, createPeer } from '../src/peer.ts'
import { token, until } from './lib/fixture.ts'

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

  /** Sends a publisher offer with one audio section, as a client that publishes a microphone would. */
  async offer(id = 1): Promise<() => Promise<void>> {
    const pc = createPeer()
    pc.addTransceiver('audio', { direction: 'sendonly' })
    await pc.setLocalDescription(await pc.createOffer())
    this.send({ case: 'offer', value: new SessionDescription({ type: 'offer', sdp: pc.localDescription!.sdp, id }) })
    return () => closePeer(pc)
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

  test('the join answer hands out the ICE servers; the answer carries no candidates, they are trickled after it', async () => {
    const s = await connect(await token('tia', { room: 'ice' }))
    const join = await s.next('join')
    assert.deepEqual(join?.iceServers.map((i) => i.urls), [room.iceServers])
    assert.match(room.iceServers[0]!, /^stun:127\.0\.0\.1:\d+$/)
    assert.deepEqual(join?.enabledPublishCodecs.map((c) => c.mime), ['audio/opus', 'video/VP8', 'video/H264'])
    assert.equal(join?.subscriberPrimary, false)
    assert.equal(join?.room?.departureTimeout, 15, 'the window in which a dropped client may resume')
    const close = await s.offer()
    const answer = await s.next('answer')
    assert.ok(answer)
    assert.doesNotMatch(answer.sdp, /a=candidate:/)
    const at = s.received.findIndex((r) => r.message.case === 'answer')
    const trickle = await s.next('trickle', 2000, at)
    assert.equal(trickle?.target, SignalTarget.PUBLISHER)
    const init = JSON.parse(trickle!.candidateInit) as { candidate: string; sdpMid: string }
    assert.match(init.candidate, /^candidate:\S+ 1 udp \d+ 127\.0\.0\.1 \d+ typ host/)
    assert.equal(typeof init.sdpMid, 'string')
    await close()
  })

  test('the loopback STUN server answers a binding request with the address it came from', async () => {
    const socket = dgram.createSocket('udp4')
    await new Promise<void>((r) => socket.bind(0, '127.0.0.1', r))
    const request = Buffer.alloc(20)
    request.writeUInt16BE(0x0001, 0)
    request.writeUInt32BE(0x2112a442, 4)
    randomBytes(12).copy(request, 8)
    const answer = new Promise<Buffer>((r) => socket.once('message', r))
    socket.send(Buffer.from('not stun at all'), room.stun!.port, '127.0.0.1')
    socket.send(request, room.stun!.port, '127.0.0.1')
    const msg = await answer
    const own = socket.address().port
    socket.close()
    assert.equal(msg.readUInt16BE(0), 0x0101)
    assert.deepEqual(msg.subarray(8, 20), request.subarray(8, 20))
    assert.equal(msg.readUInt16BE(20), 0x0020)
    assert.equal(msg.readUInt16BE(26) ^ 0x2112, own)
    assert.equal((msg.readUInt32BE(28) ^ 0x2112a442) >>> 0, 0x7f000001)
  })

  test('fault settings: merged, shown, checked and cleared through the control API and in process', async () => {
    const faults = (method: string, body?: unknown) =>
      fetch(`${room.url}/__control/faults`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    let r = await faults('POST', { trackPublishedDelayMs: 300 })
    assert.equal(r.status, 200)
    r = await faults('POST', { refuseTrackSources: ['SCREEN_SHARE_AUDIO'] })
    assert.deepEqual(await r.json(), { trackPublishedDelayMs: 300, refuseTrackSources: ['SCREEN_SHARE_AUDIO'], refuseResume: false, refuseHandshakes: 0 })
    assert.deepEqual(await (await faults('GET')).json(), room.faults)
    for (const bad of [
      { refuseTrackSources: ['screen'] },
      { trackPublishedDelayMs: -1 },
      { refuseResume: 'yes' },
      { refuseHandshakes: 1.5 },
      { refuseHandshakes: -1 },
      { dropEverything: true },
      [1],
    ]) {
      r = await faults('POST', bad)
      assert.equal(r.status, 400, JSON.stringify(bad))
      assert.ok(((await r.json()) as { error: string }).error)
    }
    assert.equal(room.faults.trackPublishedDelayMs, 300, 'a refused setting changes nothing')
    assert.deepEqual(await (await faults('DELETE')).json(), { trackPublishedDelayMs: 0, refuseTrackSources: [], refuseResume: false, refuseHandshakes: 0 })
    room.setFaults({ refuseResume: true })
    assert.equal(room.faults.refuseResume, true)
    room.clearFaults()
    assert.equal(room.faults.refuseResume, false)
  })

  test('faults: TrackPublished comes late; a refused source is refused after the next offer, as the protocol words it', async () => {
    room.setFaults({ trackPublishedDelayMs: 400, refuseTrackSources: ['SCREEN_SHARE_AUDIO'] })
    try {
      const s = await connect(await token('fay', { room: 'faults' }))
      await s.next('join')
      const asked = Date.now()
      s.send({ case: 'addTrack', value: new AddTrackRequest({ cid: 'c-mic', type: TrackType.AUDIO, source: TrackSource.MICROPHONE }) })
      const audio = new AddTrackRequest({ cid: 'c-sound', type: TrackType.AUDIO, source: TrackSource.SCREEN_SHARE_AUDIO, name: 'screen_audio' })
      s.send({ case: 'addTrack', value: audio })
      const published = await s.next('trackPublished', 2000)
      assert.equal(published?.cid, 'c-mic')
      assert.ok(Date.now() - asked >= 380, `published after ${Date.now() - asked} ms`)
      assert.equal(await s.next('requestResponse', 200), undefined, 'nothing is refused before the offer')
      const close = await s.offer()
      const refusal = await s.next('requestResponse')
      await close()
      assert.equal(refusal?.reason, RequestResponse_Reason.NOT_ALLOWED)
      assert.equal(refusal?.request.case, 'addTrack')
      assert.equal(refusal?.request.value?.cid, 'c-sound')
      assert.match(refusal!.message, /SCREEN_SHARE_AUDIO/)
      assert.deepEqual(s.received.filter((r) => r.message.case === 'trackPublished').length, 1)
    } finally {
      room.clearFaults()
    }
  })

  test('faults: the next handshakes are refused with 503, as many as asked, then taken again', async () => {
    const tok = await token('hal', { room: 'handshakes' })
    room.setFaults({ refuseHandshakes: 2 })
    try {
      for (let i = 0; i < 2; i++) await assert.rejects(Signal.open(url(tok)), /HTTP 503/)
      assert.equal(room.faults.refuseHandshakes, 0)
      const s = await connect(tok)
      assert.ok(await s.next('join'))
    } finally {
      room.clearFaults()
    }
  })

  test('the client is given a fresh token with the same grants at once', async () => {
    const s = await connect(await token('rey', { room: 'refresh', ttl: 5, sources: [GrantSource.MICROPHONE] }))
    await s.next('join')
    const fresh = await s.next('refreshToken')
    assert.ok(fresh)
    const grant = await new Grants(DEV_API_KEY, DEV_API_SECRET).verify(fresh)
    assert.deepEqual([grant.identity, grant.name, grant.room], ['rey', 'rey', 'refresh'])
    assert.deepEqual(grant.permission.canPublishSources, [TrackSource.MICROPHONE])
    const exp = JSON.parse(Buffer.from(fresh.split('.')[1]!, 'base64url').toString()).exp as number
    assert.ok(exp - Date.now() / 1000 > 500, 'valid for minutes, not the seconds the first one had')
  })

  test('a client asking for tracks it never sends is refused beyond the cap', async () => {
    const s = await connect(await token('hoarder', { room: 'hoard' }))
    await s.next('join')
    for (let i = 0; i < MAX_PENDING_TRACKS + 5; i++) {
      s.send({ case: 'addTrack', value: new AddTrackRequest({ cid: `c-${i}`, type: TrackType.AUDIO, source: TrackSource.MICROPHONE }) })
    }
    await until(async () => s.received.filter((r) => r.message.case === 'requestResponse').length === 5)
    const refusals = s.received.flatMap((r) => (r.message.case === 'requestResponse' ? [r.message.value] : []))
    assert.deepEqual(
      refusals.map((r) => [r.reason, r.request.case === 'addTrack' ? r.request.value.cid : '']),
      [0, 1, 2, 3, 4].map((i) => [RequestResponse_Reason.LIMIT_EXCEEDED, `c-${MAX_PENDING_TRACKS + i}`]),
    )
    assert.equal(s.received.filter((r) => r.message.case === 'trackPublished').length, MAX_PENDING_TRACKS)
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

describe('departures posted to the application service', () => {
  let room: MediaRoom
  let hook: http.Server
  const posts: unknown[] = []
  before(async () => {
    hook = http.createServer((req, res) => {
      let body = ''
      req.on('data', (d) => (body += d))
      req.on('end', () => {
        posts.push(JSON.parse(body))
        res.end()
      })
    })
    await new Promise<void>((r) => hook.listen(0, '127.0.0.1', r))
    const { port } = hook.address() as { port: number }
    room = await startMediaRoom({ port: 0, log: false, webhookUrl: `http://127.0.0.1:${port}/hook` })
  })
  after(async () => {
    await room.close()
    await new Promise((r) => hook.close(r))
  })

  test('one post per participant that leaves; a session replaced by the same identity is no departure', async () => {
    const url = (tok: string) => `${room.url.replace('http', 'ws')}/rtc?access_token=${tok}&auto_subscribe=1&protocol=16`
    const first = await Signal.open(url(await token('dup', { room: 'hooked' })))
    await first.next('join')
    const second = await Signal.open(url(await token('dup', { room: 'hooked' })))
    await second.next('join')
    assert.ok(await first.next('leave'))
    const other = await Signal.open(url(await token('eve', { room: 'hooked' })))
    await other.next('join')
    other.send({ case: 'leave', value: new LeaveRequest({}) })
    second.send({ case: 'leave', value: new LeaveRequest({}) })
    await until(async () => posts.length >= 2)
    await new Promise((r) => setTimeout(r, 300))
    const left = (identity: string) => ({ event: 'participant_left', room: { name: 'hooked' }, participant: { identity } })
    assert.deepEqual(
      [...posts].sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))),
      [left('dup'), left('eve')],
    )
    for (const s of [first, second, other]) s.ws.terminate()
  })
})
