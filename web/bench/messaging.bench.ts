// The messaging data core on the real cache (SQLite on sql.js) behind a scripted chat service:
// - a conversation list of 5,000 cached rows, from `loadConversations` until the list views read
//   (the sorted direct list) holds all of them;
// - a thread of 10,000 messages opened and loaded page by page (50 a page, every row stored).
import { bench, describe } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { __setDbOpenerForTests, runMigrations } from '../core/db/db'
import { openSqlJs } from '../core/db/sqljs-handle'
import { sortConversations, useConversations } from '../core/messaging/conversations'
import type { Conversation } from '../core/messaging/models'
import {
  conversationFromRow,
  readConversationRows,
  saveConversationRow,
  type ConversationRow,
} from '../core/messaging/rows'
import { fetchMessagesPage } from '../core/messaging/threadApi'
import { loadInitial, loadOlder } from '../core/messaging/threadLoads'
import { getStatus, getThread, storeRows } from '../core/messaging/threadStore'
import { runSessionResets } from '../core/session/sessionReset'
import { installFakeBridge } from '../core/shell/fake-bridge'

const LIST_ROWS = 5_000
const THREAD_MESSAGES = 10_000
const PAGE = 50
const T0 = Date.UTC(2026, 0, 1)
const iso = (minutes: number) => new Date(T0 + minutes * 60_000).toISOString()

setActivePinia(createPinia())
localStorage.setItem('auth_user_id', 'user-alice')
localStorage.setItem('auth_token', 'token')
installFakeBridge()
const db = await openSqlJs()
await runMigrations({ execute: db.execute, query: db.select })
__setDbOpenerForTests(async () => db)

// ---- the scripted service ----------------------------------------------------------------------

function messageRecord(conversationId: number, id: number) {
  const sender = id % 3 === 0 ? 'user-alice' : 'user-bob'
  return {
    id,
    conversation_id: conversationId,
    sender_id: sender,
    user: { id: sender, name: sender === 'user-alice' ? 'Алиса Иванова' : 'Борис Петров' },
    type: id % 10 === 0 ? 'image' : 'text',
    body: id % 10 === 0 ? '' : `Сообщение ${id}: `.padEnd(120, 'текст '),
    attachments:
      id % 10 === 0
        ? [
            {
              id,
              media_id: `m_${id}`,
              type: 'image',
              file_name: 'photo.jpg',
              file_size: 120_000,
              mime_type: 'image/jpeg',
              width: 1280,
              height: 960,
            },
          ]
        : [],
    reactions: id % 7 === 0 ? [{ emoji: 'heart', count: 2, user_ids: ['user-alice', 'user-bob'] }] : [],
    reply_to:
      id % 5 === 0 ? { id: id - 1, sender_id: 'user-bob', user_name: 'Борис Петров', body: 'ответ' } : null,
    client_message_id: sender === 'user-alice' ? `c-${id}` : undefined,
    is_read: true,
    read_by_others: true,
    created_at: iso(id),
  }
}

/** The page before `beforeId` (newest first), as the service answers it. */
function messagesPage(conversationId: number, url: URL) {
  const before = Number(url.searchParams.get('before_id') ?? 0) || THREAD_MESSAGES + 1
  const limit = Number(url.searchParams.get('limit') ?? PAGE)
  const top = Math.min(before - 1, THREAD_MESSAGES)
  const data = []
  for (let id = top; id > Math.max(0, top - limit); id--) data.push(messageRecord(conversationId, id))
  return { data, meta: { has_more: top - limit > 0 } }
}

const answer = (body: unknown, status = 200) =>
  new Response(body === undefined ? null : JSON.stringify(body), { status })

globalThis.fetch = async (input: RequestInfo | URL, init: RequestInit = {}) => {
  const url = new URL(String(input))
  const path = url.pathname.replace(/^\/api/, '')
  const method = init.method ?? 'GET'
  const messages = /^\/v1\/chat\/conversations\/(\d+)\/messages$/.exec(path)
  if (method === 'GET' && messages) return answer(messagesPage(Number(messages[1]), url))
  if (method === 'PUT' && path.endsWith('/read')) return answer(undefined, 204)
  // The list bench measures the cached copy: the service's list is refused, so it stays shown.
  if (path === '/v1/chat/conversations') return answer({ code: 'unavailable', message: 'нет' }, 503)
  // Presence and profiles of the 5,000 peers, asked for in the background.
  return answer({ data: [] })
}
console.error = () => undefined
console.warn = () => undefined

// ---- the cached conversation list ----------------------------------------------------------------

