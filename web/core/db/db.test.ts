import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { __setDbOpenerForTests, getDb, runMigrations, stubDb, wipeCacheTables } from './db'
import { CACHE_TABLES, MIGRATIONS } from './migrations'
import { openSqlJs, type SqlJsHandle } from './sqljs-handle'

const adapter = (h: SqlJsHandle) => ({ execute: h.execute, query: h.select })

async function tableNames(h: SqlJsHandle): Promise<string[]> {
  const rows = await h.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
  )
  return rows.map((r) => r.name)
}

async function versions(h: SqlJsHandle): Promise<number[]> {
  return (await h.select<{ version: number }>('SELECT version FROM _migrations ORDER BY version')).map(
    (r) => r.version,
  )
}

async function seedMessage(h: SqlJsHandle): Promise<void> {
  const now = new Date().toISOString()
  await h.execute('INSERT INTO conversations (id, type, created_at, updated_at) VALUES (1, ?, ?, ?)', [
    'direct',
    now,
    now,
  ])
  await h.execute('INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (10, 1, ?, ?)', [
    'u1',
    now,
  ])
  await h.execute("INSERT INTO message_attachments (id, message_id, media_id) VALUES (5, 10, 'm')")
}

describe('runMigrations', () => {
  it('builds all six migrations on a new file and marks its format', async () => {
    const h = await openSqlJs()
    await runMigrations(adapter(h))
    expect(await versions(h)).toEqual([1, 2, 3, 4, 5, 6])
    expect(await tableNames(h)).toEqual(
      [...CACHE_TABLES, '_schema_meta', '_migrations'].sort((a, b) => (a < b ? -1 : 1)),
    )
    expect(await h.select("SELECT value FROM _schema_meta WHERE key = 'format'")).toEqual([
      { value: 'chat-cache-v1' },
    ])
  })

  it('runs no migration statement on a current file and keeps its data', async () => {
    const h = await openSqlJs()
    await runMigrations(adapter(h))
    await seedMessage(h)
    h.executed.length = 0
    await runMigrations(adapter(h))
    const allStatements = MIGRATIONS.flatMap((m) => m.statements)
    expect(h.executed.filter((q) => allStatements.includes(q))).toEqual([])
    expect(await h.select('SELECT id FROM messages')).toEqual([{ id: 10 }])
  })

  it('continues a file at version 3 with migrations 4 to 6, each recorded', async () => {
    const h = await openSqlJs()
    await runMigrations(adapter(h))
    await h.execute('DELETE FROM _migrations WHERE version > 3')
    for (const t of [
      'outbox',
      'media_cache',
      'media_outbox',
      'voice_cache',
      'user_presence',
      'user_voice_volumes',
    ])
      await h.execute(`DROP TABLE ${t}`)
    h.executed.length = 0
    await runMigrations(adapter(h))
    const ran = MIGRATIONS.filter((m) => m.statements.some((s) => h.executed.includes(s))).map(
      (m) => m.version,
    )
    expect(ran).toEqual([4, 5, 6])
    const applied = await h.select<{ version: number; applied_at: string }>('SELECT * FROM _migrations')
    expect(applied.map((r) => r.version)).toEqual([1, 2, 3, 4, 5, 6])
    expect(applied.every((r) => /^\d{4}-\d\d-\d\dT.*\.\d{3}Z$/.test(r.applied_at))).toBe(true)
  })

  it.each([
    ['no format row', null],
    ['another format', 'chat-cache-v0'],
  ])('a file with %s loses every table and is rebuilt', async (_name, marker) => {
    const h = await openSqlJs()
    await h.execute('CREATE TABLE legacy_things (x TEXT)')
    await h.execute('CREATE TABLE _schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    if (marker) await h.execute("INSERT INTO _schema_meta VALUES ('format', ?)", [marker])
    await h.execute('CREATE TABLE users (id TEXT PRIMARY KEY, phone TEXT)')
    await h.execute("INSERT INTO users VALUES ('old', '1')")
    await runMigrations(adapter(h))
    expect(await tableNames(h)).not.toContain('legacy_things')
    expect(await h.select('SELECT * FROM users')).toEqual([])
    expect(await versions(h)).toEqual([1, 2, 3, 4, 5, 6])
  })
})

describe('getDb and wipeCacheTables', () => {
  beforeEach(() => installFakeBridge())
  afterEach(() => {
    __setDbOpenerForTests(null)
    removeFakeBridge()
  })

  it('answers the stub outside the shell', async () => {
    removeFakeBridge()
    const db = await getDb()
    expect(db).toBe(stubDb)
    expect(await db.select('SELECT 1')).toEqual([])
    expect((await db.execute('DELETE FROM users')).rowsAffected).toBe(0)
  })

  it('opens and migrates once for concurrent first callers', async () => {
    const h = await openSqlJs()
    const opener = vi.fn(async () => h)
    __setDbOpenerForTests(opener)
    const [a, b] = await Promise.all([getDb(), getDb()])
    expect(b).toBe(a)
    expect(await getDb()).toBe(a)
    expect(opener).toHaveBeenCalledTimes(1)
    expect(h.executed.filter((q) => q.startsWith('INSERT INTO _migrations'))).toHaveLength(6)
  })

  it('wipes every cache table, keeps the bookkeeping, and switches foreign keys back on', async () => {
    const h = await openSqlJs()
    __setDbOpenerForTests(async () => h)
    await getDb()
    await seedMessage(h)
    await h.execute("INSERT INTO users (id) VALUES ('u1')")
    await wipeCacheTables()
    for (const t of CACHE_TABLES) expect(await h.select(`SELECT * FROM ${t}`)).toEqual([])
    expect(await versions(h)).toEqual([1, 2, 3, 4, 5, 6])
    expect(await h.select('SELECT value FROM _schema_meta')).toEqual([{ value: 'chat-cache-v1' }])
    expect(await h.select('PRAGMA foreign_keys')).toEqual([{ foreign_keys: 1 }])
    // cascades work again after the wipe
    await seedMessage(h)
    await h.execute('DELETE FROM messages WHERE id = 10')
    expect(await h.select('SELECT * FROM message_attachments')).toEqual([])
  })

  it('skips a failing table; a file locked by another writer is not tried table after table', async () => {
    const h = await openSqlJs()
    const deletes: string[] = []
    let failure: (table: string) => string | null = () => null
    const execute: typeof h.execute = (q, v) => {
      const table = /^DELETE FROM (\w+)$/.exec(q)?.[1]
      if (table) {
        deletes.push(table)
        const text = failure(table)
        if (text) return Promise.reject(new Error(text))
      }
      return h.execute(q, v)
    }
    __setDbOpenerForTests(async () => ({ ...h, execute }))
    await getDb()
    const [first, second] = CACHE_TABLES
    failure = (t) => (t === first ? 'no such table: ' + t : null)
    expect(await wipeCacheTables()).toEqual([first])
    expect(deletes).toEqual([...CACHE_TABLES])

    deletes.length = 0
    failure = (t) => (t === second ? 'database is locked' : null)
    expect(await wipeCacheTables()).toEqual(CACHE_TABLES.slice(1))
    expect(deletes).toEqual([first, second])
    expect(await h.select('PRAGMA foreign_keys')).toEqual([{ foreign_keys: 1 }])
  })

  it('a page load that ran on the stub (the file was locked) still empties the file', async () => {
    const h = await openSqlJs()
    await runMigrations(adapter(h))
    await seedMessage(h)
    let locked = true
    const execute: typeof h.execute = (q, v) =>
      locked ? Promise.reject(new Error('database is locked')) : h.execute(q, v)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    __setDbOpenerForTests(async () => ({ ...h, execute }))
    expect(await getDb()).toBe(stubDb)
    locked = false
    expect(await wipeCacheTables()).toEqual([])
    expect(await h.select('SELECT * FROM messages')).toEqual([])
  })

  it.each(['database disk image is malformed', 'file is not a database'])(
    'rebuilds a file whose opening fails with "%s", logging once',
    async (text) => {
      const h = await openSqlJs()
      await h.execute('CREATE TABLE volumes (user_id TEXT)')
      // the first statement meets the damage; the rebuild then gets through
      let damaged = true
      const execute: typeof h.execute = (q, v) => {
        if (damaged) {
          damaged = false
          return Promise.reject(new Error(text))
        }
        return h.execute(q, v)
      }
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      __setDbOpenerForTests(async () => ({ ...h, execute }))
      const db = await getDb()
      expect(db).not.toBe(stubDb)
      expect(warn).toHaveBeenCalledTimes(1)
      expect(await versions(h)).toEqual([1, 2, 3, 4, 5, 6])
      expect(await tableNames(h)).not.toContain('volumes')
    },
  )

  it('leaves a file that fails for another reason as it is and serves the stub for this page load', async () => {
    const h = await openSqlJs()
    // a current file whose conversations table has a foreign shape: an index statement fails
    await h.execute('CREATE TABLE _schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    await h.execute("INSERT INTO _schema_meta VALUES ('format', 'chat-cache-v1')")
    await h.execute('CREATE TABLE conversations (x TEXT)')
    await h.execute("INSERT INTO conversations VALUES ('kept')")
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    __setDbOpenerForTests(async () => h)
    expect(await getDb()).toBe(stubDb)
    expect(warn).toHaveBeenCalledTimes(1)
    expect(await h.select('SELECT x FROM conversations')).toEqual([{ x: 'kept' }])
    expect(await tableNames(h)).not.toContain('messages')
  })

  it('serves the stub when the database cannot be opened at all, and tries again next page load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    __setDbOpenerForTests(async () => {
      throw new Error('unable to open database file')
    })
    const db = await getDb()
    expect(db).toBe(stubDb)
    expect(await db.select('SELECT * FROM conversations')).toEqual([])
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0][1])).toContain('unable to open database file')
  })
})
