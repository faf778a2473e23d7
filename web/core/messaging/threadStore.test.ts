import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  applyMessageCreated,
  applyMessageDeleted,
  applyMessageRead,
  applyMessageUpdated,
  applyReactionUpdate,
  clearConversationHistory,
  getThread,
  markMessageListenedLocal,
} from './threadStore'
import { sendTextMessage } from './threadSends'
import { ALICE, BOB, flush, held, ok, rec, refuse, setUpThreads, type Kit } from './threadTestKit'

let kit: Kit
const thread = () => getThread(1)

beforeEach(async () => {
  kit = await setUpThreads()
})

afterEach(async () => {
  await flush() // answers still on their way land in this test's service
  vi.unstubAllGlobals()
})

async function row(id: number) {
  const [r] = await kit.db.select<Record<string, unknown>>(
    'SELECT content, is_edited, transcript, status, is_listened FROM messages WHERE id = ?',
    [id],
  )
  return r
}

describe('applyMessageCreated', () => {
  it('stores the row, replaces a message of the same id in place and keeps the thread in time order', async () => {
    await applyMessageCreated(rec(3))
    await applyMessageCreated(rec(1))
    await applyMessageCreated(rec(2, { created_at: 'not a time' }))
    expect(thread().map((m) => m.id)).toEqual([2, 1, 3])
    await applyMessageCreated(rec(1, { body: 'changed' }))
    expect(thread().map((m) => m.content)).toEqual(['m2', 'changed', 'm3'])
    expect(await kit.cachedIds()).toEqual([1, 2, 3])
    expect(await applyMessageCreated({ id: 0, conversation_id: 1 })).toBeNull()
  })

  it('a row that cannot be written leaves the thread as it was', async () => {
    await applyMessageCreated(rec(1))
    await kit.db.execute('DROP TABLE message_reactions')
    await expect(applyMessageCreated(rec(2))).rejects.toThrow()
    expect(thread().map((m) => m.id)).toEqual([1])
  })

  it('a conversation the cache does not hold yet still gets its messages in memory', async () => {
    const m = await applyMessageCreated(rec(9, { conversation_id: 77 }))
    expect(getThread(77)).toEqual([m])
    expect(await kit.cachedIds(77)).toEqual([])
  })
})

describe('applyMessageUpdated', () => {
  it.each([
    ['a transcript alone', { transcript: 'текст' }, { content: 'm1', transcript: 'текст', isEdited: false }],
    ['a body', { body: 'новый' }, { content: 'новый', transcript: null, isEdited: true }],
    [
      'a body with is_edited false',
      { body: 'новый', is_edited: false },
      { content: 'новый', isEdited: false },
    ],
  ])('%s', async (_name, fields, expected) => {
    await applyMessageCreated(rec(1))
    await applyMessageUpdated({ conversation_id: 1, message_id: 1, ...fields })
    expect(thread()[0]).toMatchObject(expected)
    const r = await row(1)
    expect(r.content).toBe(expected.content)
    expect(r.is_edited).toBe('body' in fields ? 1 : 0)
  })

  it('a full record goes in as a message; ids that are not positive change nothing', async () => {
    await applyMessageUpdated(rec(4, { body: 'целиком', is_edited: true }))
    expect(thread()[0]).toMatchObject({ id: 4, content: 'целиком', isEdited: true })
    await applyMessageUpdated({ conversation_id: 1, message_id: 0, body: 'x' })
    await applyMessageUpdated({ conversation_id: 'x', message_id: 4, body: 'x' })
    expect(thread()[0].content).toBe('целиком')
  })
})

describe('delete events and clearing', () => {
  it('message id 0 empties the thread and every cached row of the conversation only', async () => {
    await applyMessageCreated(rec(1, { attachments: [{ id: 5, media_id: 'm', type: 'image' }] }))
    await applyMessageCreated(rec(2, { reactions: [{ emoji: 'fire', user_ids: [BOB] }] }))
    await applyMessageCreated(rec(3, { conversation_id: 2 }))
    await applyMessageDeleted(1, 2)
    expect(thread().map((m) => m.id)).toEqual([1])
    await applyMessageDeleted(1, 0)
    expect(thread()).toEqual([])
    expect(await kit.cachedIds()).toEqual([])
    expect(await kit.cachedIds(2)).toEqual([3])
    expect(await kit.db.select('SELECT * FROM message_attachments')).toEqual([])
  })

  it('clearing asks the service first; a refusal changes nothing', async () => {
    await applyMessageCreated(rec(1))
    kit.route('POST /v1/chat/conversations/1/clear', () => refuse())
    await expect(clearConversationHistory(1)).rejects.toMatchObject({ status: 409 })
    expect(thread()).toHaveLength(1)
    kit.route('POST /v1/chat/conversations/1/clear', () => ok())
    await clearConversationHistory(1)
    expect(thread()).toEqual([])
    expect(await kit.cachedIds()).toEqual([])
  })
})

describe('read and listened marks', () => {
  it("another reader marks the viewer's saved messages read up to the id; the viewer's own device changes nothing", async () => {
    kit.route('POST /v1/chat/conversations/1/messages', () => held().promise)
    for (const id of [1, 2, 4]) await applyMessageCreated(rec(id, { sender_id: ALICE }))
    await applyMessageCreated(rec(3, { sender_id: BOB }))
    void sendTextMessage(1, 'ещё в пути')
    await flush()
    await applyMessageRead({ conversationId: 1, messageId: 3, userId: ALICE })
    expect(thread().map((m) => m.status)).toEqual(['sent', 'sent', 'sent', 'sent', 'sending'])
    await applyMessageRead({ conversationId: 1, messageId: 3, userId: BOB })
    expect(
      thread()
        .map((m) => [m.id, m.status])
        .slice(0, 4),
    ).toEqual([
      [1, 'read'],
      [2, 'read'],
      [3, 'sent'],
      [4, 'sent'],
    ])
    expect(thread()[4].status).toBe('sending')
    const rows = await kit.db.select<{ id: number; status: string }>(
      'SELECT id, status FROM messages ORDER BY id',
    )
    expect(rows.map((r) => r.status)).toEqual(['read', 'read', 'sent', 'sent', 'sending'])
  })

  it('a listened mark sets only the listened flag', async () => {
    await applyMessageCreated(rec(1, { sender_id: ALICE, type: 'voice', read_by_others: false }))
    await markMessageListenedLocal(1, 1)
    expect(thread()[0]).toMatchObject({ isListened: true, status: 'sent' })
    expect(await row(1)).toMatchObject({ is_listened: 1, status: 'sent' })
  })
})

it('a reaction update works out the viewer’s own flag and replaces the rows', async () => {
  await applyMessageCreated(rec(1, { reactions: [{ emoji: 'cry', user_ids: [BOB] }] }))
  await applyReactionUpdate(1, 1, [
    { emoji: 'fire', count: 2, userIds: [BOB, ALICE], self: false },
    { emoji: 'heart', count: 1, userIds: [BOB], self: true },
  ])
  expect(thread()[0].reactions.map((r) => [r.emoji, r.self])).toEqual([
    ['fire', true],
    ['heart', false],
  ])
  const rows = await kit.db.select<{ emoji: string; self: number; user_ids: string }>(
    'SELECT emoji, self, user_ids FROM message_reactions ORDER BY emoji',
  )
  expect(rows).toEqual([
    { emoji: 'fire', self: 1, user_ids: JSON.stringify([BOB, ALICE]) },
    { emoji: 'heart', self: 0, user_ids: JSON.stringify([BOB]) },
  ])
})
