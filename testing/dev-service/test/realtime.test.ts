import assert from 'node:assert/strict'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { TokenVerifier } from 'livekit-server-sdk'
import { DEV_API_KEY, DEV_API_SECRET } from '../../media-room/src/config.ts'
import { DEFAULT_CONFIG } from '../src/app.ts'
import { SEEDED_CALLS } from '../src/state/seed.ts'
import { Socket, start, type Client } from './helpers.ts'

let c: Client
const tokens: Record<string, string> = {}
const open: Socket[] = []
before(async () => {
  c = await start({ ringTimeoutMs: 300 })
})
after(() => c.svc.close())
beforeEach(async () => {
  await c.svc.reset()
  for (const l of ['alice', 'bob', 'carol']) tokens[l] = (await c.session(l)).access_token
})
afterEach(() => {
  for (const s of open.splice(0)) s.close()
})

const CHAT = '/api/v1/chat'
async function connect(login: string): Promise<Socket> {
  const s = await Socket.open(c, tokens[login], `user-${login}`)
  open.push(s)
  return s
}
const conversation = async (pred: (x: any) => boolean) =>
  (await c.call('GET', `${CHAT}/conversations`, { token: tokens.alice })).body.data.find(pred)

describe('socket admission', () => {
  it('admits a one-time ticket of the same user from our origins only', async () => {
    const ticket = async () => (await c.call('POST', `${CHAT}/ws-ticket`, { token: tokens.alice })).body.ticket
    const t = await ticket()
    assert.equal(typeof t, 'string')
    open.push(await Socket.connect(c, 'user-alice', t, 'app://localhost'))
    await assert.rejects(Socket.connect(c, 'user-alice', t), /refused 401/, 'a ticket works once')
    await assert.rejects(Socket.connect(c, 'user-bob', await ticket()), /refused 401/, 'the ticket names its user')
    await assert.rejects(Socket.connect(c, 'user-alice', await ticket(), 'http://evil.example'), /refused 403/)
    await assert.rejects(Socket.connect(c, 'user-alice', 'made-up'), /refused 401/)
    const stale = await ticket()
    await c.control('clock/advance', { seconds: 61 })
    await assert.rejects(Socket.connect(c, 'user-alice', stale), /refused 401/)
    assert.equal((await c.call('POST', `${CHAT}/ws-ticket`)).status, 401)
  })
})

