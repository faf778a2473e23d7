// The dispatcher over the real stores: the cache on sql.js inside a fake shell, a scripted service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, watch } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { RealtimeEvent } from '../realtime/connectionManager'
import { runSessionResets } from '../session/sessionReset'
import type { FakeBridge } from '../shell/fake-bridge'
import { useUserStore } from '../users/userStore'
import { getPeerAvatarUrl, setPeerAvatarUrl } from '../media/peerAvatars'
import { mapConversationDto } from '../messaging/mapping'
import { setActiveConversationId, useConversations } from '../messaging/conversations'
import { saveConversationRow } from '../messaging/rows'
import { isUserOnline, getLastSeenAt } from '../messaging/presence'
import { getThread, messagesArriving } from '../messaging/threadStore'
import { ALICE, BOB, flush, held, json, ok, rec, setUpThreads, type Kit } from '../messaging/threadTestKit'
import { setNotificationPref } from '../notifications/notificationPrefs'
import { setCallEventHandler } from './callEvents'
import { bindConversationList, handleRealtimeEvent, takeRealtimeEvent } from './handleRealtimeEvent'

let kit: Kit
let fake: FakeBridge
let sounds: number
let callEvents: string[]
let afterRead: ReturnType<typeof vi.fn<() => void>>
let focused: boolean
const { conversations } = useConversations()

const playing: FakeAudio[] = []
class FakeAudio extends EventTarget {
  volume = 1
  constructor() {
    super()
    sounds++
    playing.push(this)
  }
  play() {
    return Promise.resolve()
  }
}

const conversation = (id: number, name: string, last: Record<string, unknown> | null = null) =>
  mapConversationDto({
    id,
    type: id === 2 ? 'group' : 'direct',
    name,
    last_message_at: rec(1).created_at,
    last_message: last,
  })

const notifications = () =>
  fake.calls.filter((c) => c.command === 'show_message_notifications').map((c) => c.args)
const ev = (type: string, payload: unknown = {}): RealtimeEvent => ({ type, payload })
const created = (id: number, fields: Record<string, unknown> = {}) => ev('message.created', rec(id, fields))
const listEntry = (id: number) => conversations.value.find((c) => c.id === id)

async function conversationRow(id: number) {
  const [row] = await kit.db.select<Record<string, unknown>>(
    'SELECT name, last_message_read_by_others AS readByOthers, last_message_is_listened AS listened FROM conversations WHERE id = ?',
    [id],
  )
  return row
}

beforeEach(async () => {
  kit = await setUpThreads()
  fake = window.__KAVRO__ as FakeBridge
  setActivePinia(createPinia())
  sounds = 0
  callEvents = []
  focused = false
  vi.stubGlobal('Audio', FakeAudio)
  vi.stubGlobal('Notification', { permission: 'granted' })
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused)
  fake.handle('show_message_notifications', () => null)
  fake.handle('plugin:window|is_visible', () => true)
  fake.handle('plugin:window|is_focused', () => focused)
  setNotificationPref('notifyNewMessages', true)
  setNotificationPref('showMessagePreview', true)
  await kit.db.execute('INSERT INTO users (id) VALUES (?)', [ALICE])
  const mine = { id: 5, sender_id: ALICE, body: 'моё', type: 'voice' }
  conversations.value = [
    conversation(1, 'Боб', mine),
    conversation(2, 'Проект KAVRO'),
    conversation(3, 'Кэрол', mine),
  ]
  for (const c of conversations.value) await saveConversationRow(c)
  afterRead = vi.fn<() => void>()
  bindConversationList(conversations, afterRead)
  setCallEventHandler((e) => callEvents.push(e.type))
  kit.route('PUT /v1/chat/conversations/1/read', ok)
})

afterEach(async () => {
  await flush()
  for (const a of playing.splice(0)) a.dispatchEvent(new Event('ended'))
  setCallEventHandler(null)
  setActiveConversationId(null)
  vi.unstubAllGlobals()
})

