import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { __setDbOpenerForTests, getDb, runMigrations } from './db'
import { openSqlJs, type SqlJsHandle } from './sqljs-handle'
import { createWriteQueue, type BatchAnswer, type Statement } from './writeQueue'

const conversation = (id: number): Statement => ({
  query: "INSERT INTO conversations (id, type, created_at, updated_at) VALUES (?, 'direct', 't', 't')",
  values: [id],
})
const message = (id: number, conversationId: number): Statement => ({
  query: "INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (?, ?, 'u', 't')",
  values: [id, conversationId],
})

describe('cache writes in batches', () => {
  let h: SqlJsHandle
  let batches: Statement[][][]

  beforeEach(async () => {
    installFakeBridge()
    h = await openSqlJs()
    await runMigrations({ execute: h.execute, query: h.select })
    batches = []
    const batch = h.batch
    __setDbOpenerForTests(async () => ({
      ...h,
      batch: (writes: Statement[][]) => {
        batches.push(writes)
        return batch(writes)
      },
    }))
  })
  afterEach(() => {
    __setDbOpenerForTests(null)
    removeFakeBridge()
  })

  it('sends the writes of one turn as one batch, in order, and a failing write fails alone', async () => {
    const db = await getDb()
    const results = await Promise.allSettled([
      db.write([conversation(1), message(10, 1)]),
      db.write([message(11, 1), message(12, 9)]), // no conversation 9: the whole write is undone
      db.write([message(13, 1)]),
    ])
    expect(batches).toHaveLength(1)
    expect(batches[0]).toHaveLength(3)
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled'])
    expect((results[1] as PromiseRejectedResult).reason.message).toBe('FOREIGN KEY constraint failed')
    expect(results[0]).toEqual({ status: 'fulfilled', value: { rowsAffected: 2, lastInsertId: 10 } })
    expect(await h.select('SELECT id FROM messages ORDER BY id')).toEqual([{ id: 10 }, { id: 13 }])
  })

  it('runs a statement sent on its own after the writes queued before it', async () => {
    const db = await getDb()
    const stored = db.write([conversation(2)])
    // Neither awaited the write: the read and the delete still come after it.
    expect(await db.select('SELECT id FROM conversations')).toEqual([{ id: 2 }])
    await db.execute('DELETE FROM conversations')
    await stored
    expect(await h.select('SELECT COUNT(*) AS n FROM conversations')).toEqual([{ n: 0 }])
  })

  it('refuses transaction statements inside a batch, as the SQL plugin does', async () => {
    const db = await getDb()
    await expect(db.write([conversation(3), { query: 'COMMIT' }])).rejects.toThrow(
      'transaction statements are not allowed in a batch',
    )
    expect(await h.select('SELECT COUNT(*) AS n FROM conversations')).toEqual([{ n: 0 }])
  })
})

describe('the write queue', () => {
  // A target whose batches answer when the test says so.
  function slowTarget() {
    const calls: Array<{
      writes: Statement[][]
      answer: (a: BatchAnswer) => void
      fail: (e: unknown) => void
    }> = []
    return {
      calls,
      batch: (writes: Statement[][]) =>
        new Promise<BatchAnswer>((answer, fail) => calls.push({ writes, answer, fail })),
    }
  }
  const ok = { rowsAffected: 1, lastInsertId: 0 }
  const tick = () => new Promise((r) => setTimeout(r, 0))

  it('gathers the writes made while a batch is committed into the next one', async () => {
    const target = slowTarget()
    const queue = createWriteQueue(target)
    const first = queue.write([{ query: 'A' }])
    await tick()
    expect(target.calls).toHaveLength(1)
    const later = [queue.write([{ query: 'B' }]), queue.write([{ query: 'C' }])]
    await tick()
    expect(target.calls).toHaveLength(1) // still waiting for the first commit
    target.calls[0]!.answer([ok])
    await first
    await tick()
    expect(target.calls.map((c) => c.writes.map((w) => w[0]!.query))).toEqual([['A'], ['B', 'C']])
    target.calls[1]!.answer([ok, { error: 'disk I/O error' }])
    await expect(later[0]).resolves.toEqual(ok)
    await expect(later[1]).rejects.toThrow('disk I/O error')
  })

  it('fails every write of a batch whose call fails: none of it was stored', async () => {
    const target = slowTarget()
    const queue = createWriteQueue(target)
    const writes = [queue.write([{ query: 'A' }]), queue.write([{ query: 'B' }])]
    await tick()
    target.calls[0]!.fail('database is locked')
    for (const w of writes) await expect(w).rejects.toBe('database is locked')
  })
})