function cachedConversation(i: number): Conversation {
  const group = i % 10 === 0
  return {
    id: 100_000 + i,
    type: group ? 'group' : 'direct',
    name: group ? `Группа ${i}` : `Собеседник ${i}`,
    peerUserId: group ? null : `user-${i}`,
    avatarMediaId: null,
    unreadCount: i % 4,
    isPinned: i < 5,
    pinOrder: i < 5 ? i : null,
    lastMessageAt: iso(i * 7),
    lastMessagePreview: `Последнее сообщение ${i}`,
    lastMessagePhotoCount: i % 9 === 0 ? 1 : 0,
    lastMessageVideoCount: 0,
    lastMessageVoiceCount: 0,
    lastMessageFileCount: 0,
    lastMessageSenderId: i % 2 ? 'user-alice' : `user-${i}`,
    lastMessageStatus: 'sent',
    lastMessageIsReply: false,
    lastMessageId: 1_000_000 + i,
    lastMessageType: 'text',
    lastMessageReadByOthers: i % 3 === 0,
    lastMessageIsListened: false,
    historyRevision: 0,
    communityId: null,
    channelId: null,
  }
}

for (let i = 0; i < LIST_ROWS; i++) await saveConversationRow(cachedConversation(i))

const list = useConversations()
const rows = await readConversationRows()
const rawRows = await db.select<ConversationRow>('SELECT * FROM conversations')

/** Resolves once the list views would first show every cached row. */
function cachedListShown(): Promise<void> {
  return new Promise((resolve) => {
    const stop = watch(
      () => list.directConversations.value.length,
      (n) => {
        if (n < LIST_ROWS) return
        stop()
        resolve()
      },
      { flush: 'sync' },
    )
  })
}

describe('conversation list from the cache', () => {
  // A sign-out reset makes the next load read the cache again; measured alone below.
  bench('sign-out reset alone', async () => {
    await runSessionResets()
  })

  // The parts of the path: the cache read (SQL on sql.js, then the row mapping) and the views' sort.
  bench(
    `read ${LIST_ROWS.toLocaleString('en')} rows (SQL + mapping)`,
    async () => {
      await readConversationRows()
    },
    { iterations: 30, warmupIterations: 3 },
  )

  bench(`of which the mapping of ${LIST_ROWS.toLocaleString('en')} rows`, () => {
    rawRows.map(conversationFromRow)
  })

  bench(`sort ${LIST_ROWS.toLocaleString('en')} conversations`, () => {
    sortConversations(rows)
  })

  bench(
    `reset + ${LIST_ROWS.toLocaleString('en')} cached rows until the sorted list holds them all`,
    async () => {
      await runSessionResets()
      const shown = cachedListShown()
      void list.loadConversations()
      await shown
    },
    { iterations: 30, warmupIterations: 3 },
  )
})

// ---- the thread, page by page ------------------------------------------------------------------

// Each run opens a conversation not seen before, so its cache starts empty and every page is the
// service's: read cache (nothing), fetch, store 50 rows, merge.
let nextThread = 1
const THREAD_RUNS = 8
for (let id = 1; id <= THREAD_RUNS + 2; id++) {
  await db.execute(
    "INSERT INTO conversations (id, type, name, created_at, updated_at) VALUES (?, 'direct', ?, ?, ?)",
    [id, `chat ${id}`, iso(0), iso(0)],
  )
}

/** Every page of a thread through the service client: request, answer, mapping. */
async function fetchAllPages(id: number) {
  const all = []
  let before: number | undefined
  for (;;) {
    const page = await fetchMessagesPage(id, before)
    all.push(...page.messages)
    if (!page.hasMore) return all
    before = page.messages[0].id
  }
}
const STORE_ID = THREAD_RUNS + 2
const fetched = await fetchAllPages(STORE_ID)

describe('message thread', () => {
  // The parts of one full load: the pages from the service, and the rows stored (sql.js).
  bench(
    `of which fetching and mapping the ${THREAD_MESSAGES / PAGE} pages`,
    async () => {
      await fetchAllPages(STORE_ID)
    },
    { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 },
  )

  bench(
    `of which storing the ${THREAD_MESSAGES.toLocaleString('en')} rows`,
    async () => {
      // as a load stores them: a page of the service's answer at a time
      for (let at = 0; at < fetched.length; at += PAGE) {
        await storeRows(STORE_ID, fetched.slice(at, at + PAGE), () => true)
      }
    },
    { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 },
  )

  bench(
    `open and load all ${THREAD_MESSAGES.toLocaleString('en')} messages, ${PAGE} a page`,
    async () => {
      const id = nextThread++
      await loadInitial(id)
      while (getStatus(id).hasMore) await loadOlder(id)
      if (getThread(id).length !== THREAD_MESSAGES) throw new Error(`thread ${id}: ${getThread(id).length}`)
    },
    { iterations: THREAD_RUNS - 1, warmupIterations: 1, time: 0, warmupTime: 0 },
  )
})
