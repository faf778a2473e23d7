/**
 * Injected failures for client tests: the next `times` requests whose path starts with `path` (is
 * `path`, with `exact`) and whose method matches, when given, get this answer instead of the real one.
 */
export interface Fault {
  method?: string
  path: string
  /** The path itself only, not the paths under it (a list, not its items' routes). */
  exact?: boolean
  /** Only requests whose JSON body names this `media_id` (one medium's signing, say). */
  mediaId?: string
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

  /** Whether a pending fault of this request needs the body's `media_id` to decide. */
  wantsMediaId(method: string, path: string): boolean {
    return this.list.some((f) => f.mediaId !== undefined && this.matches(f, method, path))
  }

  take(method: string, path: string, mediaId?: string): Fault | null {
    const i = this.list.findIndex(
      (f) => this.matches(f, method, path) && (f.mediaId === undefined || f.mediaId === mediaId),
    )
    if (i < 0) return null
    const f = this.list[i]
    f.times -= 1
    if (f.times <= 0) this.list.splice(i, 1)
    return f
  }

  private matches(f: Fault, method: string, path: string): boolean {
    return (!f.method || f.method === method) && (f.exact ? path === f.path : path.startsWith(f.path))
  }

  pending(): Fault[] {
    return this.list.map((f) => ({ ...f }))
  }
}
