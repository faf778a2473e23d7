import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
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

const CHAT = '/api/v1/chat'
const directAB = async () => (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data.find((x: any) => x.peer_user_id === 'user-bob')

describe('conversations', () => {
  it('lists the caller\'s conversations with the record shape, named after the peer', async () => {
    const r = await c.call('GET', `${CHAT}/conversations`, { token: alice })
    assert.equal(r.status, 200)
    const ab = r.body.data.find((x: any) => x.peer_user_id === 'user-bob')
    assert.equal(ab.type, 'direct')
    assert.equal(ab.name, 'Борис Петров')
    assert.equal(ab.unread_count, 1)
    assert.equal(ab.last_message.body, 'Привет! Как дела?')
    for (const key of ['avatar_media_id', 'is_pinned', 'pin_order', 'last_message_at', 'history_revision', 'community_id', 'channel_id', 'participants']) {
      assert.ok(key in ab, key)
    }
    const forCarol = (await c.call('GET', `${CHAT}/conversations`, { token: carol })).body.data
    assert.ok(!forCarol.some((x: any) => x.id === ab.id), 'only the participants see a conversation')
  })

  it('pads one user\'s list with made-up conversations after the real ones, until a reset', async () => {
    const real = (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data
    await c.control('conversations/padding', { login: 'alice', count: 20_000 })
    const padded = (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data
    assert.equal(padded.length, real.length + 20_000)
    assert.deepEqual(padded.slice(0, real.length), real)
    const last = padded.at(-1)
    assert.equal(last.id, 1_000_000 + 19_999)
    assert.equal(last.peer_user_id, 'user-pad-19999')
    assert.ok(last.last_message_at < real.at(-1).last_message_at || real.at(-1).last_message_at === null)
    assert.equal((await c.call('GET', `${CHAT}/conversations`, { token: bob })).body.data.length < 100, true)
    await c.svc.reset()
    const token = (await c.session('alice')).access_token
    assert.equal((await c.call('GET', `${CHAT}/conversations`, { token })).body.data.length, real.length)
  })

  it('opens an existing direct chat instead of a second one', async () => {
    const ab = await directAB()
    const r = await c.call('POST', `${CHAT}/conversations`, { token: alice, body: { participant_ids: ['user-bob'] } })
    assert.deepEqual([r.status, r.body.id], [200, ab.id])
    const fresh = await c.call('POST', `${CHAT}/conversations`, { token: bob, body: { participant_ids: ['user-carol'] } })
    assert.equal(fresh.status, 201)
    const group = await c.call('POST', `${CHAT}/conversations`, { token: bob, body: { type: 'group', name: 'Тест', participant_ids: ['user-carol', 'user-alice'] } })
    assert.equal(group.status, 201)
    assert.equal(group.body.type, 'group')
    const bad = await c.call('POST', `${CHAT}/conversations`, { token: bob, body: { participant_ids: ['user-nobody'] } })
    assert.equal(bad.status, 404)
  })

  it('pages messages newest first', async () => {
    const ab = await directAB()
    const first = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=50`, { token: alice })).body
    assert.equal(first.data.length, 50)
    assert.equal(first.meta.has_more, true)
    assert.equal(first.data[0].body, 'Привет! Как дела?')
    assert.ok(first.data[0].id > first.data[49].id)
    const oldest = first.data[49].id
    const second = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=50&before_id=${oldest}`, { token: alice })).body
    assert.equal(second.data.length, 10)
    assert.equal(second.meta.has_more, false)
    assert.ok(second.data.every((m: any) => m.id < oldest))
  })

  it('keeps a conversation away from outsiders without telling it exists', async () => {
    const ab = await directAB()
    for (const [method, path] of [['GET', 'messages'], ['PUT', 'read'], ['GET', 'participants']]) {
      const r = await c.call(method, `${CHAT}/conversations/${ab.id}/${path}`, { token: carol })
      assert.deepEqual([r.status, r.body.code], [404, 'not_found'], path)
    }
    assert.equal((await c.call('GET', `${CHAT}/conversations/abc/messages`, { token: alice })).status, 400)
  })
})

describe('messages', () => {
  it('sends a text message, once per client message id', async () => {
    const ab = await directAB()
    const body = { body: '  Привет  ', client_message_id: 'cm-1', type: 'text', attachments: [] }
    const r = await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: alice, body })
    assert.equal(r.status, 201)
    const m = r.body.data
    assert.equal(m.body, 'Привет')
    assert.equal(m.client_message_id, 'cm-1')
    assert.equal(m.sender_id, 'user-alice')
    assert.equal(m.user.name, 'Алиса Иванова')
    assert.equal(m.read_by_others, false)
    const again = await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: alice, body })
    assert.equal(again.body.data.id, m.id, 'a repeated send is not a second message')

    await c.call('PUT', `${CHAT}/conversations/${ab.id}/read`, { token: bob })
    const page = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=1`, { token: alice })).body.data
    assert.equal(page[0].read_by_others, true)
  })

  it('refuses empty messages, unknown media and replies to other chats', async () => {
    const ab = await directAB()
    const group = (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data.find((x: any) => x.type === 'group')
    const elsewhere = group.last_message.id
    const cases: unknown[] = [
      { body: '   ', type: 'text' },
      { body: 'x', type: 'system' },
      { body: '', type: 'image', attachments: [{ media_id: 'm_missing', type: 'image' }] },
      { body: 'x', reply_to_message_id: elsewhere },
      { body: 'x'.repeat(4001) },
    ]
    for (const body of cases) {
      const r = await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: alice, body })
      assert.deepEqual([r.status, r.body.code], [400, 'validation_error'], JSON.stringify(body).slice(0, 80))
    }
  })

  it('edits, deletes and reacts with the sender\'s rights and the two-reaction limit', async () => {
    const ab = await directAB()
    const mine = (await c.call('POST', `${CHAT}/conversations/${ab.id}/messages`, { token: alice, body: { body: 'мой текст' } })).body.data
    const url = `${CHAT}/conversations/${ab.id}/messages/${mine.id}`
    assert.equal((await c.call('PUT', url, { token: bob, body: { body: 'чужое' } })).status, 403)
    assert.equal((await c.call('PUT', url, { token: alice, body: { body: 'исправлено' } })).status, 204)

    const react = (emoji: string, token = bob) => c.call('POST', `${url}/reactions`, { token, body: { emoji } })
    assert.equal((await react('heart')).status, 204)
    assert.equal((await react('fire')).status, 204)
    const third = await react('eyes')
    assert.deepEqual([third.status, third.body.code], [409, 'reaction_limit'])
    assert.equal((await react('not-a-key')).status, 400)
    assert.equal((await c.call('DELETE', `${url}/reactions/heart`, { token: bob })).status, 204)
    assert.equal((await react('Moon-face-new')).status, 204)
    const page = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=1`, { token: alice })).body.data[0]
    assert.equal(page.body, 'исправлено')
    assert.equal(page.is_edited, true)
    assert.deepEqual(page.reactions.map((x: any) => [x.emoji, x.count, x.self]), [['fire', 1, false], ['Moon-face-new', 1, false]])

    assert.equal((await c.call('DELETE', url, { token: bob, body: { scope: 'for_everyone' } })).status, 403)
    assert.equal((await c.call('DELETE', url, { token: bob, body: { scope: 'for_me' } })).status, 204)
    const bobSees = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=1`, { token: bob })).body.data[0]
    assert.notEqual(bobSees.id, mine.id)
    assert.equal((await c.call('DELETE', url, { token: alice, body: { scope: 'for_everyone' } })).status, 204)
    assert.equal((await c.call('PUT', url, { token: alice, body: { body: 'x' } })).status, 404)
  })

  it('forwards copies that name the original author', async () => {
    const ab = await directAB()
    const group = (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data.find((x: any) => x.type === 'group')
    const original = (await c.call('GET', `${CHAT}/conversations/${ab.id}/messages?limit=1`, { token: alice })).body.data[0]
    const r = await c.call('POST', `${CHAT}/conversations/${group.id}/forward`, { token: alice, body: { message_ids: [original.id], source_conversation_id: ab.id } })
    assert.equal(r.status, 204)
    const copy = (await c.call('GET', `${CHAT}/conversations/${group.id}/messages?limit=1`, { token: carol })).body.data[0]
    assert.equal(copy.is_forwarded, true)
    assert.equal(copy.forwarded_from_id, original.sender_id)
    assert.equal(copy.body, original.body)
    const outsider = await c.call('POST', `${CHAT}/conversations/${group.id}/forward`, { token: carol, body: { message_ids: [original.id], source_conversation_id: ab.id } })
    assert.equal(outsider.status, 404, 'one cannot forward from a chat one cannot read')
  })

  it('pins at most five conversations', async () => {
    const ids: number[] = []
    for (const peer of ['user-carol', 'user-newbie']) {
      ids.push((await c.call('POST', `${CHAT}/conversations`, { token: bob, body: { participant_ids: [peer] } })).body.id)
    }
    for (let i = 0; i < 2; i++) {
      ids.push((await c.call('POST', `${CHAT}/conversations`, { token: bob, body: { type: 'group', name: `g${i}`, participant_ids: ['user-carol'] } })).body.id)
    }
    ids.push((await directAB()).id)
    for (const id of ids) assert.equal((await c.call('PUT', `${CHAT}/conversations/${id}/pin`, { token: bob })).status, 204)
    const group = (await c.call('GET', `${CHAT}/conversations`, { token: bob })).body.data.find((x: any) => x.name === 'Проект KAVRO')
    const sixth = await c.call('PUT', `${CHAT}/conversations/${group.id}/pin`, { token: bob })
    assert.deepEqual([sixth.status, sixth.body.code], [409, 'pin_limit'])
    await c.call('PUT', `${CHAT}/conversations/pins/order`, { token: bob, body: { conversation_ids: [...ids].reverse() } })
    const list = (await c.call('GET', `${CHAT}/conversations`, { token: bob })).body.data
    assert.equal(list.find((x: any) => x.id === ids[0]).pin_order, 4)
  })
})

describe('groups', () => {
  it('applies the group roles and the admin permission mask', async () => {
    const group = (await c.call('GET', `${CHAT}/conversations`, { token: alice })).body.data.find((x: any) => x.type === 'group')
    const url = `${CHAT}/conversations/${group.id}`
    const parts = (await c.call('GET', `${url}/participants`, { token: carol })).body.data
    assert.deepEqual(parts.map((p: any) => [p.id, p.role]), [['user-alice', 'owner'], ['user-bob', 'admin'], ['user-carol', 'member']])
    assert.deepEqual((await c.call('GET', `${url}/admin-permissions`, { token: carol })).body, { permissions: 60 })

    assert.equal((await c.call('PATCH', url, { token: carol, body: { name: 'Моя' } })).status, 403, 'a member cannot rename')
    assert.equal((await c.call('PATCH', url, { token: bob, body: { name: 'Новое имя' } })).status, 204, 'an admin may (RenameGroup)')
    assert.equal((await c.call('PATCH', `${url}/participants/user-carol`, { token: bob, body: { role: 'admin' } })).status, 403, 'ManageRoles is not in 60')
    assert.equal((await c.call('PUT', `${url}/admin-permissions`, { token: bob, body: { permissions: 127 } })).status, 403, 'only the owner sets the mask')
    const set = await c.call('PUT', `${url}/admin-permissions`, { token: alice, body: { permissions: 62 } })
    assert.deepEqual(set.body, { permissions: 62 })
    assert.equal((await c.call('PATCH', `${url}/participants/user-carol`, { token: bob, body: { role: 'admin' } })).status, 204)
    assert.equal((await c.call('DELETE', `${url}/participants/user-alice`, { token: bob })).status, 403, 'nobody removes the owner')
    assert.equal((await c.call('DELETE', `${url}/participants/user-carol`, { token: carol })).status, 204, 'anyone may leave')
  })
})

describe('people, aliases, stickers', () => {
  it('answers presence, profiles (with privacy) and aliases', async () => {
    const presence = await c.call('POST', `${CHAT}/users/presence`, { token: alice, body: { user_ids: ['user-bob', 7] } })
    assert.deepEqual(presence.body.data.map((p: any) => [p.user_id, p.is_online]), [['user-bob', false], ['7', false]])
    const profiles = (await c.call('POST', `${CHAT}/users/profiles`, { token: carol, body: { user_ids: ['user-alice', 'user-bob', 'nobody'] } })).body.data
    assert.equal(profiles.length, 2)
    const aliceForCarol = profiles.find((p: any) => p.id === 'user-alice')
    assert.equal(aliceForCarol.name, 'Алиса Иванова')
    assert.equal(aliceForCarol.phone, null, 'the phone is for friends only')
    const aliceForBob = (await c.call('POST', `${CHAT}/users/profiles`, { token: bob, body: { user_ids: ['user-alice'] } })).body.data[0]
    assert.equal(aliceForBob.phone, '+79991112233')

    assert.equal((await c.call('PUT', `${CHAT}/contacts/aliases/user-bob`, { token: alice, body: { alias: ' Боря ' } })).status, 204)
    assert.deepEqual((await c.call('GET', `${CHAT}/contacts/aliases`, { token: alice })).body, { aliases: [{ user_id: 'user-bob', alias: 'Боря' }] })
    await c.call('DELETE', `${CHAT}/contacts/aliases/user-bob`, { token: alice })
    assert.deepEqual((await c.call('GET', `${CHAT}/contacts/aliases`, { token: alice })).body, { aliases: [] })
  })

  it('installs, creates and edits sticker packs', async () => {
    const installed = (await c.call('GET', `${CHAT}/stickers/packs`, { token: alice })).body.packs
    assert.deepEqual(
      installed.map((p: any) => [p.name, p.installed, p.sticker_count, p.is_builtin]),
      [['Котики', true, 4, true], ['Мои стикеры', true, 2, false]],
    )
    const page = (await c.call('GET', `${CHAT}/stickers/packs/discover?limit=1`, { token: alice })).body
    assert.equal(page.packs.length, 1)
    assert.equal(page.next_cursor, '1')
    const second = (await c.call('GET', `${CHAT}/stickers/packs/discover?limit=1&cursor=1`, { token: alice })).body
    const smileys = second.packs[0]
    assert.equal(smileys.name, 'Смайлики')
    // The catalogue of the default page size goes on past its first page, and ends.
    const first30 = (await c.call('GET', `${CHAT}/stickers/packs/discover?limit=30`, { token: alice })).body
    assert.equal(first30.packs.length, 30)
    const rest = (await c.call('GET', `${CHAT}/stickers/packs/discover?limit=30&cursor=${first30.next_cursor}`, { token: alice })).body
    assert.equal(rest.packs.length, 3)
    assert.equal(rest.next_cursor, null)
    assert.equal((await c.call('POST', `${CHAT}/stickers/packs/${smileys.id}/install`, { token: alice })).status, 204)
    const byMedia = await c.call('GET', `${CHAT}/stickers/packs/by-sticker/${encodeURIComponent(smileys.stickers[0].media_id)}`, { token: alice })
    assert.equal(byMedia.body.installed, true)

    const mine = await c.call('POST', `${CHAT}/stickers/packs`, { token: alice, body: { name: 'Мои', stickers: [{ media_id: smileys.stickers[0].media_id, emoji: '', width: 64, height: 64 }] } })
    assert.equal(mine.status, 201)
    assert.equal(mine.body.author_id, 'user-alice')
    assert.equal((await c.call('DELETE', `${CHAT}/stickers/packs/${mine.body.id}`, { token: bob })).status, 403)
    assert.equal((await c.call('DELETE', `${CHAT}/stickers/packs/${smileys.id}`, { token: alice })).status, 403, 'built-in packs are nobody\'s')
    const removed = await c.call('DELETE', `${CHAT}/stickers/packs/${mine.body.id}/stickers/${mine.body.stickers[0].id}`, { token: alice })
    assert.equal(removed.status, 204)
  })
})
