/**
 * Injected failures for client tests: the next `times` requests whose path starts with `path`
 * (and whose method matches, when given) get this answer instead of the real one.
 */
export interface Fault {
  method?: string
  path: string
  /** Answer status and JSON body (or raw text) — unless the connection is dropped or left hanging. */
  status?: number
  body?: unknown
  text?: string
  /** Wait this long before answering (or before handing the request to its route with `passThrough`). */
  delayMs?: number
  /** Close the connection without an answer (a network failure for the client). */
  drop?: boolean
  /** Never answer (a time-out for the client). */
  hang?: boolean
  /** Only delay, then answer normally. */
  passThrough?: boolean
  times: number
}

export class Faults {
  private list: Fault[] = []

  add(f: Fault): void {
    this.list.push(f)
  }

  clear(): void {
    this.list = []
  }

  take(method: string, path: string): Fault | null {
    const i = this.list.findIndex((f) => (!f.method || f.method === method) && path.startsWith(f.path))
    if (i < 0) return null
    const f = this.list[i]
    f.times -= 1
    if (f.times <= 0) this.list.splice(i, 1)
    return f
  }

  pending(): Fault[] {
    return this.list.map((f) => ({ ...f }))
  }
}