describe('chat events', () => {
  it('echoes a new message to the sender and the other member, built for each of them', async () => {
    const [a, b, carol] = [await connect('alice'), await connect('bob'), await connect('carol')]
    const ab = await conversation((x) => x.peer_user_id === 'user-bob')
    const sent = await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, {
      token: tokens.alice,
      body: { body: 'эхо', client_message_id: 'cm-echo', type: 'text', attachments: [] },
    })
    const mine = await a.event('chat.message.created')
    const theirs = await b.event('chat.message.created')
    for (const f of [mine, theirs]) {
      assert.equal(f.data.id, sent.body.data.id)
      assert.equal(f.data.client_message_id, 'cm-echo')
      assert.equal(f.data.conversation_id, ab.id)
    }
    assert.equal(theirs.data.is_read, false)
    const update = await b.event('chat.conversation.updated')
    assert.equal(update.data.unread_count, 1)
    assert.equal(update.data.name, 'Алиса Иванова', 'named for the receiver')
    assert.equal(await carol.got(c, 'user-carol', 'chat.message.created'), false)

    await c.call('PUT', `${CHAT}/conversations/${ab.id}/read`, { token: tokens.bob })
    const read = await a.event('chat.message.read')
    assert.deepEqual(read.data, { conversation_id: ab.id, message_id: sent.body.data.id, user_id: 'user-bob' })
  })

  it('sends a community channel\'s events to subscribed sockets only, ids as numbers or text', async () => {
    const channel = (await c.call('GET', `${CHAT}/conversations/by-channel?community_id=1&channel_id=1`, { token: tokens.alice })).body
    const b = await connect('bob')
    const post = (body: string) => c.call('POST', `${CHAT}/conversations/${channel.id}/messages`, { token: tokens.alice, body: { body } })

    await post('до подписки')
    assert.equal(await b.got(c, 'user-bob', 'chat.message.created'), false)

    b.send({ action: 'subscribe', conversation_id: String(channel.id) })
    await post('после подписки')
    assert.equal((await b.event('chat.message.created')).data.body, 'после подписки')

    b.send({ action: 'unsubscribe', conversation_id: channel.id })
    await post('после отписки')
    b.frames.length = 0
    assert.equal(await b.got(c, 'user-bob', 'chat.message.created'), false)

    // A socket cannot follow a conversation it may not read.
    const carol = await connect('carol')
    const ab = await conversation((x) => x.peer_user_id === 'user-bob')
    carol.send({ action: 'subscribe', conversation_id: ab.id })
    await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: tokens.alice, body: { body: 'личное' } })
    assert.equal(await carol.got(c, 'user-carol', 'chat.message.created'), false)
  })

  it('announces edits, reactions, deletions and a cleared history', async () => {
    const b = await connect('bob')
    const ab = await conversation((x) => x.peer_user_id === 'user-bob')
    const m = (await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: tokens.alice, body: { body: 'раз' } })).body.data
    const url = `${CHAT}/conversations/${ab.id}/messages/${m.id}`
    await c.call('PUT', url, { token: tokens.alice, body: { body: 'два' } })
    const edited = await b.event('chat.message.updated')
    assert.deepEqual([edited.data.body, edited.data.is_edited], ['два', true])
    await c.call('POST', `${url}/reactions`, { token: tokens.alice, body: { emoji: 'fire' } })
    const reaction = await b.event('chat.reaction.updated')
    assert.deepEqual(reaction.data, { conversation_id: ab.id, message_id: m.id, reactions: [{ emoji: 'fire', count: 1, user_ids: ['user-alice'] }] })
    await c.call('DELETE', url, { token: tokens.alice, body: { scope: 'for_everyone' } })
    assert.deepEqual((await b.event('chat.message.deleted')).data, { conversation_id: ab.id, message_id: m.id })
    await c.call('POST', `${CHAT}/conversations/${ab.id}/clear`, { token: tokens.bob })
    assert.deepEqual((await b.event('chat.message.deleted')).data, { conversation_id: ab.id, message_id: 0 })
  })

  it('reports presence as sockets come and go', async () => {
    const a = await connect('alice')
    const b = await connect('bob')
    assert.deepEqual((await a.event('chat.user.online')).data, { user_id: 'user-bob' })
    const presence = await c.call('POST', `${CHAT}/users/presence`, { token: tokens.alice, body: { user_ids: ['user-bob'] } })
    assert.equal(presence.body.data[0].is_online, true)
    b.close()
    const off = await a.event('chat.user.offline')
    assert.equal(off.data.user_id, 'user-bob')
    assert.equal(typeof off.data.last_seen_at, 'string')
  })
})

describe('voice channels', () => {
  it('sends the member list on subscription and when someone joins', async () => {
    const a = await connect('alice')
    a.send({ action: 'subscribe_voice_channel', community_id: '3' })
    assert.deepEqual((await a.event('voice.participants.update')).data, { channel_id: '3', users: [] })
    const r = await c.call('POST', '/api/v1/voice/token', { token: tokens.bob, body: { room: '3', device_id: 'dev-1' } })
    assert.equal(r.status, 200)
    assert.ok(r.body.token.split('.').length === 3 && r.body.url)
    assert.deepEqual((await a.event('voice.participants.update')).data, { channel_id: '3', users: ['user-bob'] })

    const refused: [string, object][] = [
      ['carol', { room: '5', device_id: 'd' }], // a private community's channel id, or none
      ['bob', { room: '3', identity: 'user-alice', device_id: 'd' }],
      ['bob', { room: 'call-99', device_id: 'd' }],
    ]
    for (const [login, body] of refused) {
      assert.equal((await c.call('POST', '/api/v1/voice/token', { token: tokens[login], body })).status, 403, JSON.stringify(body))
    }
    const screen = await c.call('POST', '/api/v1/voice/token', {
      token: tokens.bob,
      body: { room: '3', identity: 'user-bob-screen', name: 'Борис (экран)', sources: ['screen_share', 'screen_share_audio'], device_id: 'd' },
    })
    assert.equal(screen.status, 200)

    // The media room's word that bob left the room takes him off the list; a word about someone not
    // listed, or another event, changes nothing.
    const hook = (body: object) => c.call('POST', '/__control/media-room/webhook', { body })
    const left = (identity: string) => ({ event: 'participant_left', room: { name: '3' }, participant: { identity } })
    assert.equal((await hook({ event: 'participant_joined', room: { name: '3' }, participant: { identity: 'user-bob' } })).status, 204)
    assert.equal((await hook(left('user-bob'))).status, 204)
    assert.deepEqual((await a.event('voice.participants.update')).data, { channel_id: '3', users: [] })
    assert.equal((await hook(left('user-carol'))).status, 204)
    assert.equal(await a.got(c, 'user-alice', 'voice.participants.update'), false)
  })
})

