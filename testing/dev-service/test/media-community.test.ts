import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { discPng } from '../src/state/png.ts'
import { start, type Client } from './helpers.ts'

let c: Client
let alice: string
let bob: string
let carol: string
before(async () => {
  c = await start()
})
after(() => c.svc.close())
beforeEach(async () => {
  await c.svc.reset()
  ;[alice, bob, carol] = await Promise.all(['alice', 'bob', 'carol'].map(async (l) => (await c.session(l)).access_token))
})

async function upload(token: string | undefined, file?: Blob, name = 'pic.png') {
  const form = new FormData()
  if (file) form.append('file', file, name)
  const res = await fetch(`${c.svc.url}/api/v1/media/upload`, {
    method: 'POST',
    headers: token ? { Authorization: `Bearer ${token}` } : {},
    body: form,
  })
  return { status: res.status, body: await res.json() }
}

const sign = (token: string, media_id: string, extra: object = {}) =>
  c.call('POST', '/api/v1/media/sign', { token, body: { media_id, expires_in_seconds: 3600, thumbnail: false, ...extra } })

describe('media', () => {
  it('uploads a file, signs it and serves the same bytes', async () => {
    const png = discPng(40, [10, 20, 30])
    const up = await upload(alice, new Blob([new Uint8Array(png)], { type: 'image/png' }))
    assert.equal(up.status, 200)
    assert.deepEqual(
      [up.body.media_type, up.body.mime_type, up.body.file_size, up.body.width, up.body.height],
      ['image', 'image/png', png.length, 40, 40],
    )
    const signed = await sign(bob, up.body.media_id)
    assert.equal(signed.status, 200)
    assert.ok(signed.body.expires_at < 1e12, 'expiry in seconds')
    const res = await fetch(signed.body.access_url)
    assert.equal(res.status, 200)
    assert.equal(res.headers.get('content-type'), 'image/png')
    assert.ok(Buffer.from(await res.arrayBuffer()).equals(png))

    const part = await fetch(signed.body.access_url, { headers: { Range: 'bytes=0-3' } })
    assert.equal(part.status, 206)
    assert.deepEqual([...new Uint8Array(await part.arrayBuffer())], [0x89, 0x50, 0x4e, 0x47])
  })

  it('refuses tampered and expired addresses and bad uploads with {error, message}', async () => {
    const id = (await upload(alice, new Blob(['hello'], { type: 'text/plain' }), 'a.txt')).body.media_id
    const url = new URL((await sign(alice, id)).body.access_url)
    const thumb = new URL(url)
    thumb.searchParams.set('thumb', '1')
    for (const bad of [thumb, new URL(url.href.replace(id, `${id}x`))]) {
      const r = await fetch(bad)
      assert.equal(r.status, 403)
      assert.equal((await r.json()).error, 'invalid_signature')
    }
    const cases: [Awaited<ReturnType<typeof upload>>, number, string][] = [
      [await upload(alice), 400, 'no_file'],
      [await upload(undefined, new Blob(['x'])), 401, 'unauthorized'],
    ]
    for (const [r, status, error] of cases) {
      assert.equal(r.status, status)
      assert.equal(r.body.error, error)
      assert.equal(typeof r.body.message, 'string')
    }
    const missing = await sign(alice, 'm_nothing')
    assert.deepEqual([missing.status, missing.body.error], [404, 'not_found'])
    await c.control('clock/advance', { seconds: 3601 })
    const late = await fetch(url)
    assert.deepEqual([late.status, (await late.json()).error], [403, 'url_expired'])

  })
})

describe('media signing faults', () => {
  it('fails the signing of one medium only, as often as asked, and leaves the others alone', async () => {
    const [one, other] = ['seed-sticker-1-1', 'seed-sticker-1-2']
    await c.control('faults', { method: 'POST', path: '/api/v1/media/sign', media_id: one, status: 500, times: 2 })
    assert.equal((await sign(alice, other)).status, 200, 'another medium is signed')
    assert.equal((await sign(alice, one)).status, 500)
    assert.equal((await sign(alice, one)).status, 500)
    const third = await sign(alice, one)
    assert.equal(third.status, 200, 'the fault is used up')
    assert.match(third.body.access_url, /seed-sticker-1-1/)
  })
})

