// The control API's "another user acts" hooks: each must cause what the real route causes.
import assert from 'node:assert/strict'
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import { Socket, start, type Client } from './helpers.ts'

let c: Client
const tokens: Record<string, string> = {}
const open: Socket[] = []
before(async () => {
  c = await start()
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
const AB = 1 // alice–bob
const GROUP = 2

async function connect(login: string): Promise<Socket> {
  const s = await Socket.open(c, tokens[login], `user-${login}`)
  open.push(s)
  return s
}
/** The bytes behind a media id, through a signed address as the client gets them. */
async function download(mediaId: string): Promise<Buffer> {
  const signed = await c.call('POST', '/api/v1/media/sign', { token: tokens.alice, body: { media_id: mediaId } })
  assert.equal(signed.status, 200, mediaId)
  const res = await fetch(signed.body.access_url)
  assert.equal(res.status, 200)
  return Buffer.from(await res.arrayBuffer())
}
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47])
const listFor = async (login: string) => (await c.call('GET', `${CHAT}/conversations`, { token: tokens[login] })).body.data
const newest = async (login: string, conversationId: number) =>
  (await c.call('GET', `${CHAT}/conversations/${conversationId}/messages?limit=1`, { token: tokens[login] })).body.data[0]

describe('another user sends', () => {
  it('sends text, pictures, voice and stickers with made-up files, echoed like a real send', async () => {
    const a = await connect('alice')
    const text = await c.control('messages', { conversation_id: AB, login: 'bob', body: 'привет', client_message_id: 'cm-bob' })
    const echo = await a.event('chat.message.created')
    assert.deepEqual([echo.data.id, echo.data.body, echo.data.client_message_id, echo.data.type], [text.id, 'привет', 'cm-bob', 'text'])
    const repeat = await c.control('messages', { conversation_id: AB, login: 'bob', body: 'привет', client_message_id: 'cm-bob' })
    assert.equal(repeat.id, text.id, 'a repeated client message id is the same message')

    const cases: [unknown[], Record<string, unknown>, string, string][] = [
      [[{ type: 'image' }], {}, 'image', 'image/png'],
      [[{ type: 'audio', duration_seconds: 3 }], { duration_seconds: 3, waveform_peaks: 'AAEC' }, 'voice', 'audio/webm'],
      [[{ type: 'file', file_name: 'отчёт.pdf', mime_type: 'application/pdf', file_size: 2048 }], {}, 'file', 'application/pdf'],
      [[{ type: 'sticker', media_id: 'seed-sticker-1-1' }], {}, 'sticker', 'image/png'],
    ]
    for (const [attachments, extra, type, mime] of cases) {
      const sent = await c.control('messages', { conversation_id: AB, login: 'bob', attachments, ...extra })
      assert.equal(sent.data.type, type)
      const m = (await a.event('chat.message.created')).data
      assert.deepEqual([m.type, m.has_media, m.mime_type, m.attachments.length], [type, true, mime, 1], type)
      const bytes = await download(m.attachments[0].media_id)
      assert.equal(bytes.subarray(0, 4).equals(PNG), mime === 'image/png', `${type}: a picture is a real PNG`)
      assert.equal(m.attachments[0].file_size, bytes.length)
    }
    const picture = (await newest('alice', AB)).attachments[0]
    assert.ok(picture.media_id.startsWith('seed-sticker'))
    const last = (await listFor('alice')).find((x: any) => x.id === AB).last_message
    assert.deepEqual([last.type, last.has_media, last.mime_type], ['sticker', true, 'image/png'])
    const voice = (await c.call('GET', `${CHAT}/conversations/${AB}/messages?limit=3`, { token: tokens.alice })).body.data[2]
    assert.deepEqual([voice.duration_seconds, voice.waveform_peaks, voice.media_size], [3, 'AAEC', 1024])
  })

  it('refuses what the real route refuses', async () => {
    const bad: Record<string, unknown>[] = [
      { conversation_id: AB, login: 'bob', body: '  ' },
      { conversation_id: AB, login: 'bob', attachments: [{ type: 'image', media_id: 'm_missing' }] },
      { conversation_id: AB, login: 'bob', type: 'voice', attachments: [] },
      { conversation_id: AB, login: 'bob', body: 'x', reply_to_message_id: 999_999 },
    ]
    for (const body of bad) {
      const r = await c.call('POST', '/__control/messages', { body })
      assert.deepEqual([r.status, r.body.code], [400, 'validation_error'], JSON.stringify(body))
    }
    assert.equal((await c.call('POST', '/__control/messages', { body: { conversation_id: 999, login: 'bob', body: 'x' } })).status, 404)
  })

  it('pages a conversation\'s attachments by cursor, by kind', async () => {
    for (let i = 0; i < 5; i++) await c.control('messages', { conversation_id: AB, login: 'bob', attachments: [{ type: 'image' }] })
    await c.control('messages', { conversation_id: AB, login: 'bob', attachments: [{ type: 'audio' }] })
    await c.control('messages', { conversation_id: AB, login: 'bob', attachments: [{ type: 'file' }, { type: 'file' }] })
    const page = (kind: string, cursor?: string) =>
      c.call('GET', `${CHAT}/conversations/${AB}/attachments?kind=${kind}&limit=3${cursor ? `&cursor=${cursor}` : ''}`, { token: tokens.alice })
    const first = (await page('media')).body
    assert.equal(first.data.length, 3)
    assert.equal(typeof first.meta.next_cursor, 'string')
    const second = (await page('media', first.meta.next_cursor)).body
    assert.deepEqual([second.data.length, second.meta.next_cursor], [2, null])
    const ids = [...first.data, ...second.data].map((x: any) => x.id)
    assert.deepEqual(ids, [...ids].sort((x, y) => y - x), 'newest first, no repeats')
    for (const item of first.data) {
      assert.ok(item.message_id > 0 && item.media_id && item.created_at)
      assert.equal(item.type, 'image')
    }
    assert.equal((await page('voice')).body.data.length, 1)
    assert.equal((await page('files')).body.data.length, 2)
  })
})