describe('voice tokens for the media room', () => {
  it('hands out the configured address and a token signed with the configured pair', async () => {
    const room = await start({ livekitUrl: 'ws://127.0.0.1:17999', livekitApiKey: 'k-test', livekitApiSecret: 's'.repeat(40) })
    try {
      await room.control('clock/advance', { seconds: 7 * 3600 })
      const bob = (await room.session('bob')).access_token
      const r = await room.call('POST', '/api/v1/voice/token', {
        token: bob,
        body: { room: '3', identity: 'user-bob-screen', name: 'Борис (экран)', sources: ['screen_share', 'screen_share_audio'], device_id: 'd-1' },
      })
      assert.equal(r.status, 200)
      assert.equal(r.body.url, 'ws://127.0.0.1:17999')
      // Dated by the wall clock, which the media room checks, whatever the service's clock says.
      const claims = await new TokenVerifier('k-test', 's'.repeat(40)).verify(r.body.token)
      assert.equal(claims.sub, 'user-bob-screen')
      assert.equal(claims.name, 'Борис (экран)')
      assert.deepEqual(JSON.parse(claims.metadata ?? ''), { device_id: 'd-1' })
      assert.deepEqual(claims.video, {
        room: '3',
        roomJoin: true,
        canPublish: true,
        canSubscribe: true,
        canPublishSources: ['screen_share', 'screen_share_audio'],
      })
      await assert.rejects(new TokenVerifier(DEFAULT_CONFIG.livekitApiKey, DEFAULT_CONFIG.livekitApiSecret).verify(r.body.token))
    } finally {
      await room.svc.close()
    }
  })

  it('signs with the media room\'s own default pair unless told otherwise (scripts/run.sh relies on it)', () => {
    assert.deepEqual([DEFAULT_CONFIG.livekitApiKey, DEFAULT_CONFIG.livekitApiSecret], [DEV_API_KEY, DEV_API_SECRET])
  })

  it('lets every source be published when none are named, and refuses an unknown source name', async () => {
    const r = await c.call('POST', '/api/v1/voice/token', { token: tokens.bob, body: { room: '3', device_id: 'd' } })
    const claims = await new TokenVerifier(DEFAULT_CONFIG.livekitApiKey, DEFAULT_CONFIG.livekitApiSecret).verify(r.body.token)
    assert.equal(claims.video?.canPublishSources, undefined)
    for (const sources of [['screen'], 'screen_share', [7], []]) {
      const bad = await c.call('POST', '/api/v1/voice/token', { token: tokens.bob, body: { room: '3', sources, device_id: 'd' } })
      assert.equal(bad.status, 400, JSON.stringify(sources))
    }
  })
})

