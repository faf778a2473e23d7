import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toast } from '../toast'
import type { Reaction } from './models'
import {
  DELETE_FAILED_TEXT,
  deleteMessage,
  EDIT_FAILED_TEXT,
  editFailureText,
  editMessage,
  forwardMessage,
  REACTION_FAILED_TEXT,
  toggleReaction,
  toggleReactionList,
} from './threadActions'
import { sendTextMessage } from './threadSends'
import { applyMessageCreated, getThread } from './threadStore'
import { ALICE, BOB, flush, held, json, ok, rec, refuse, setUpThreads, type Kit } from './threadTestKit'

vi.mock('../toast', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))

let kit: Kit
const M = '/v1/chat/conversations/1/messages'
const thread = () => getThread(1)

beforeEach(async () => {
  kit = await setUpThreads()
  vi.mocked(toast.error).mockClear()
  for (const id of [1, 2, 3]) await applyMessageCreated(rec(id, id === 2 ? { sender_id: ALICE } : {}))
})

afterEach(async () => {
  await flush() // answers still on their way land in this test's service
  vi.unstubAllGlobals()
})

async function row(id: number) {
  const [r] = await kit.db.select<{ content: string; is_edited: number }>(
    'SELECT content, is_edited FROM messages WHERE id = ?',
    [id],
  )
  return r
}

describe('edit', () => {
  it('shows the new text at once and keeps it when the service takes it', async () => {
    const answer = held()
    kit.route(`PUT ${M}/2`, () => answer.promise)
    const editing = editMessage(1, 2, 'новый')
    await flush()
    expect(thread()[1]).toMatchObject({ content: 'новый', isEdited: true })
    expect(await row(2)).toEqual({ content: 'новый', is_edited: 1 })
    answer.release(ok())
    await editing
    expect(kit.requests.at(-1)!.body).toEqual({ body: 'новый' })
  })

  it('a refused edit puts the text back in the thread and the cache and rejects with the reason', async () => {
    kit.route(`PUT ${M}/2`, () => refuse('Изменить можно только своё сообщение', 403))
    const refusal = await editMessage(1, 2, 'новый').catch((e: unknown) => e)
    expect(refusal).toMatchObject({ status: 403 })
    expect(editFailureText(refusal)).toBe('Изменить можно только своё сообщение')
    expect(thread()[1]).toMatchObject({ content: 'm2', isEdited: false })
    expect(await row(2)).toEqual({ content: 'm2', is_edited: 0 })
    // the page shows the reason in its edit bar: no toast on top of it
    expect(toast.error).not.toHaveBeenCalled()

    kit.route(`PUT ${M}/2`, () => Promise.reject(new TypeError('Failed to fetch')))
    expect(editFailureText(await editMessage(1, 2, 'снова').catch((e: unknown) => e))).toBe(EDIT_FAILED_TEXT)
    // a refusal in a library's or a proxy's English is no reason a person can read
    kit.route(`PUT ${M}/2`, () => refuse('message is too old to edit', 400))
    expect(editFailureText(await editMessage(1, 2, 'снова').catch((e: unknown) => e))).toBe(EDIT_FAILED_TEXT)
  })
})