describe('another user acts on messages', () => {
  it('edits, reacts, marks read and listened, deletes: the real route\'s events and rights', async () => {
    const a = await connect('alice')
    const bobs = (await c.control('messages', { conversation_id: AB, login: 'bob', attachments: [{ type: 'audio' }] })).id
    await a.event('chat.message.created')
    const alices = (await c.call('POST', `${CHAT}/conversations/${AB}/messages`, { token: tokens.alice, body: { body: 'моё' } })).body.data.id

    await c.control('messages/edit', { login: 'bob', message_id: bobs, body: 'исправлено' })
    const updated = (await a.event('chat.message.updated')).data
    assert.deepEqual([updated.id, updated.body, updated.is_edited], [bobs, 'исправлено', true])
    await assert.rejects(c.control('messages/edit', { login: 'bob', message_id: alices, body: 'чужое' }), /403/)

    await c.control('messages/react', { login: 'bob', message_id: alices, emoji: 'heart' })
    await c.control('messages/react', { login: 'bob', message_id: alices, emoji: 'fire' })
    await assert.rejects(c.control('messages/react', { login: 'bob', message_id: alices, emoji: 'eyes' }), /409.*reaction_limit/)
    await c.control('messages/unreact', { login: 'bob', message_id: alices, emoji: 'heart' })
    const reactions = []
    for (let i = 0; i < 3; i++) reactions.push((await a.event('chat.reaction.updated')).data)
    assert.deepEqual(reactions.map((r) => r.reactions.map((x: any) => [x.emoji, x.count, x.user_ids])), [
      [['heart', 1, ['user-bob']]],
      [['heart', 1, ['user-bob']], ['fire', 1, ['user-bob']]],
      [['fire', 1, ['user-bob']]],
    ])

    await c.control('read', { login: 'bob', conversation_id: AB })
    assert.deepEqual((await a.event('chat.message.read')).data, { conversation_id: AB, message_id: alices, user_id: 'user-bob' })
    assert.equal((await newest('alice', AB)).read_by_others, true)

    // Only the listener, not the sender, marks a voice message listened.
    await c.control('messages/listened', { login: 'bob', message_id: bobs })
    assert.equal(await a.got(c, 'user-alice', 'chat.message.listened'), false)
    await c.control('messages/listened', { login: 'alice', message_id: bobs })
    assert.deepEqual((await a.event('chat.message.listened')).data, { conversation_id: AB, message_id: bobs })

    await assert.rejects(c.control('messages/delete', { login: 'bob', message_id: alices }), /403/)
    await c.control('messages/delete', { login: 'bob', message_id: bobs })
    assert.deepEqual((await a.event('chat.message.deleted')).data, { conversation_id: AB, message_id: bobs })
    assert.equal((await a.event('chat.conversation.updated')).data.id, AB)
    await assert.rejects(c.control('messages/edit', { login: 'bob', message_id: bobs, body: 'x' }), /404/)
  })

  it('acts only where that user may read', async () => {
    const { id } = await c.control('messages', { conversation_id: AB, login: 'bob', body: 'личное' })
    for (const [path, extra] of [['messages/react', { emoji: 'fire' }], ['messages/listened', {}], ['messages/delete', { scope: 'for_me' }]] as const) {
      const r = await c.call('POST', `/__control/${path}`, { body: { login: 'carol', message_id: id, ...extra } })
      assert.equal(r.status, 404, path)
    }
    assert.equal((await c.call('POST', '/__control/read', { body: { login: 'carol', conversation_id: AB } })).status, 404)
    // A group admin may delete a member's message (ManageMessages is in the default mask).
    const carols = (await c.control('messages', { conversation_id: GROUP, login: 'carol', body: 'x' })).id
    await c.control('messages/delete', { login: 'bob', message_id: carols })
    assert.notEqual((await newest('alice', GROUP)).id, carols)
  })
})

