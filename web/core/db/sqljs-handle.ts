// A DbHandle over sql.js (SQLite compiled to WebAssembly) so that tests run the real SQL of the
// cache with the shell's connection rules: positional parameters and foreign keys on.
import initSqlJs, { type Database as SqlJsDatabase, type Statement } from 'sql.js'
import type { DbHandle } from './db'

export interface SqlJsHandle extends DbHandle {
  raw: SqlJsDatabase
  executed: string[]
}

type Bindable = number | string | Uint8Array | null

// What the SQL plugin refuses inside a batch: the batch's transaction is its own.
const TRANSACTION = /^\s*(BEGIN|COMMIT|END|ROLLBACK|SAVEPOINT|RELEASE)\b/i

function bind(values: unknown[]): Bindable[] {
  return values.map((v) => {
    if (v === undefined || v === null) return null
    if (typeof v === 'boolean') return v ? 1 : 0
    if (typeof v === 'number' || typeof v === 'string' || v instanceof Uint8Array) return v
    return JSON.stringify(v)
  })
}

export async function openSqlJs(bytes?: Uint8Array): Promise<SqlJsHandle> {
  const SQL = await initSqlJs()
  const raw = new SQL.Database(bytes)
  raw.run('PRAGMA foreign_keys = ON')
  const executed: string[] = []
  const prepared = new Map<string, Statement>()
  const lastId = raw.prepare('SELECT last_insert_rowid()')
  const lastInsertId = () => {
    lastId.step()
    const id = lastId.get()[0]
    lastId.reset()
    return Number(id ?? 0)
  }
  // Runs one statement text; answers the rows it changed.
  function run(query: string, values: unknown[]): number {
    executed.push(query)
    // Compiling a statement costs more than running it: the cache writes the same few over and
    // over. A text of several statements runs as a whole (a prepared one would stop at the first).
    if (/;\s*\S/.test(query)) {
      raw.run(query, bind(values))
      return raw.getRowsModified()
    }
    let stmt = prepared.get(query)
    if (!stmt) {
      stmt = raw.prepare(query)
      prepared.set(query, stmt)
    }
    // SQLite compiles a cached statement again by itself after a schema change.
    try {
      stmt.run(bind(values))
    } catch (e) {
      stmt.reset()
      throw e
    }
    return raw.getRowsModified()
  }
  return {
    raw,
    executed,
    async select<T>(query: string, values: unknown[] = []) {
      const stmt = raw.prepare(query)
      try {
        stmt.bind(bind(values))
        // getAsObject would ask for the column names again at every row: four times slower.
        const columns = stmt.getColumnNames()
        const rows: T[] = []
        while (stmt.step()) {
          const cells = stmt.get()
          const row: Record<string, unknown> = {}
          for (let i = 0; i < columns.length; i++) row[columns[i]] = cells[i]
          rows.push(row as T)
        }
        return rows
      } finally {
        stmt.free()
      }
    },
    async execute(query: string, values: unknown[] = []) {
      return { rowsAffected: run(query, values), lastInsertId: lastInsertId() }
    },
    // As the SQL plugin runs a batch: one transaction, each write undone alone when it fails.
    async batch(writes) {
      raw.run('SAVEPOINT kavro_batch')
      try {
        const answers = writes.map((statements) => {
          raw.run('SAVEPOINT kavro_write')
          try {
            let rowsAffected = 0
            for (const s of statements) {
              if (TRANSACTION.test(s.query))
                throw new Error('transaction statements are not allowed in a batch')
              rowsAffected += run(s.query, s.values ?? [])
            }
            return { rowsAffected, lastInsertId: lastInsertId() }
          } catch (e) {
            raw.run('ROLLBACK TO kavro_write')
            return { error: e instanceof Error ? e.message : String(e) }
          } finally {
            raw.run('RELEASE kavro_write')
          }
        })
        raw.run('RELEASE kavro_batch')
        return answers
      } catch (e) {
        raw.run('ROLLBACK TO kavro_batch')
        raw.run('RELEASE kavro_batch')
        throw e
      }
    },
    async close() {
      for (const stmt of prepared.values()) stmt.free()
      prepared.clear()
      lastId.free()
      raw.close()
      return true
    },
  }
}