describe('the conversation list', () => {
  it('an update is mapped with the preview fallback, stored and put in order; a deletion removes it', async () => {
    await handleRealtimeEvent(
      ev('conversation.updated', {
        id: 9,
        type: 'direct',
        name: 'Дэн',
        last_message_at: rec(30).created_at,
        last_message: { id: 40, sender_id: BOB, type: 'sticker', body: '' },
      }),
    )
    expect(conversations.value.map((c) => c.id)).toEqual([9, 3, 2, 1])
    expect(listEntry(9)?.lastMessagePreview).toBe('Стикер')
    await flush()
    expect((await conversationRow(9))?.name).toBe('Дэн')

    await handleRealtimeEvent(ev('conversation.deleted', { conversationId: 9 }))
    await flush()
    expect(listEntry(9)).toBeUndefined()
    expect(await conversationRow(9)).toBeUndefined()
    await handleRealtimeEvent(ev('conversation.updated', { name: 'без id' }))
    expect(conversations.value).toHaveLength(3)
  })

  it('a burst of updates, a frame each, ends with the newest of each conversation listed, in order, and stored; a deletion right after one is not undone by it', async () => {
    const update = (id: number, n: number) =>
      ev('conversation.updated', {
        id,
        type: 'group',
        name: `Чат ${id}`,
        last_message_at: rec(n).created_at,
        last_message: { id: n, sender_id: BOB, type: 'text', body: `сообщение ${n}` },
      })
    const taken: Array<Promise<void>> = []
    for (let n = 10; n < 40; n++) {
      taken.push(handleRealtimeEvent(update(n % 2 === 0 ? 2 : 3, n)))
      await new Promise((r) => setTimeout(r, 0))
    }
    await Promise.all(taken)
    expect(conversations.value.map((c) => [c.id, c.lastMessagePreview])).toEqual([
      [3, 'сообщение 39'],
      [2, 'сообщение 38'],
      [1, 'моё'],
    ])
    await flush()
    expect((await conversationRow(2))?.name).toBe('Чат 2')

    void handleRealtimeEvent(update(9, 50))
    await handleRealtimeEvent(ev('conversation.deleted', { conversationId: 9 }))
    await new Promise((r) => setTimeout(r, 50))
    expect(listEntry(9)).toBeUndefined()
  })

  it.each([
    ['bob read up to the last own message', { conversationId: 1, messageId: 5, userId: BOB }, true],
    ['bob read further than it', { conversationId: 1, messageId: 7, userId: BOB }, true],
    ['bob read an earlier one', { conversationId: 1, messageId: 4, userId: BOB }, false],
    ['the viewer on another device', { conversationId: 1, messageId: 5, userId: ALICE }, false],
  ])('a read mark: %s', async (_name, payload, read) => {
    await handleRealtimeEvent(ev('message.read', payload))
    await flush()
    expect(listEntry(1)?.lastMessageReadByOthers).toBe(read)
    expect((await conversationRow(1))?.readByOthers).toBe(read ? 1 : 0)
  })

  it('a read mark of a last message from someone else changes nothing', async () => {
    conversations.value = [conversation(1, 'Боб', { id: 5, sender_id: BOB, body: 'его' })]
    await handleRealtimeEvent(ev('message.read', { conversationId: 1, messageId: 5, userId: BOB }))
    expect(listEntry(1)?.lastMessageReadByOthers).toBe(false)
  })

  it('"listened" sets the listened flag of the last message in the list and the row, not the read flag', async () => {
    await handleRealtimeEvent(ev('message.listened', { conversationId: 1, messageId: 5 }))
    await handleRealtimeEvent(ev('message.listened', { conversationId: 3, messageId: 4 }))
    await flush()
    expect(listEntry(1)).toMatchObject({ lastMessageIsListened: true, lastMessageReadByOthers: false })
    expect(await conversationRow(1)).toMatchObject({ listened: 1, readByOthers: 0 })
    expect(listEntry(3)?.lastMessageIsListened).toBe(false)
  })

  it('after sign-out the events no longer reach the list the layout had', async () => {
    const list = conversations.value
    await runSessionResets()
    conversations.value = list
    await handleRealtimeEvent(ev('conversation.deleted', { conversationId: 1 }))
    expect(listEntry(1)).toBeDefined()
  })
})