describe('another user\'s presence and profile', () => {
  it('goes on- and offline without a socket, and back to what the sockets say', async () => {
    const a = await connect('alice')
    const presence = async () =>
      (await c.call('POST', `${CHAT}/users/presence`, { token: tokens.alice, body: { user_ids: ['user-bob'] } })).body.data[0]
    await c.control('presence', { login: 'bob', online: true })
    assert.deepEqual((await a.event('chat.user.online')).data, { user_id: 'user-bob' })
    assert.deepEqual([(await presence()).is_online, (await presence()).last_seen_at], [true, null])
    await c.control('presence', { login: 'bob', online: true })
    assert.equal(await a.got(c, 'user-alice', 'chat.user.online'), false, 'no second event without a change')

    const seen = '2026-01-02T10:00:00.000Z'
    await c.control('presence', { login: 'bob', online: false, last_seen_at: seen })
    assert.deepEqual((await a.event('chat.user.offline')).data, { user_id: 'user-bob', last_seen_at: seen })
    assert.deepEqual([(await presence()).is_online, (await presence()).last_seen_at], [false, seen])

    // Forced offline, bob's socket opening announces nothing; back to the sockets, he is online.
    await connect('bob')
    assert.equal(await a.got(c, 'user-alice', 'chat.user.online'), false)
    await c.control('presence', { login: 'bob', online: null })
    await a.event('chat.user.online')
    assert.equal((await presence()).is_online, true)
    await assert.rejects(c.control('presence', { login: 'bob', online: 'yes' }), /400/)
  })

  it('changes a profile as the user would, with a new avatar on request', async () => {
    const a = await connect('alice')
    const before = (await c.call('POST', `${CHAT}/users/profiles`, { token: tokens.alice, body: { user_ids: ['user-bob'] } })).body.data[0]
    const r = await c.control('profile', { login: 'bob', first_name: 'Боб', new_avatar: true })
    assert.deepEqual((await a.event('user.profile.updated')).data, { user_id: 'user-bob' })
    const after = (await c.call('POST', `${CHAT}/users/profiles`, { token: tokens.alice, body: { user_ids: ['user-bob'] } })).body.data[0]
    assert.equal(after.name, 'Боб Петров')
    assert.equal(after.avatar_media_id, r.avatar_media_id)
    assert.notEqual(after.avatar_media_id, before.avatar_media_id)
    assert.ok((await download(r.avatar_media_id)).subarray(0, 4).equals(PNG))
    await assert.rejects(c.control('profile', { login: 'bob', nickname: 'x' }), /400/)
  })
})