describe('calls', () => {
  it('seeds an alice–bob history in pages: every status both ways, audio and video, newest first', async () => {
    const page = (offset: number) =>
      c.call('GET', `${CHAT}/call-history?peer_user_id=user-bob&limit=50&offset=${offset}`, { token: tokens.alice })
    const pages = [await page(0), await page(50), await page(100)]
    assert.deepEqual(pages.map((p) => [p.body.data.length, p.body.total]), [[50, SEEDED_CALLS], [50, SEEDED_CALLS], [SEEDED_CALLS - 100, SEEDED_CALLS]])
    const all = pages.flatMap((p) => p.body.data)
    assert.equal(new Set(all.map((h: any) => h.call_id)).size, SEEDED_CALLS)
    const times = all.map((h: any) => Date.parse(h.created_at))
    assert.deepEqual(times, [...times].sort((x, y) => y - x))
    const kinds = new Set(all.map((h: any) => `${h.status}/${h.caller_id}`))
    for (const status of ['completed', 'missed', 'rejected', 'timeout'])
      for (const caller of ['user-alice', 'user-bob']) assert.ok(kinds.has(`${status}/${caller}`), `${status} by ${caller}`)
    assert.deepEqual([...new Set(all.map((h: any) => h.call_type))].sort(), ['audio', 'video'])
    assert.ok(all.every((h: any) => (h.status === 'completed') === (typeof h.duration_seconds === 'number' && h.duration_seconds > 0)))
    const carol = await c.call('GET', `${CHAT}/call-history?peer_user_id=user-carol`, { token: tokens.alice })
    assert.equal(carol.body.total, 0, 'the history is the pair\'s own')
  })

  it('rings, connects and ends a one-to-one call and records it', async () => {
    const [a, b] = [await connect('alice'), await connect('bob')]
    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'video' } })
    const invite = await b.event('call.invite')
    assert.deepEqual(
      [invite.data.caller_id, invite.data.callee_id, invite.data.type, invite.data.participants, invite.data.caller_name],
      ['user-alice', 'user-bob', 'video', ['user-alice', 'user-bob'], 'Алиса Иванова'],
    )
    const echo = await a.event('call.invite')
    assert.equal(echo.data.call_id, invite.data.call_id, 'the caller learns the call id from the echo')
    await a.event('call.ringing')

    b.send({ action: 'call_accept', payload: { call_id: invite.data.call_id } })
    for (const s of [a, b]) assert.equal((await s.event('call.accept')).data.call_id, invite.data.call_id)
    const token = await c.call('POST', '/api/v1/voice/token', { token: tokens.bob, body: { room: invite.data.room_name, device_id: 'd' } })
    assert.equal(token.status, 200, 'a participant may join the call room')

    b.send({ action: 'call_hang_up', payload: { call_id: invite.data.call_id } })
    assert.equal((await a.event('call.hang_up')).data.call_id, invite.data.call_id)
    const history = await c.call('GET', `${CHAT}/call-history?peer_user_id=user-bob&limit=50&offset=0`, { token: tokens.alice })
    assert.equal(history.body.total, SEEDED_CALLS + 1, 'the call joins the seeded history, newest first')
    assert.deepEqual([history.body.data[0].call_type, history.body.data[0].status, history.body.data[0].caller_id], ['video', 'completed', 'user-alice'])
  })

  it('relays a reject, a cancel without payload, a busy callee and the ring time-out', async () => {
    const [a, b, carol] = [await connect('alice'), await connect('bob'), await connect('carol')]
    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    const first = await b.event('call.invite')
    b.send({ action: 'call_reject', payload: { call_id: first.data.call_id, reason: 'rejected' } })
    const rejected = await a.event('call.reject')
    assert.deepEqual([rejected.data.call_id, rejected.data.reason], [first.data.call_id, 'rejected'])

    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    const second = await b.event('call.invite')
    a.send({ action: 'call_cancel' })
    assert.equal((await b.event('call.hang_up')).data.call_id, second.data.call_id)

    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    await b.event('call.invite')
    carol.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    assert.equal((await carol.event('call.busy')).data.callee_id, 'user-bob')
    // Nobody answers: both sides hear the time-out (300 ms here).
    await a.event('call.timeout')
    await b.event('call.timeout')
    const statuses = (await c.call('GET', `${CHAT}/call-history?peer_user_id=user-bob&limit=3`, { token: tokens.alice })).body.data.map((h: any) => h.status)
    assert.deepEqual(statuses, ['timeout', 'missed', 'rejected'])
  })

  it('adds a third participant to a running call and lets the caller remove them', async () => {
    const [a, b, carol] = [await connect('alice'), await connect('bob'), await connect('carol')]
    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    const { data } = await b.event('call.invite')
    b.send({ action: 'call_accept', payload: { call_id: data.call_id } })
    await a.event('call.accept')
    a.send({ action: 'call_add_participant', payload: { call_id: data.call_id, new_participant_id: 'user-carol' } })
    const invite = await carol.event('call.invite')
    assert.deepEqual(invite.data.participants, ['user-alice', 'user-bob', 'user-carol'])
    carol.send({ action: 'call_accept', payload: { call_id: data.call_id } })
    await carol.event('call.accept')
    for (const s of [a, b]) assert.equal((await s.event('call.participant_joined')).data.user_id, 'user-carol')

    b.send({ action: 'call_remove_participant', payload: { call_id: data.call_id, user_id: 'user-carol' } })
    assert.equal((await b.event('call.error')).data.reason, 'forbidden', 'only the caller removes')
    a.send({ action: 'call_remove_participant', payload: { call_id: data.call_id, user_id: 'user-carol' } })
    await carol.event('call.hang_up')
    assert.equal((await b.event('call.participant_left')).data.user_id, 'user-carol')
  })
})

