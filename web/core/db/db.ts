import { isDesktopShell } from '../shell/bridge'
import { Database, type QueryResult } from '../shell/sql'
import { CACHE_TABLES, FORMAT_KEY, FORMAT_VALUE, MIGRATIONS } from './migrations'
import { createWriteQueue, type BatchAnswer, type Statement, type WriteDone } from './writeQueue'

export type { Statement, WriteDone } from './writeQueue'

export interface DbHandle {
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>
  execute(query: string, values?: unknown[]): Promise<QueryResult>
  /** Writes in one transaction: one answer a write, a failed write undone alone. */
  batch(writes: Statement[][]): Promise<BatchAnswer>
  close(): Promise<boolean>
}

/** The cache as its users see it: writes may also be queued into the next batch. */
export interface CacheDb extends DbHandle {
  /** Queues one write (statements that stand or fall together); resolves once it is committed. */
  write(statements: Statement[]): Promise<QueryResult>
  /** write() with a callback instead of a promise: for the many writes of a burst. */
  queue(statements: Statement[], done: WriteDone): void
}

export interface MigrationAdapter {
  execute(query: string, values?: unknown[]): Promise<unknown>
  query<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>
}

export const DB_PATH = 'sqlite:app.db'

/** Outside the shell nothing is stored: reads are empty and writes touch nothing. */
export const stubDb: CacheDb = {
  async select() {
    return []
  },
  async execute() {
    return { rowsAffected: 0, lastInsertId: 0 }
  },
  async batch(writes) {
    return writes.map(() => ({ rowsAffected: 0, lastInsertId: 0 }))
  },
  async write() {
    return { rowsAffected: 0, lastInsertId: 0 }
  },
  queue(_statements, done) {
    queueMicrotask(() => done({ rowsAffected: 0, lastInsertId: 0 }))
  },
  async close() {
    return true
  },
}

const nowIso = () => new Date().toISOString()

async function dropAllTables(db: MigrationAdapter): Promise<void> {
  const tables = await db.query<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
  )
  for (const { name } of tables) {
    await db.execute(`DROP TABLE IF EXISTS "${name.replace(/"/g, '""')}"`)
  }
}

export async function runMigrations(db: MigrationAdapter): Promise<void> {
  const createMeta = 'CREATE TABLE IF NOT EXISTS _schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)'
  await db.execute(createMeta)
  const format = await db.query<{ value: string }>('SELECT value FROM _schema_meta WHERE key = ?', [
    FORMAT_KEY,
  ])
  if (!format.some((r) => r.value === FORMAT_VALUE)) {
    // A new file or one of another schema family: it is only a cache, start it afresh.
    await dropAllTables(db)
    await db.execute(createMeta)
  }
  await db.execute(
    'CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)',
  )
  const [row] = await db.query<{ current: number | null }>('SELECT MAX(version) AS current FROM _migrations')
  const current = Number(row?.current ?? 0) || 0
  for (const m of MIGRATIONS) {
    if (m.version <= current) continue
    for (const statement of m.statements) await db.execute(statement)
    await db.execute('INSERT INTO _migrations (version, applied_at) VALUES (?, ?)', [m.version, nowIso()])
  }
  await db.execute('INSERT OR REPLACE INTO _schema_meta (key, value) VALUES (?, ?)', [
    FORMAT_KEY,
    FORMAT_VALUE,
  ])
}

function adapter(db: DbHandle): MigrationAdapter {
  return { execute: (q, v) => db.execute(q, v), query: (q, v) => db.select(q, v) }
}

/** Opens the database of the shell; replaceable in tests. */
export type DbOpener = () => Promise<DbHandle>

const openShellDb: DbOpener = async () => Database.load(DB_PATH)

let opener: DbOpener = openShellDb
let handle: CacheDb | null = null
let opening: Promise<CacheDb> | null = null

// Statements sent one by one go after the queued writes, so everything reaches the file in the
// order it was asked for.
function withWriteQueue(db: DbHandle): CacheDb {
  const queue = createWriteQueue(db)
  return {
    select(query, values) {
      queue.flush()
      return db.select(query, values)
    },
    execute(query, values) {
      queue.flush()
      return db.execute(query, values)
    },
    batch(writes) {
      queue.flush()
      return db.batch(writes)
    },
    close() {
      queue.flush()
      return db.close()
    },
    write: queue.write,
    queue: queue.queue,
  }
}

async function open(): Promise<DbHandle> {
  let db: DbHandle | null = null
  try {
    db = await opener()
    await runMigrations(adapter(db))
    return db
  } catch (first) {
    // Only a damaged file is rebuilt: it also holds what the service cannot restore (per-user
    // volumes), so any other failure leaves it as it is and this page load runs on the stub.
    if (!isDamaged(first)) {
      console.warn(
        '[db] local cache unavailable for this page load, the file is left as it is:',
        errorText(first),
      )
      return stubDb
    }
    try {
      db ??= await opener()
      await dropAllTables(adapter(db))
      await runMigrations(adapter(db))
      console.warn('[db] local cache rebuilt after a failed opening:', errorText(first))
      return db
    } catch (second) {
      console.warn('[db] local cache unavailable, running without it:', errorText(second))
      return stubDb
    }
  }
}

// SQLite's texts for SQLITE_CORRUPT and SQLITE_NOTADB, as the SQL plugin passes them on.
const DAMAGED = /database disk image is malformed|file is not a database|SQLITE_CORRUPT|SQLITE_NOTADB/i

function isDamaged(e: unknown): boolean {
  return DAMAGED.test(errorText(e))
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

export async function getDb(): Promise<CacheDb> {
  if (!isDesktopShell()) return stubDb
  if (handle) return handle
  opening ??= open().then((db) => {
    handle = db === stubDb ? stubDb : withWriteQueue(db)
    opening = null
    return handle
  })
  return opening
}

/** The cache when it is already open (the stub outside the shell), else null: for work that must
 * queue its writes in the same turn. */
export function openedDb(): CacheDb | null {
  return isDesktopShell() ? handle : stubDb
}

// SQLITE_BUSY and SQLITE_LOCKED, as the SQL plugin passes them on: another writer holds the file.
const LOCKED = /database is locked|database table is locked|SQLITE_BUSY|SQLITE_LOCKED/i

/** Empties every cache table; answers the tables that could not be emptied (all when the database
 * does not open). A failing table is skipped, the others are still emptied; once the file is
 * locked by another writer the rest are not tried, as each would wait out the busy time-out. */
export async function wipeCacheTables(): Promise<string[]> {
  if (!isDesktopShell()) return []
  let db: DbHandle
  try {
    db = await getDb()
    // A page load that could not open the cache (another writer held it) runs on the stub; what
    // the file holds must still go at a sign-out.
    if (db === stubDb) db = await opener()
  } catch {
    return [...CACHE_TABLES]
  }
  const failed: string[] = []
  try {
    await db.execute('PRAGMA foreign_keys = OFF').catch(() => undefined)
    let locked = false
    for (const table of CACHE_TABLES) {
      if (locked) {
        failed.push(table)
        continue
      }
      await db.execute(`DELETE FROM ${table}`).catch((e: unknown) => {
        failed.push(table)
        locked = LOCKED.test(errorText(e))
      })
    }
  } finally {
    // The cascades of the message tables depend on it for the rest of the page's life.
    await db.execute('PRAGMA foreign_keys = ON').catch(() => undefined)
  }
  return failed
}

/** Test hooks: swap the opener and forget the open handle. */
export function __setDbOpenerForTests(next: DbOpener | null): void {
  opener = next ?? openShellDb
  handle = null
  opening = null
}
