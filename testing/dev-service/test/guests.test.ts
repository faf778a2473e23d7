import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { Socket, start, type Client } from './helpers.ts'

// Seeded: community 1 (public, alice's) with the text channels 1 "общий" (conversation 4) and 2
// "новости" and the voice channel 3; community 2 (private, bob's) with channel 4.
let c: Client
let alice: string
before(async () => {
  c = await start()
})
after(() => c.svc.close())
beforeEach(async () => {
  await c.svc.reset()
  alice = (await c.session('alice')).access_token
})

async function guestOf(channelId: string, sessionSeconds = 120) {
  const inv = await c.call('POST', `/v1/communities/1/channels/${channelId}/guest-invites`, {
    token: alice,
    body: { guest_role_id: null, expires_in_minutes: 60, max_guests: 5, session_max_seconds: sessionSeconds },
  })
  assert.equal(inv.status, 201)
  const g = await c.call('POST', `/v1/guest/invites/${encodeURIComponent(inv.body.code)}/enter`, { body: { nickname: 'Гость' } })
  assert.equal(g.status, 200)
  return g.body as { access_token: string; guest_user_id: string; conversation_id: number }
}

describe('a guest is confined to its channel', () => {
  it('every route outside its community and channel is refused', async () => {
    const g = await guestOf('1')
    const other = (await c.call('GET', '/api/v1/chat/conversations/by-channel?community_id=1&channel_id=2', { token: alice })).body.id
    const cases: Array<[string, string, unknown, number]> = [
      ['GET', '/v1/communities/1/channels', undefined, 200],
      ['GET', `/api/v1/chat/conversations/${g.conversation_id}/messages`, undefined, 200],
      ['GET', '/v1/communities/2', undefined, 404],
      ['GET', '/v1/communities/2/channels', undefined, 404],
      ['GET', '/v1/communities/2/members', undefined, 404],
      ['GET', '/v1/communities/search?q=KAVRO', undefined, 403],
      ['POST', '/v1/communities/1/join', {}, 403],
      ['PUT', '/v1/communities/1', { name: 'x' }, 403],
      ['POST', '/v1/communities/1/channels', { name: 'x', type: 'text' }, 403],
      ['GET', '/v1/communities/1/guest-invites', undefined, 403],
      ['POST', '/v1/communities/1/channels/1/guest-invites', { expires_in_minutes: 1, max_guests: 1, session_max_seconds: 60 }, 403],
      ['GET', '/api/v1/chat/conversations/by-channel?community_id=1&channel_id=2', undefined, 404],
      ['GET', `/api/v1/chat/conversations/${other}/messages`, undefined, 404],
      ['POST', `/api/v1/chat/conversations/${other}/messages`, { body: 'x' }, 404],
      ['GET', '/api/v1/chat/conversations/1/messages', undefined, 404],
      ['POST', '/api/v1/chat/conversations', { participant_ids: ['user-bob'] }, 403],
      ['POST', '/api/v1/voice/token', { room: '3' }, 403],
      ['POST', '/api/v1/voice/token', { room: 'call-1' }, 403],
      ['GET', '/v1/users/me', undefined, 403],
      ['GET', '/api/v1/chat/stickers/packs', undefined, 403],
      ['GET', '/api/v1/chat/call-history', undefined, 403],
    ]
    for (const [method, path, body, status] of cases) {
      const r = await c.call(method, path, { token: g.access_token, body })
      assert.equal(r.status, status, `${method} ${path}: ${JSON.stringify(r.body)}`)
    }
  })

  it('its socket hears only its channel and may not call anyone', async () => {
    const g = await guestOf('1')
    const ws = await Socket.open(c, g.access_token, g.guest_user_id)
    const bob = await Socket.open(c, (await c.session('bob')).access_token, 'user-bob')
    const other = (await c.call('GET', '/api/v1/chat/conversations/by-channel?community_id=1&channel_id=2', { token: alice })).body.id
    ws.send({ action: 'subscribe', conversation_id: other })
    ws.send({ action: 'subscribe', conversation_id: g.conversation_id })
    ws.send({ action: 'subscribe_voice_channel', community_id: '3' })
    await c.control('messages', { conversation_id: other, login: 'alice', body: 'не для гостя' })
    await c.control('messages', { conversation_id: g.conversation_id, login: 'alice', body: 'для гостя' })
    const seen = await ws.event('chat.message.created')
    assert.equal(seen.data.conversation_id, g.conversation_id)
    assert.equal(await ws.got(c, g.guest_user_id, 'voice.participants.update'), false, 'another channel\u2019s voice list')
    assert.equal(ws.frames.filter((f) => f.event === 'chat.message.created').length, 0)

    ws.send({ action: 'call_invite', payload: { callee_id: 'user-bob', type: 'audio' } })
    assert.equal((await ws.event('call.error')).data.reason, 'guest_mode')
    assert.equal(await bob.got(c, 'user-bob', 'call.invite'), false)
    ws.close()
    bob.close()
  })
})

describe('a guest session ends with the service clock', () => {
  it('the voice channel\u2019s followers see the guest come and go; its socket closes and its token stops working', async () => {
    const g = await guestOf('3', 120)
    const follower = await Socket.open(c, alice, 'user-alice')
    follower.send({ action: 'subscribe_voice_channel', community_id: '3' })
    assert.deepEqual((await follower.event('voice.participants.update')).data.users, [])
    const ws = await Socket.open(c, g.access_token, g.guest_user_id)
    const voice = await c.call('POST', '/api/v1/voice/token', { token: g.access_token, body: { room: '3', device_id: 'd' } })
    assert.equal(voice.status, 200)
    assert.deepEqual((await follower.event('voice.participants.update')).data.users, [g.guest_user_id])

    await c.control('clock/advance', { seconds: 60 })
    assert.equal((await c.call('POST', '/api/v1/chat/ws-ticket', { token: g.access_token })).status, 200, 'still inside its time')
    await c.control('clock/advance', { seconds: 61 })
    assert.deepEqual((await follower.event('voice.participants.update')).data.users, [])
    assert.equal((await ws.closed).code, 4001)
    assert.equal((await c.call('POST', '/api/v1/chat/ws-ticket', { token: g.access_token })).status, 401)
    assert.equal((await c.call('GET', '/v1/communities/1/channels', { token: g.access_token })).status, 401)
    follower.close()
  })

  it('a ticket taken in time opens no socket once the session is over', async () => {
    const g = await guestOf('1', 60)
    await c.control('clock/advance', { seconds: 30 })
    const t = await c.call('POST', '/api/v1/chat/ws-ticket', { token: g.access_token })
    // The ticket would still open a socket for 30 s more; the session is over in 30.
    await c.control('clock/advance', { seconds: 31 })
    await assert.rejects(Socket.connect(c, g.guest_user_id, t.body.ticket), /refused 401/)
  })
})