describe('communities', () => {
  const channels = async (token: string, id = '1') => (await c.call('GET', `/v1/communities/${id}/channels`, { token })).body.data

  it('lists memberships, hides private communities from outsiders', async () => {
    const mine = (await c.call('GET', '/v1/communities', { token: alice })).body.data
    assert.deepEqual(mine.map((x: any) => x.name), ['KAVRO Community'])
    assert.equal((await c.call('GET', '/v1/communities/1', { token: carol })).body.data.member_count, 2, 'public: anyone may look')
    const hidden = await c.call('GET', '/v1/communities/2', { token: alice })
    assert.deepEqual([hidden.status, hidden.body.code], [404, 'not_found'])
    assert.equal((await c.call('POST', '/v1/communities/2/join', { token: alice })).status, 403)
    const found = (await c.call('GET', '/v1/communities/search?q=kavro', { token: carol })).body.data
    assert.deepEqual(found.map((x: any) => [x.id, x.member_count]), [['1', 2]])
    const { data } = await channels(carol)
    const lists = await channels(carol)
    assert.equal(data, undefined)
    assert.deepEqual(lists.channels.map((ch: any) => [ch.name, ch.type]), [['общий', 'text'], ['новости', 'text'], ['Общий', 'voice']])
    // a voice channel has its chat as a text channel does; another community's channel is not found
    const chat = (channel: string, community = '1') =>
      c.call('GET', `/api/v1/chat/conversations/by-channel?community_id=${community}&channel_id=${channel}`, { token: bob })
    const voiceChat = await chat('3')
    assert.deepEqual([voiceChat.status, voiceChat.body.name], [200, 'Общий'])
    assert.equal((await chat('3')).body.id, voiceChat.body.id, 'one conversation per channel')
    assert.equal((await chat('3', '2')).status, 404)
  })

  it('crowds a community with channels and made-up members on request', async () => {
    assert.deepEqual(await c.control('community/crowd', { community_id: '1', channels: 5000, members: 20_000 }), { channels: 5003, members: 20_002 })
    const lists = await channels(bob)
    assert.deepEqual([lists.channels.length, lists.channels.at(-1).name], [5003, 'канал-5000'])
    const members = (await c.call('GET', '/v1/communities/1/members', { token: bob })).body.data
    assert.deepEqual([members.length, members.at(-1)], [20_002, { user_id: 'user-crowd-20000', role_ids: [], nickname: 'участник-20000', joined_at: members.at(-1).joined_at }])
    assert.equal((await c.call('GET', '/v1/communities/1', { token: carol })).body.data.member_count, 20_002)
    assert.equal((await c.call('POST', '/__control/community/crowd', { body: { community_id: '99', members: 1 } })).status, 404)
  })

  it('creates a community with its defaults and lets only its owner manage it, whatever a role grants', async () => {
    const created = await c.call('POST', '/v1/communities', { token: carol, body: { name: 'Клуб Карины', description: '', is_public: true } })
    assert.equal(created.status, 201)
    assert.equal(created.body.owner_id, 'user-carol')
    const id = created.body.id
    const lists = await channels(carol, id)
    assert.equal(lists.channels.length, 2)
    assert.equal(lists.categories.length, 2)
    await c.call('POST', `/v1/communities/${id}/join`, { token: bob })
    const newChannel = { type: 'text', name: 'флуд', category_id: null }
    const ch = await c.call('POST', `/v1/communities/${id}/channels`, { token: carol, body: newChannel })
    assert.equal(ch.status, 201)
    assert.equal(ch.body.category_id, null)
    // bob's role holds every bit, Administrator and bit 31 included.
    const role = await c.call('POST', `/v1/communities/${id}/roles`, {
      token: carol,
      body: { name: 'Всё можно', color: 0x22aa44, position: 1, permissions: 4294967295, mentionable: false, show_separately: false },
    })
    assert.equal(role.status, 201)
    assert.equal((await c.call('PUT', `/v1/communities/${id}/members/user-bob/roles`, { token: carol, body: { role_ids: [role.body.id] } })).status, 204)
    const stored = (await c.call('GET', `/v1/communities/${id}/roles`, { token: carol })).body.data.find((r: any) => r.id === role.body.id)
    assert.equal(stored.permissions, 4294967295, 'all 32 bits, bit 31 included')

    const cat = lists.categories[0].id
    const everyone = (await c.call('GET', `/v1/communities/${id}/roles`, { token: carol })).body.data.find((r: any) => r.is_everyone).id
    const before = async () => [await channels(carol, id), (await c.call('GET', `/v1/communities/${id}/roles`, { token: carol })).body.data,
      (await c.call('GET', `/v1/communities/${id}/members`, { token: carol })).body.data, (await c.call('GET', `/v1/communities/${id}`, { token: carol })).body.data,
      (await c.call('GET', `/v1/communities/${id}/channels/permissions`, { token: carol })).body.data]
    const unchanged = await before()
    const managing: Array<[string, string, object?]> = [
      ['PUT', `/v1/communities/${id}`, { name: 'Клуб Бориса' }],
      ['POST', `/v1/communities/${id}/channels`, newChannel],
      ['PUT', `/v1/communities/${id}/channels/${ch.body.id}`, { name: 'моё' }],
      ['DELETE', `/v1/communities/${id}/channels/${ch.body.id}`],
      ['POST', `/v1/communities/${id}/categories`, { name: 'Моя' }],
      ['PUT', `/v1/communities/${id}/categories/${cat}`, { name: 'Моя' }],
      ['DELETE', `/v1/communities/${id}/categories/${cat}`],
      ['POST', `/v1/communities/${id}/roles`, { name: 'Ещё' }],
      ['PUT', `/v1/communities/${id}/roles/${role.body.id}`, { permissions: 0 }],
      ['DELETE', `/v1/communities/${id}/roles/${role.body.id}`],
      ['PUT', `/v1/communities/${id}/members/user-bob/roles`, { role_ids: [] }],
      ['PUT', `/v1/communities/${id}/members/user-carol/nickname`, { nickname: 'Карл' }],
      ['DELETE', `/v1/communities/${id}/members/user-bob`],
      ['PUT', `/v1/channels/${ch.body.id}/permissions`, { role_id: everyone, allow: 0, deny: 1024 }],
      ['DELETE', `/v1/channels/${ch.body.id}/permissions?role_id=${everyone}`],
    ]
    for (const [method, path, body] of managing) {
      const answer = await c.call(method, path, { token: bob, body })
      assert.deepEqual([answer.status, answer.body.code], [403, 'forbidden'], `${method} ${path}`)
    }
    assert.deepEqual(await before(), unchanged, 'nothing a refused request touched changed')
    assert.equal((await c.call('PUT', `/v1/communities/${id}/members/user-bob/nickname`, { token: bob, body: { nickname: 'Боб' } })).status, 204, 'one\'s own nickname')

    // Anyone may send the order as it is; only the owner may change it.
    const order = (list: typeof lists) => ({
      items: [
        ...list.categories.map((x: any) => ({ id: x.id, type: 'category', parent_id: null, position: x.position })),
        ...list.channels.map((x: any) => ({ id: x.id, type: 'channel', parent_id: x.category_id, position: x.position })),
      ],
    })
    const reorder = (token: string, body: object) => c.call('PUT', `/v1/communities/${id}/channels/reorder`, { token, body })
    assert.equal((await reorder(bob, order(await channels(carol, id)))).status, 204, 'the order shown, sent back')
    const moved = { items: [{ id: ch.body.id, type: 'channel', parent_id: cat, position: 0 }] }
    assert.equal((await reorder(bob, moved)).status, 403)
    assert.equal((await channels(carol, id)).channels.find((x: any) => x.id === ch.body.id).category_id, null)
    assert.equal((await reorder(carol, moved)).status, 204)
    assert.equal((await channels(carol, id)).channels.find((x: any) => x.id === ch.body.id).category_id, cat)
    const bad = { items: [{ id: ch.body.id, type: 'channel', parent_id: null, position: 5 }, { id: 'nope', type: 'channel', parent_id: null, position: 0 }] }
    assert.equal((await reorder(carol, bad)).status, 404)
    const kept = (await channels(carol, id)).channels.find((x: any) => x.id === ch.body.id)
    assert.deepEqual([kept.category_id, kept.position], [cat, 0], 'a refused order changes nothing')
  })

  it('applies channel overrides in order to who may read a channel', async () => {
    // carol is not a member: "@everyone" plus the overrides that name her.
    const byChannel = (token: string) => c.call('GET', '/api/v1/chat/conversations/by-channel?community_id=1&channel_id=1', { token })
    assert.equal((await byChannel(carol)).status, 200)
    const deny = { role_id: '1', allow: 0, deny: 1024 }
    assert.equal((await c.call('PUT', '/v1/channels/1/permissions', { token: bob, body: deny })).status, 403, 'the owner\'s alone')
    assert.equal((await c.call('PUT', '/v1/channels/1/permissions', { token: alice, body: deny })).status, 204)
    assert.equal((await byChannel(carol)).status, 404)
    await c.call('PUT', '/v1/channels/1/permissions', { token: alice, body: { user_id: 'user-carol', allow: 1024, deny: 0 } })
    assert.equal((await byChannel(carol)).status, 200)
    const overrides = (await c.call('GET', '/v1/communities/1/channels/permissions', { token: alice })).body.data
    assert.deepEqual(overrides['1'], [deny, { user_id: 'user-carol', allow: 1024, deny: 0 }])
    // Stored order does not matter: "@everyone", then roles, then the member's own override.
    await c.call('DELETE', '/v1/channels/1/permissions?role_id=1', { token: alice })
    await c.call('PUT', '/v1/channels/1/permissions', { token: alice, body: deny })
    assert.deepEqual((await c.call('GET', '/v1/communities/1/channels/permissions', { token: alice })).body.data['1'][0].user_id, 'user-carol')
    assert.equal((await byChannel(carol)).status, 200, 'the own override wins, listed first or last')
    await c.call('DELETE', '/v1/channels/1/permissions?user_id=user-carol', { token: alice })
    assert.equal((await byChannel(carol)).status, 404)
    await c.call('PUT', '/v1/channels/1/permissions', { token: alice, body: { role_id: '2', allow: 1024, deny: 0 } })
    assert.equal((await byChannel(bob)).status, 200, 'a role override outranks "@everyone"')
    assert.equal((await byChannel(alice)).status, 200, 'the owner reads everything')
    assert.equal((await c.call('PUT', '/v1/channels/1/permissions', { token: alice, body: { role_id: '1', user_id: 'x', allow: 0, deny: 0 } })).status, 400)
  })
})

