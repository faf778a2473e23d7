// The thread store's own work, without the cache: a thread of 10,000 messages scrolled to its
// start page by page (50 a page) with the service answering from memory, and 10,000 message events
// of one open thread ingested one after another. The same load with every row stored in the cache
// is in messaging.bench.ts.
import { bench, describe } from 'vitest'
import { __setDbOpenerForTests, runMigrations } from '../core/db/db'
import { openSqlJs } from '../core/db/sqljs-handle'
import { runSessionResets } from '../core/session/sessionReset'
import { installFakeBridge } from '../core/shell/fake-bridge'
import { loadInitial, loadOlder } from '../core/messaging/threadLoads'
import { applyMessageCreated, getStatus, getThread } from '../core/messaging/threadStore'

const TOTAL = 10_000
const T0 = Date.UTC(2024, 0, 1)

const record = (id: number) => ({
  id,
  conversation_id: 1,
  sender_id: id % 2 ? 'user-alice' : 'user-bob',
  user: { id: id % 2 ? 'user-alice' : 'user-bob', name: id % 2 ? 'alice' : 'bob' },
  type: 'text',
  body: `Сообщение ${id} `.padEnd(120, 'текст '),
  created_at: new Date(T0 + id * 1000).toISOString(),
  reactions: id % 10 === 0 ? [{ emoji: 'heart', count: 1, user_ids: ['user-bob'] }] : [],
})
const records = Array.from({ length: TOTAL }, (_, i) => record(i + 1))

async function freshPage(cache: boolean): Promise<void> {
  await runSessionResets()
  localStorage.setItem('auth_user_id', 'user-alice')
  if (cache) installFakeBridge()
  else delete window.__KAVRO__
  const db = await openSqlJs()
  await runMigrations({ execute: db.execute, query: db.select })
  await db.execute(
    "INSERT INTO conversations (id, type, created_at, updated_at) VALUES (1, 'direct', '', '')",
  )
  __setDbOpenerForTests(async () => db)
}

globalThis.fetch = (async (input: string) => {
  const url = new URL(input)
  if (!url.pathname.endsWith('/messages')) return new Response('{}')
  const before = Number(url.searchParams.get('before_id') ?? 0) || TOTAL + 1
  const limit = Number(url.searchParams.get('limit'))
  const older = records.slice(0, before - 1)
  const page = older.slice(-limit).reverse()
  return new Response(JSON.stringify({ data: page, meta: { has_more: older.length > limit } }))
}) as typeof fetch

async function scrollToStart(): Promise<void> {
  await loadInitial(1)
  while (getStatus(1).hasMore) await loadOlder(1)
  if (getThread(1).length !== TOTAL) throw new Error(`loaded ${getThread(1).length}`)
}

// Each iteration starts a fresh page (sign-out reset, a new cache); the first bench is that alone.
describe('message thread', () => {
  bench('a fresh page alone (subtract from the others)', () => freshPage(true), { iterations: 5 })

  bench(
    '10,000 messages page by page, outside the shell (no cache)',
    async () => {
      await freshPage(false)
      await scrollToStart()
    },
    { iterations: 5, warmupIterations: 1 },
  )

  bench(
    '10,000 message events into one thread (no cache)',
    async () => {
      await freshPage(false)
      for (const r of records) await applyMessageCreated(r)
      if (getThread(1).length !== TOTAL) throw new Error('lost events')
    },
    { iterations: 5, warmupIterations: 1 },
  )
})
