import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { __setDbOpenerForTests, runMigrations } from '@/core/db/db'
import { openSqlJs, type SqlJsHandle } from '@/core/db/sqljs-handle'
import { messengerRealtime, chatConnection, type RealtimeEvent } from '@/core/realtime/connectionManager'
import { getSignedMediaUrl } from '@/core/services/mediaApi'
import { runSessionResets } from '@/core/session/sessionReset'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'
import { useConversations } from '@/core/messaging/conversations'
import { parseReactionEvent } from '@/core/messaging/reactions'
import { saveMessageRow } from '@/core/messaging/rows'
import { fetchMessagesPage } from '@/core/messaging/threadApi'
import { deleteMessage, editMessage, forwardMessage, toggleReaction } from '@/core/messaging/threadActions'
import { loadInitial, loadOlder } from '@/core/messaging/threadLoads'
import {
  resendMessage,
  SEND_TEXT_FAILED,
  sendMediaMessage,
  sendTextMessage,
} from '@/core/messaging/threadSends'
import {
  applyMessageCreated,
  applyMessageDeleted,
  applyMessageUpdated,
  applyReactionUpdate,
  getStatus,
  getThread,
  isConversationLoaded,
} from '@/core/messaging/threadStore'
import { useUploadProgress, type UploadEntry } from '@/core/messaging/uploadProgress'
import { control, requestCount, signIn } from './service'

// The picture decoder of the page does not run here; the service measures the PNG itself.
vi.mock('@/core/messaging/pixelSize', () => ({ readPixelSize: async () => null }))
vi.mock('@/core/toast', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))

const MESSAGES = '/api/v1/chat/conversations/1/messages'
let db: SqlJsHandle
let events: RealtimeEvent[]
let stops: Array<() => void>

const until = (what: () => boolean, timeout = 10_000) =>
  vi.waitFor(() => expect(what()).toBe(true), { timeout, interval: 20 })

/** The part of the dispatcher these tests need: message events into the threads. */
function ingest(e: RealtimeEvent): void {
  events.push(e)
  const p = e.payload as Record<string, number>
  if (e.type === 'message.created') void applyMessageCreated(e.payload)
  else if (e.type === 'message.updated') void applyMessageUpdated(e.payload)
  else if (e.type === 'message.deleted') void applyMessageDeleted(p.conversationId, p.messageId)
  else if (e.type === 'reaction.updated') {
    const r = parseReactionEvent(e.payload)
    if (r) void applyReactionUpdate(r.conversation_id, r.message_id, r.reactions)
  }
}

async function connect(userId: string): Promise<void> {
  stops.push(messengerRealtime.subscribe(ingest))
  await messengerRealtime.connect(userId)
  await until(() => chatConnection.getState() === 'connected')
}

const cachedIds = async (id = 1) =>
  (
    await db.select<{ id: number }>('SELECT id FROM messages WHERE conversation_id = ? ORDER BY id', [id])
  ).map((r) => r.id)
const thread = (id = 1) => getThread(id)

beforeEach(async () => {
  await runSessionResets()
  setActivePinia(createPinia())
  localStorage.clear()
  await control('reset')
  events = []
  stops = []
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  installFakeBridge()
  db = await openSqlJs()
  await runMigrations({ execute: db.execute, query: db.select })
  __setDbOpenerForTests(async () => db)
  const s = await signIn('alice')
  // the conversation rows the cached messages hang on
  await useConversations().loadConversations()
  await connect(s.user_id)
})