describe('presence and profiles', () => {
  it('on- and offline change only the presence map; a profile change forgets the profile and avatar', async () => {
    await handleRealtimeEvent(ev('user.online', { userId: BOB }))
    expect(isUserOnline(BOB)).toBe(true)
    await handleRealtimeEvent(ev('user.offline', { userId: BOB, lastSeenAt: '2024-01-01T12:00:00Z' }))
    expect([isUserOnline(BOB), getLastSeenAt(BOB)]).toEqual([false, '2024-01-01T12:00:00Z'])
    await handleRealtimeEvent(ev('user.offline', { userId: 'user-carol' }))
    expect(getLastSeenAt('user-carol')).toBeNull()

    const users = useUserStore()
    users.ingestDisplay(BOB, 'Боб', 'avatar-1')
    setPeerAvatarUrl(BOB, 'blob:bob')
    kit.route('POST /v1/chat/users/profiles', () => json({ data: [{ id: BOB, first_name: 'Борис' }] }))
    await handleRealtimeEvent(ev('user.profile.updated', { userId: BOB }))
    expect(users.profileRecord(BOB)).toBeUndefined()
    expect(getPeerAvatarUrl(BOB)).toBeNull()
    await vi.waitFor(() => expect(users.displayName(BOB)).toBe('Борис'))
    expect(callEvents).toEqual([])
  })
})

