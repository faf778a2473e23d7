// Throughput of the realtime dispatcher with the stores attached: 10,000 "message.created" events
// per iteration handed over in one burst, as the socket's listener does (it waits for none), each
// stored in the cache (SQLite on sql.js behind a fake shell), added to its thread, and followed by
// the sound and the notification queue.
import { afterAll, bench, describe } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { __setDbOpenerForTests, runMigrations } from '../core/db/db'
import { openSqlJs } from '../core/db/sqljs-handle'
import { installFakeBridge } from '../core/shell/fake-bridge'
import { mapConversationDto } from '../core/messaging/mapping'
import { useConversations } from '../core/messaging/conversations'
import { saveConversationRow } from '../core/messaging/rows'
import { bindConversationList, handleRealtimeEvent } from '../core/chatRealtime/handleRealtimeEvent'
import type { RealtimeEvent } from '../core/realtime/connectionManager'

const EVENTS = 10_000
const CHATS = 20

class QuietAudio extends EventTarget {
  volume = 1
  play() {
    queueMicrotask(() => this.dispatchEvent(new Event('ended')))
    return Promise.resolve()
  }
}
globalThis.Audio = QuietAudio as unknown as typeof Audio
globalThis.Notification = { permission: 'granted' } as unknown as typeof Notification

localStorage.setItem('auth_user_id', 'user-alice')
setActivePinia(createPinia())
const bridge = installFakeBridge()
bridge.handle('show_message_notifications', () => null)
const db = await openSqlJs()
await runMigrations({ execute: db.execute, query: db.select })
__setDbOpenerForTests(async () => db)

const { conversations } = useConversations()
bindConversationList(conversations, () => undefined)

let round = 0
const rates: number[] = []

function events(r: number): RealtimeEvent[] {
  return Array.from({ length: EVENTS }, (_, i) => {
    const id = r * EVENTS + i + 1
    return {
      type: 'message.created',
      payload: {
        id,
        conversation_id: 1 + r * CHATS + (i % CHATS),
        sender_id: 'user-bob',
        user: { id: 'user-bob', name: 'Боб' },
        type: 'text',
        body: `Сообщение номер ${i}: `.padEnd(200, 'текст '),
        client_message_id: `c-${id}`,
        created_at: new Date(1_700_000_000_000 + id * 1000).toISOString(),
        reactions: [{ emoji: 'heart', count: 1, user_ids: ['user-carol'] }],
      },
    }
  })
}

describe('realtime dispatch into the stores', () => {
  bench(
    'dispatch 10,000 message.created events (sql.js cache, threads, notifications)',
    async () => {
      const r = round++
      conversations.value = Array.from({ length: CHATS }, (_, k) =>
        mapConversationDto({ id: 1 + r * CHATS + k, type: 'direct', name: `Чат ${k}` }),
      )
      // the messages' rows belong to conversations the cache holds
      for (const c of conversations.value) await saveConversationRow(c)
      const batch = events(r)
      const start = performance.now()
      // as the socket's listener hands them over: one after another, without waiting
      await Promise.all(batch.map((e) => handleRealtimeEvent(e)))
      rates.push(EVENTS / ((performance.now() - start) / 1000))
      const stored = await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM messages')
      if (stored[0]!.n !== (r + 1) * EVENTS) throw new Error('not every message was stored')
    },
    { iterations: 5, warmupIterations: 1 },
  )
})

afterAll(() => {
  const sorted = [...rates].sort((a, b) => a - b)
  const median = sorted[Math.floor(sorted.length / 2)] ?? 0
  console.log(
    `[bench] dispatch: median ${Math.round(median)} events/s over ${rates.length} rounds (${rates.map(Math.round).join(', ')})`,
  )
})