describe('guest access', () => {
  const info = (code: string) => c.call('GET', `/v1/guest/invites/${code}`)
  const enter = (code: string, nickname: string) => c.call('POST', `/v1/guest/invites/${code}/enter`, { body: { nickname } })

  it('creates an invite, shows it publicly and lets a guest into its one channel', async () => {
    const inv = await c.call('POST', '/v1/communities/1/channels/1/guest-invites', {
      token: alice,
      body: { guest_role_id: null, expires_in_minutes: 60, max_guests: 1, session_max_seconds: 120 },
    })
    assert.equal(inv.status, 201)
    assert.deepEqual([inv.body.status, inv.body.used_guests, inv.body.role_name], ['active', 0, '@everyone'])
    const pub = await info(inv.body.code)
    assert.deepEqual(
      [pub.body.community_name, pub.body.channel_name, pub.body.is_public, pub.body.active, pub.body.max_guests],
      ['KAVRO Community', 'общий', true, true, 1],
    )

    const g = await enter(inv.body.code, '  Гость  ')
    assert.equal(g.status, 200)
    assert.match(g.body.guest_user_id, /^guest_/)
    assert.equal(g.body.nickname, 'Гость')
    const token = g.body.access_token
    const conv = g.body.conversation_id
    const sent = await c.call('POST', `/api/v1/chat/conversations/${conv}/messages`, { token, body: { body: 'Всем привет' } })
    assert.equal(sent.status, 201)
    assert.equal(sent.body.data.user.name, 'Гость')
    const other = (await c.call('GET', '/api/v1/chat/conversations', { token: alice })).body.data.find((x: any) => x.type === 'direct').id
    assert.equal((await c.call('GET', `/api/v1/chat/conversations/${other}/messages`, { token })).status, 404)
    const list = (await c.call('GET', '/api/v1/chat/conversations', { token })).body.data
    assert.deepEqual(list.map((x: any) => x.id), [conv])
    const me = await c.call('GET', '/v1/users/me', { token })
    assert.deepEqual([me.status, me.body.code], [403, 'guest_mode'])
    assert.equal((await c.call('GET', '/v1/communities/2', { token })).status, 404)

    const full = await enter(inv.body.code, 'Второй')
    assert.deepEqual([full.status, full.body.code], [410, 'invite_full'])
    assert.equal((await info(inv.body.code)).body.active, false)

    await c.control('clock/advance', { seconds: 121 })
    assert.equal((await c.call('POST', `/api/v1/chat/conversations/${conv}/messages`, { token, body: { body: 'x' } })).status, 401, 'the session ends on time')
  })

  it('refuses guests for private communities, revoked links and blank nicknames', async () => {
    assert.equal((await enter('welcome1', '   ')).status, 400)
    assert.equal((await info('nope')).status, 404)
    const priv = await c.call('POST', '/v1/communities/2/channels/4/guest-invites', {
      token: bob,
      body: { guest_role_id: null, expires_in_minutes: 60, max_guests: 5, session_max_seconds: 60 },
    })
    assert.equal(priv.status, 201)
    assert.equal((await info(priv.body.code)).body.is_public, false)
    assert.equal((await enter(priv.body.code, 'Гость')).body.code, 'community_private')

    const invites = (await c.call('GET', '/v1/communities/1/guest-invites', { token: alice })).body.data
    const welcome = invites.find((i: any) => i.code === 'welcome1')
    assert.equal((await c.call('DELETE', `/v1/communities/1/channels/1/guest-invites/${welcome.id}`, { token: alice })).status, 204)
    assert.equal((await enter('welcome1', 'Гость')).body.code, 'invite_revoked')
  })

  it('ends the sessions of a deleted invite', async () => {
    const g = (await enter('welcome1', 'Гость')).body
    const invites = (await c.call('GET', '/v1/communities/1/guest-invites', { token: alice })).body.data
    assert.equal(invites[0].used_guests, 1)
    await c.call('DELETE', `/v1/communities/1/guest-invites/${invites[0].id}`, { token: alice })
    const r = await c.call('GET', '/api/v1/chat/conversations/by-channel?community_id=1&channel_id=1', { token: g.access_token })
    assert.equal(r.status, 401)
  })
})