describe('messages', () => {
  it('created, updated, reacted, read, listened and deleted: the thread and its rows follow', async () => {
    await handleRealtimeEvent(
      created(10, { sender_id: ALICE, user: { id: ALICE, name: 'Алиса' }, type: 'voice' }),
    )
    await handleRealtimeEvent(
      ev('message.updated', { conversation_id: 1, message_id: 10, transcript: 'текст' }),
    )
    await handleRealtimeEvent(
      ev('reaction.updated', {
        conversation_id: 1,
        message_id: 10,
        reactions: [{ emoji: 'heart', user_ids: [ALICE] }],
      }),
    )
    await handleRealtimeEvent(ev('reaction.updated', { conversation_id: 1, message_id: 0, reactions: [] }))
    await handleRealtimeEvent(ev('message.read', { conversationId: 1, messageId: 10, userId: BOB }))
    await handleRealtimeEvent(ev('message.listened', { conversationId: 1, messageId: 10 }))
    expect(getThread(1)).toMatchObject([
      {
        id: 10,
        transcript: 'текст',
        isEdited: false,
        status: 'read',
        isListened: true,
        reactions: [{ emoji: 'heart', count: 1, self: true }],
      },
    ])
    await handleRealtimeEvent(ev('message.deleted', { conversationId: 1, messageId: 10 }))
    expect(getThread(1)).toEqual([])
    expect(await kit.cachedIds()).toEqual([])
  })

  it('events handed over without waiting apply in arrival order: a deletion is not overtaken by its message', async () => {
    const all = [
      handleRealtimeEvent(created(11)),
      handleRealtimeEvent(ev('message.updated', { conversation_id: 1, message_id: 12, body: 'правка' })),
      handleRealtimeEvent(created(12)),
      handleRealtimeEvent(ev('message.deleted', { conversationId: 1, messageId: 11 })),
      handleRealtimeEvent(
        ev('message.updated', { conversation_id: 1, message_id: 12, body: 'вторая правка' }),
      ),
    ]
    await Promise.all(all)
    expect(getThread(1).map((m) => [m.id, m.content])).toEqual([[12, 'вторая правка']])
    expect(await kit.cachedIds()).toEqual([12])
  })

  it('a burst of new messages is stored in one batch; each joins its thread only once it is committed', async () => {
    const batches: number[] = []
    const gate = held<void>()
    const batch = kit.db.batch
    kit.db.batch = async (writes) => {
      batches.push(writes.length)
      await gate.promise
      return batch(writes)
    }
    // what a view of the thread sees: the rows one batch committed arrive as one change
    const seen: number[][] = []
    const stop = watch(
      () => getThread(1),
      (t) => seen.push(t.map((m) => m.id)),
    )
    const all = [11, 12, 13].map((id) => handleRealtimeEvent(created(id)))
    await flush()
    expect(getThread(1)).toEqual([])
    // a view drawing the burst in steps knows more are on their way...
    expect(messagesArriving()).toBe(true)
    gate.release()
    await Promise.all(all)
    await nextTick()
    stop()
    // ...until the last has joined its thread
    expect(messagesArriving()).toBe(false)
    expect(batches).toEqual([3])
    expect(seen).toEqual([[11, 12, 13]])
    expect(getThread(1).map((m) => m.id)).toEqual([11, 12, 13])
    expect(await kit.cachedIds()).toEqual([11, 12, 13])
  })

  it.each([
    ['every batch is answered', false],
    ['the program is killed while its second batch is on its way', true],
  ])(
    'a burst handed over as the socket does, over two chats: %s; the threads show only stored rows, in order',
    async (_, killed) => {
      const batch = kit.db.batch
      let batches = 0
      // a killed program answers nothing more (the call is failed at the end, for the next tests)
      const dead = held<never>()
      kit.db.batch = (writes) => (++batches === 2 && killed ? dead.promise : batch(writes))
      const ids = Array.from({ length: 120 }, (_, i) => 101 + i)
      // 20 frames a task, as a socket hands them over, a conversation picked for each
      for (let i = 0; i < ids.length; i += 20) {
        for (const id of ids.slice(i, i + 20))
          takeRealtimeEvent(created(id, { conversation_id: 1 + (id % 2) }))
        await new Promise((r) => setTimeout(r, 0))
      }
      await flush(10)
      const shown = [1, 2].map((c) => getThread(c).map((m) => m.id))
      const stored = [await kit.cachedIds(1), await kit.cachedIds(2)]
      // what a thread shows is stored, and it shows everything stored, in arrival order
      expect(shown).toEqual(stored)
      for (const list of shown) expect(list).toEqual([...list].sort((a, b) => a - b))
      const all = shown.flat().sort((a, b) => a - b)
      if (killed) {
        expect(all.length).toBeGreaterThan(0)
        expect(all.length).toBeLessThan(ids.length)
        // nothing after the first batch: the lost ones are the newest
        expect(all).toEqual(ids.slice(0, all.length))
      } else {
        expect(all).toEqual(ids)
      }
      if (killed) dead.fail(new Error('the program is gone'))
    },
  )

  it('from another user in a chat not looked at: sound and a notification titled with the list name, no read mark', async () => {
    await handleRealtimeEvent(created(11, { conversation_id: 2, body: 'всем привет' }))
    expect(getThread(2).map((m) => m.id)).toEqual([11])
    expect(sounds).toBe(1)
    await vi.waitFor(() =>
      expect(notifications()).toEqual([{ title: 'Проект KAVRO', lines: ['всем привет'], route: '/chat/2' }]),
    )
    expect(kit.requests.some((r) => r.key.endsWith('/read'))).toBe(false)
    expect(afterRead).not.toHaveBeenCalled()
  })

  it('a conversation missing from the list leaves the title to the sender', async () => {
    await handleRealtimeEvent(created(12, { conversation_id: 77, user: { id: BOB, name: 'Боб Б.' } }))
    await vi.waitFor(() =>
      expect(notifications()).toEqual([{ title: 'Боб Б.', lines: ['m12'], route: '/chat/77' }]),
    )
  })

  it('in the open chat of a focused window: sound, read mark, list refresh, and no notification', async () => {
    focused = true
    setActiveConversationId(1)
    await handleRealtimeEvent(created(13))
    await vi.waitFor(() => expect(afterRead).toHaveBeenCalledOnce())
    expect(kit.count('PUT /v1/chat/conversations/1/read')).toBe(1)
    expect(sounds).toBe(1)
    await new Promise((r) => setTimeout(r, 900))
    expect(notifications()).toEqual([])
  })

  it('a burst in the open chat asks for one read mark while one is on its way, and one more after it', async () => {
    focused = true
    setActiveConversationId(1)
    const answer = held<Response>()
    kit.route('PUT /v1/chat/conversations/1/read', () => answer.promise)
    await handleRealtimeEvent(created(21))
    await flush()
    // stored in later batches than the first, while its read mark is on its way
    await handleRealtimeEvent(created(22))
    await handleRealtimeEvent(created(23))
    await flush()
    expect(kit.count('PUT /v1/chat/conversations/1/read')).toBe(1)
    kit.route('PUT /v1/chat/conversations/1/read', ok)
    answer.release(ok())
    await vi.waitFor(() => expect(afterRead).toHaveBeenCalledTimes(2))
    expect(kit.count('PUT /v1/chat/conversations/1/read')).toBe(2)
  })

  it('a failed read mark skips the list refresh', async () => {
    focused = true
    setActiveConversationId(1)
    kit.route('PUT /v1/chat/conversations/1/read', () => json({ code: 'x', message: 'нет' }, 500))
    await handleRealtimeEvent(created(14))
    await flush()
    expect(kit.count('PUT /v1/chat/conversations/1/read')).toBe(1)
    expect(afterRead).not.toHaveBeenCalled()
  })

  it('an own message echoed back plays nothing and notifies nothing', async () => {
    await handleRealtimeEvent(created(15, { sender_id: ALICE, user: { id: ALICE, name: 'Алиса' } }))
    await new Promise((r) => setTimeout(r, 900))
    expect([sounds, notifications().length]).toEqual([0, 0])
    expect(getThread(1).map((m) => m.id)).toEqual([15])
  })

  it('a message that cannot be stored changes no thread, but the later steps still run', async () => {
    await kit.db.execute('DROP TABLE message_reactions')
    await handleRealtimeEvent(created(16))
    expect(getThread(1)).toEqual([])
    expect(sounds).toBe(0)
    expect(callEvents).toEqual(['message.created'])
  })
})