describe('delete', () => {
  it('a refused delete puts the message back in its place and its row with its children', async () => {
    await applyMessageCreated(
      rec(2, {
        sender_id: ALICE,
        attachments: [{ id: 5, media_id: 'md', type: 'image', file_name: 'a.png' }],
        reactions: [{ emoji: 'fire', count: 1, user_ids: [BOB] }],
      }),
    )
    const answer = held()
    kit.route(`DELETE ${M}/2`, () => answer.promise)
    const deleting = deleteMessage(1, 2)
    await flush()
    expect(thread().map((m) => m.id)).toEqual([1, 3])
    expect(await kit.cachedIds()).toEqual([1, 3])
    answer.release(refuse('Недостаточно прав', 403))
    await expect(deleting).rejects.toMatchObject({ status: 403 })
    expect(thread().map((m) => m.id)).toEqual([1, 2, 3])
    expect(await kit.cachedIds()).toEqual([1, 2, 3])
    expect(await kit.db.select('SELECT id FROM message_attachments WHERE message_id = 2')).toEqual([
      { id: 5 },
    ])
    expect(await kit.db.select('SELECT emoji FROM message_reactions WHERE message_id = 2')).toEqual([
      { emoji: 'fire' },
    ])
    expect(toast.error).toHaveBeenCalledWith(DELETE_FAILED_TEXT)
  })

  it('sends the scope; a failed local message is dropped without asking the service', async () => {
    kit.route(`DELETE ${M}/1`, () => ok())
    await deleteMessage(1, 1, 'for_me')
    expect(kit.requests.at(-1)!.body).toEqual({ scope: 'for_me' })

    kit.route(`POST ${M}`, () => refuse())
    await sendTextMessage(1, 'не ушло')
    const failed = thread().find((m) => m.status === 'failed')!
    const before = kit.requests.length
    await deleteMessage(1, failed.id)
    expect(kit.requests).toHaveLength(before)
    expect(thread().map((m) => m.id)).toEqual([2, 3])
    expect(await kit.cachedIds()).toEqual([2, 3])
  })
})

describe('reactions', () => {
  const r = (emoji: string, userIds: string[], self = userIds.includes(ALICE)): Reaction => ({
    emoji,
    count: userIds.length,
    userIds,
    self,
  })

  it.each([
    ['joins an entry', [r('fire', [BOB])], 'fire', [r('fire', [BOB, ALICE])]],
    ['adds an entry', [r('fire', [BOB])], 'heart', [r('fire', [BOB]), r('heart', [ALICE])]],
    ['leaves an entry', [r('fire', [BOB, ALICE])], 'fire', [r('fire', [BOB])]],
    ['drops an empty entry', [r('fire', [ALICE]), r('cry', [BOB])], 'fire', [r('cry', [BOB])]],
    ['refuses a third own', [r('fire', [ALICE]), r('cry', [ALICE])], 'eyes', null],
    ['removes one of two own', [r('fire', [ALICE]), r('cry', [ALICE])], 'cry', [r('fire', [ALICE])]],
  ])('toggleReactionList %s', (_name, list, key, next) => {
    expect(toggleReactionList(list, key, ALICE)).toEqual(next)
  })

  it('adds and removes through the service with the key in the path', async () => {
    kit.route(`POST ${M}/1/reactions`, () => ok())
    kit.route(`DELETE ${M}/1/reactions/Moon-face-new`, () => ok())
    expect(await toggleReaction(1, 1, 'Moon-face-new')).toBe(true)
    expect(kit.requests.at(-1)!.body).toEqual({ emoji: 'Moon-face-new' })
    expect(thread()[0].reactions).toEqual([r('Moon-face-new', [ALICE])])
    expect(await toggleReaction(1, 1, 'Moon-face-new')).toBe(true)
    expect(thread()[0].reactions).toEqual([])
  })

  it('a refused reaction goes back, logs and says so; a message not in the thread does nothing', async () => {
    kit.route(`POST ${M}/1/reactions`, () => refuse('Не больше двух реакций на сообщение'))
    expect(await toggleReaction(1, 1, 'fire')).toBe(false)
    expect(thread()[0].reactions).toEqual([])
    expect(toast.error).toHaveBeenCalledWith(REACTION_FAILED_TEXT)
    expect(console.error).toHaveBeenCalledWith('[messageThreads] toggleReaction failed:', expect.anything())
    const before = kit.requests.length
    expect(await toggleReaction(1, 99, 'fire')).toBe(false)
    expect(kit.requests).toHaveLength(before)
  })
})

it('forwards with the source conversation and changes nothing here', async () => {
  kit.route('POST /v1/chat/conversations/2/forward', () => json({}))
  await forwardMessage(1, [1, 3], 2)
  expect(kit.requests.at(-1)!.body).toEqual({ message_ids: [1, 3], source_conversation_id: 1 })
  expect(thread().map((m) => m.id)).toEqual([1, 2, 3])
})