describe('call switches', () => {
  const later = (ms: number) => new Promise((r) => setTimeout(r, ms))

  it('drops or holds back the caller\'s invite echo and holds back "call.accept" for everyone', async () => {
    const [a, b] = [await connect('alice'), await connect('bob')]
    await c.control('calls', { drop_invite_echo: true })
    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    await b.event('call.invite')
    await later(150)
    assert.equal(await a.got(c, 'user-alice', 'call.invite'), false, 'the echo is dropped; the callee still rings')
    a.send({ action: 'call_cancel' })
    await b.event('call.hang_up')

    const set = await c.control('calls', { drop_invite_echo: false, invite_echo_delay_ms: 250, accept_delay_ms: 250 })
    assert.deepEqual(set, { invite_echo_delay_ms: 250, drop_invite_echo: false, accept_delay_ms: 250 })
    const sent = Date.now()
    a.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    const invite = await b.event('call.invite')
    assert.equal(await a.got(c, 'user-alice', 'call.invite'), false, 'not yet')
    assert.equal((await a.event('call.invite', 2000)).data.call_id, invite.data.call_id)
    assert.ok(Date.now() - sent >= 240)

    b.send({ action: 'call_accept', payload: { call_id: invite.data.call_id } })
    await later(50)
    for (const [s, id] of [[a, 'user-alice'], [b, 'user-bob']] as const) assert.equal(await s.got(c, id, 'call.accept'), false)
    for (const s of [a, b]) assert.equal((await s.event('call.accept', 2000)).data.call_id, invite.data.call_id)
  })

  it('refuses bad switches and forgets them on reset', async () => {
    for (const body of [{ drop_invite_echo: 'yes' }, { invite_echo_delay_ms: -1 }, { accept_delay_ms: 1.5 }]) {
      const r = await c.call('POST', '/__control/calls', { body })
      assert.equal(r.status, 400, JSON.stringify(body))
    }
    await c.control('calls', { drop_invite_echo: true, accept_delay_ms: 100 })
    await c.control('reset')
    assert.deepEqual(await c.control('calls', {}), { invite_echo_delay_ms: 0, drop_invite_echo: false, accept_delay_ms: 0 })
  })
})

describe('stored diagnostics', () => {
  it('reads back every screen-share report with its sender and time, until a reset', async () => {
    const read = async () => (await c.call('GET', '/__control/diagnostics')).body
    assert.deepEqual(await read(), { reports: [] })
    for (const [login, report] of [['alice', { osBuild: '22631', note: 'first' }], ['bob', { note: 'second' }]] as const) {
      assert.equal((await c.call('POST', `${CHAT}/diagnostics`, { token: tokens[login], body: report })).status, 204)
    }
    const { reports } = await read()
    assert.deepEqual(reports.map((r: any) => [r.user_id, r.report]), [['user-alice', { osBuild: '22631', note: 'first' }], ['user-bob', { note: 'second' }]])
    assert.ok(reports.every((r: any) => !Number.isNaN(Date.parse(r.at))))
    await c.control('reset')
    assert.deepEqual(await read(), { reports: [] })
  })
})