describe('calls and contacts', () => {
  it('every event past the message step goes to the call handler, in arrival order', async () => {
    kit.route('GET /v1/users/contacts/book', () => json({ data: [] }))
    kit.route('GET /v1/users/contacts/requests/incoming', () => json({ data: [] }))
    for (const e of [
      ev('call.invite', { call_id: 'c1' }),
      ev('user.online', { userId: BOB }),
      ev('typing.started', { conversationId: 1, userId: BOB }),
      ev('voice.participants.update', { channelId: '3', users: [] }),
      ev('user.profile.updated', { userId: BOB }),
      ev('contacts.book.invalidate', undefined),
      ev('call.hang_up', { call_id: 'c1' }),
    ]) {
      await handleRealtimeEvent(e)
    }
    expect(callEvents).toEqual([
      'call.invite',
      'typing.started',
      'voice.participants.update',
      'contacts.book.invalidate',
      'call.hang_up',
    ])
  })

  it('contact events reload the book by force; incoming ones also refresh the panel', async () => {
    kit.route('GET /v1/users/contacts/book', () => json({ data: [] }))
    kit.route('GET /v1/users/contacts/requests/incoming', () => json({ data: [] }))
    await handleRealtimeEvent(ev('contacts.book.invalidate', undefined))
    await flush()
    expect(kit.count('GET /v1/users/contacts/book')).toBe(1)
    expect(kit.count('GET /v1/users/contacts/requests/incoming')).toBe(0)
    await handleRealtimeEvent(ev('contacts.request.incoming', { requestId: 4 }))
    await handleRealtimeEvent(ev('contacts.edge.incoming', { ownerId: 'user-carol' }))
    await flush(10)
    expect(kit.count('GET /v1/users/contacts/requests/incoming')).toBe(2)
    expect(kit.count('GET /v1/users/contacts/book')).toBeGreaterThanOrEqual(3)
  })
})