afterEach(async () => {
  messengerRealtime.disconnect()
  stops.forEach((s) => s())
  await control('faults', undefined, 'DELETE')
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

describe('loads', () => {
  it('shows the cached copy first, then the service page; older pages follow to the first message', async () => {
    const { messages } = await fetchMessagesPage(1)
    for (const m of messages.slice(-3)) await saveMessageRow(m)
    await control('faults', { path: MESSAGES, method: 'GET', delay_ms: 400, pass_through: true })
    const loading = loadInitial(1)
    await until(() => thread().length === 3)
    expect(isConversationLoaded(1)).toBe(false) // the service has not answered yet
    expect(getStatus(1).hasMore).toBe(false)
    await loading
    expect(thread()).toHaveLength(50)
    expect(getStatus(1)).toMatchObject({ loading: false, hasMore: true, error: null })
    expect(isConversationLoaded(1)).toBe(true)
    expect(thread().at(-1)!.content).toBe('Привет! Как дела?')

    await loadOlder(1)
    const ids = thread().map((m) => m.id)
    expect(ids).toHaveLength(60)
    expect(ids).toEqual([...ids].sort((a, b) => a - b))
    expect(thread()[0].content).toBe('Сообщение 1')
    expect(getStatus(1).hasMore).toBe(false)
    expect(await cachedIds()).toEqual(ids)
    expect(await requestCount('PUT', '/api/v1/chat/conversations/1/read')).toBe(1)
  })
})

describe('sends', () => {
  it('a sending message is shown at once and its echo and answer leave one saved message', async () => {
    await loadInitial(1)
    const shown: string[] = []
    let cmid: string | undefined
    const stop = watch(
      () => thread().filter((m) => m.content === 'привет из теста'),
      (list) => {
        cmid ??= list[0]?.clientMessageId
        shown.push(list.map((m) => m.status).join())
      },
      { flush: 'sync' },
    )
    const sending = sendTextMessage(1, 'привет из теста')
    expect(await sending).toBe(true)
    await until(() => events.some((e) => e.type === 'message.created'))
    stop()
    expect(shown[0]).toBe('sending')
    expect(shown.every((s) => s === 'sending' || s === 'sent')).toBe(true) // never none, never two
    const mine = thread().filter((m) => m.content === 'привет из теста')
    expect(mine).toHaveLength(1)
    expect(mine[0]).toMatchObject({ status: 'sent', clientMessageId: cmid })
    expect(mine[0].id).toBeLessThan(8e15)
    expect((await cachedIds()).filter((id) => id >= 8e15)).toEqual([])

    // another user's message arrives live
    await control('messages', { conversation_id: 1, login: 'bob', body: 'ответ Боба' })
    await until(() => thread().at(-1)?.content === 'ответ Боба')
  })

  it.each([
    ['an error answer', { status: 500, body: { code: 'internal', message: 'сбой' } }],
    ['a dropped connection', { drop: true }],
  ])('after %s the message stays failed; a resend saves it once', async (_name, fault) => {
    await loadInitial(1)
    await control('faults', { path: MESSAGES, method: 'POST', ...fault })
    expect(await sendTextMessage(1, 'не с первого раза')).toBe(false)
    const failed = thread().at(-1)!
    expect(failed.status).toBe('failed')
    expect(getStatus(1).error).toBe(SEND_TEXT_FAILED)
    expect(await cachedIds()).toContain(failed.id)

    expect(await resendMessage(1, failed.id)).toBe(true)
    await until(() => thread().filter((m) => m.content === 'не с первого раза').length === 1)
    expect(thread().find((m) => m.content === 'не с первого раза')!.status).toBe('sent')
    expect(await cachedIds()).not.toContain(failed.id)
    const onService = (await fetchMessagesPage(1)).messages.filter((m) => m.content === 'не с первого раза')
    expect(onService).toHaveLength(1)
  })

  it('a media message uploads real files with their progress entries and is saved with them', async () => {
    await loadInitial(1)
    const png = new Uint8Array(64)
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52])
    new DataView(png.buffer).setUint32(16, 32)
    new DataView(png.buffer).setUint32(20, 24)
    const files = [
      new File([png], 'картинка.png', { type: 'image/png' }),
      new File([new Uint8Array(200 * 1024).fill(3)], 'отчёт.bin', { type: 'application/octet-stream' }),
    ]
    const registry = useUploadProgress()
    const seen: UploadEntry[][] = []
    const stop = watch(registry.entries, (map) => {
      for (const group of map.values()) seen.push(group)
    })
    expect(await sendMediaMessage(1, files, 'два файла')).toBe(true)
    stop()
    expect(seen[0].map((e) => [e.fileName, e.status])).toEqual([
      ['картинка.png', 'pending'],
      ['отчёт.bin', 'pending'],
    ])
    expect(seen.at(-1)!.every((e) => e.status === 'done' && e.progress === 100)).toBe(true)
    expect(registry.entries.value.size).toBe(0)

    const saved = thread().find((m) => m.content === 'два файла')!
    expect(saved.type).toBe('image')
    expect(saved.attachments.map((a) => [a.type, a.fileName, a.fileSize, a.width, a.height])).toEqual([
      ['image', 'картинка.png', 64, 32, 24],
      ['file', 'отчёт.bin', 200 * 1024, undefined, undefined],
    ])
    const signed = await getSignedMediaUrl(saved.attachments[1].mediaId)
    expect((await (await globalThis.fetch(signed.accessUrl)).arrayBuffer()).byteLength).toBe(200 * 1024)
  })
})

describe('actions over HTTP', () => {
  it('edits, reacts, forwards and deletes, and the events bring the same state back', async () => {
    await loadInitial(1)
    const own = thread()
      .filter((m) => m.senderId === 'user-alice')
      .at(-1)!

    await editMessage(1, own.id, 'исправлено')
    await until(() => events.some((e) => e.type === 'message.updated'))
    expect(thread().find((m) => m.id === own.id)).toMatchObject({ content: 'исправлено', isEdited: true })

    expect(await toggleReaction(1, own.id, 'heart')).toBe(true)
    await until(() => events.some((e) => e.type === 'reaction.updated'))
    await until(() => thread().find((m) => m.id === own.id)!.reactions[0]?.self === true)
    expect(thread().find((m) => m.id === own.id)!.reactions).toEqual([
      { emoji: 'heart', count: 1, userIds: ['user-alice'], self: true },
    ])

    // the service refuses the next one: the reaction goes back
    await control('faults', {
      path: `${MESSAGES}/${own.id}/reactions`,
      method: 'POST',
      status: 409,
      body: { code: 'x', message: 'нет' },
    })
    expect(await toggleReaction(1, own.id, 'fire')).toBe(false)
    expect(
      thread()
        .find((m) => m.id === own.id)!
        .reactions.map((r) => r.emoji),
    ).toEqual(['heart'])

    await forwardMessage(1, [own.id], 3)
    const copies = (await fetchMessagesPage(3)).messages.filter((m) => m.isForwarded)
    expect(copies.map((m) => m.content)).toEqual(['исправлено'])

    await deleteMessage(1, own.id)
    expect(thread().some((m) => m.id === own.id)).toBe(false)
    expect(await cachedIds()).not.toContain(own.id)
    expect((await fetchMessagesPage(1)).messages.some((m) => m.id === own.id)).toBe(false)
  })

  it('a refused delete puts the message back', async () => {
    await loadInitial(1)
    const other = thread().find((m) => m.senderId === 'user-bob')!
    // alice may not delete bob's message in a direct chat for everyone
    await expect(deleteMessage(1, other.id)).rejects.toMatchObject({ status: 403 })
    expect(thread().some((m) => m.id === other.id)).toBe(true)
    expect(await cachedIds()).toContain(other.id)
  })
})
