import { invoke, pluginCommand } from './bridge'

export interface QueryResult {
  rowsAffected: number
  lastInsertId: number
}

export type Row = Record<string, unknown>

const cmd = (name: string) => pluginCommand('sql', name)

/** One database of the SQL plugin, addressed by its connection string ("sqlite:app.db"). */
export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    const key = await invoke<string>(cmd('load'), { db: path })
    return new Database(typeof key === 'string' && key ? key : path)
  }

  /** A handle for a database that the shell already opened (app.db is preloaded). */
  static get(path: string): Database {
    return new Database(path)
  }

  async execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    const r = await invoke<Partial<QueryResult> | null>(cmd('execute'), { db: this.path, query, values })
    return { rowsAffected: r?.rowsAffected ?? 0, lastInsertId: r?.lastInsertId ?? 0 }
  }

  /** Writes in one transaction and one call (the plugin's batch): one answer a write. */
  async batch(
    writes: Array<Array<{ query: string; values?: unknown[] }>>,
  ): Promise<Array<QueryResult | { error: string }>> {
    // Each distinct text goes once, the statements as [its index, values]: a burst repeats the same
    // few texts, which would otherwise be most of what crosses the bridge.
    const queries: string[] = []
    const indexes = new Map<string, number>()
    const compact = new Array<unknown[]>(writes.length)
    for (let w = 0; w < writes.length; w++) {
      const write = writes[w]!
      const statements = new Array<unknown>(write.length)
      for (let s = 0; s < write.length; s++) {
        const { query, values } = write[s]!
        let index = indexes.get(query)
        if (index === undefined) {
          index = queries.length
          queries.push(query)
          indexes.set(query, index)
        }
        statements[s] = values === undefined ? [index] : [index, values]
      }
      compact[w] = statements
    }
    const answers = await invoke<Array<QueryResult | { error: string }> | null>(cmd('batch'), {
      db: this.path,
      queries,
      writes: compact,
    })
    return Array.isArray(answers) ? answers : []
  }

  async select<T = Row>(query: string, values: unknown[] = []): Promise<T[]> {
    const rows = await invoke<T[] | null>(cmd('select'), { db: this.path, query, values })
    return Array.isArray(rows) ? rows : []
  }

  async close(): Promise<boolean> {
    return (await invoke<boolean>(cmd('close'), { db: this.path })) === true
  }
}
