// Writes of the cache go out in batches: every write made while the page is busy with one piece of
// work (a page of a thread, a burst of realtime events) joins one batch, which the SQL plugin runs
// in one transaction and answers in one call. A write resolves only once its batch is committed.
import type { QueryResult } from '../shell/sql'

/** One statement of a write, with its positional values. */
export interface Statement {
  query: string
  values?: unknown[]
}

/** One answer a write of a batch: its counts, or the error that undid it. */
export type BatchAnswer = Array<QueryResult | { error: string }>

export interface BatchTarget {
  batch(writes: Statement[][]): Promise<BatchAnswer>
}

/** Called once a write's batch is answered: its counts, or the error that undid it. */
export type WriteDone = (result: QueryResult | null, error?: unknown) => void

interface Queued {
  statements: Statement[]
  done: WriteDone
}

export interface WriteQueue {
  /** Queues a write (its statements stand or fall together); resolves once it is committed. */
  write(statements: Statement[]): Promise<QueryResult>
  /** write() for a burst: `done` is called instead of a promise settled, one a write. */
  queue(statements: Statement[], done: WriteDone): void
  /** Sends what is queued now, so that a statement sent after it runs after it. */
  flush(): void
}

export function createWriteQueue(target: BatchTarget): WriteQueue {
  let queued: Queued[] = []
  let inFlight = 0
  let scheduled = false

  function flush(): void {
    scheduled = false
    if (queued.length === 0) return
    const writes = queued
    queued = []
    inFlight++
    target
      .batch(writes.map((w) => w.statements))
      .then(
        (answers) =>
          writes.forEach((w, i) => {
            const a = answers[i]
            if (!a) w.done(null, new Error('the batch has no answer for this write'))
            else if ('error' in a) w.done(null, new Error(a.error))
            else w.done(a)
          }),
        (e: unknown) => writes.forEach((w) => w.done(null, e)),
      )
      .finally(() => {
        // Writes queued while a batch was being committed go together as the next one.
        if (--inFlight === 0 && queued.length > 0) flush()
      })
  }

  function queue(statements: Statement[], done: WriteDone): void {
    queued.push({ statements, done })
    if (!scheduled && inFlight === 0) {
      scheduled = true
      queueMicrotask(flush)
    }
  }

  return {
    write(statements) {
      return new Promise<QueryResult>((resolve, reject) =>
        queue(statements, (result, error) => (result ? resolve(result) : reject(error))),
      )
    },
    queue,
    flush,
  }
}