describe('test hooks', () => {
  it('pushes any frame, raw text included, and drops connections', async () => {
    const [a, b] = [await connect('alice'), await connect('bob')]
    await c.control('ws/push', { login: 'alice', event: 'contacts.book.invalidate' })
    assert.deepEqual(await a.event('contacts.book.invalidate'), { event: 'contacts.book.invalidate' })
    await c.control('ws/push', { raw: '{not json' })
    await a.event('__never', 100).catch(() => undefined)
    assert.ok(a.raw.includes('{not json') && b.raw.includes('{not json'))

    const r = await c.control('ws/drop', { login: 'bob' })
    assert.equal(r.dropped, 1)
    assert.equal((await b.closed).code, 1012)
    assert.equal(a.ws.readyState, a.ws.OPEN)

    await c.control('ws/refuse', { ms: 60_000 })
    await assert.rejects(Socket.open(c, tokens.bob, 'user-bob'), /refused 503/)
    await c.control('ws/refuse', { ms: 0 })
    open.push(await Socket.open(c, tokens.bob, 'user-bob'))
  })

  it('pushes distinct frames from a template, numbered and picking values in turn, in order', async () => {
    const a = await connect('alice')
    const template = '{"event":"chat.message.created","data":{"id":{n},"conversation_id":{pick},"body":"№{n}"}}'
    await c.control('ws/push', { login: 'alice', template, count: 5, first: 41, pick: [7, 8] })
    await a.got(c, 'user-alice', '__sync')
    const got = a.frames.filter((f) => f.event === 'chat.message.created').map((f) => f.data)
    assert.deepEqual(got, [
      { id: 41, conversation_id: 7, body: '№41' },
      { id: 42, conversation_id: 8, body: '№42' },
      { id: 43, conversation_id: 7, body: '№43' },
      { id: 44, conversation_id: 8, body: '№44' },
      { id: 45, conversation_id: 7, body: '№45' },
    ])
    const r = await c.call('POST', '/__control/ws/push', { body: { template: '{pick}', count: 2 } })
    assert.equal(r.status, 400, 'a {pick} needs its list')
  })

  it('answers the heartbeat, and fails as a stuck service does: a handshake never answered, a silent socket', async () => {
    const a = await connect('alice')
    a.ws.send(JSON.stringify({ action: 'ping' }))
    assert.deepEqual(await a.event('pong'), { event: 'pong', data: {} })

    // Hung: the opening neither succeeds nor fails, however long the client waits.
    await c.control('ws/hang', { ms: 60_000 })
    const hanging = Socket.open(c, tokens.bob, 'user-bob').then(
      () => 'opened',
      (e: Error) => e.message,
    )
    const outcome = await Promise.race([hanging, new Promise((r) => setTimeout(() => r('still waiting'), 400))])
    assert.equal(outcome, 'still waiting')
    await c.control('ws/hang', { ms: 0 })
    open.push(await Socket.open(c, tokens.bob, 'user-bob'))

    // Silent: open, but no event and no pong reaches the socket, until it speaks again.
    await c.control('ws/silence', { login: 'alice' })
    a.ws.send(JSON.stringify({ action: 'ping' }))
    await c.control('ws/push', { login: 'alice', event: 'contacts.book.invalidate' })
    await assert.rejects(a.event('pong', 300))
    assert.ok(!a.frames.some((f) => f.event === 'contacts.book.invalidate'), 'no event reached it')
    assert.equal(a.ws.readyState, a.ws.OPEN)
    await c.control('ws/silence', { login: 'alice', silent: false })
    a.ws.send(JSON.stringify({ action: 'ping' }))
    await a.event('pong')
    await c.svc.reset() // ends the hung opening too
    assert.match(String(await hanging), /socket hang up|ECONNRESET|closed|refused/)
  })
})
