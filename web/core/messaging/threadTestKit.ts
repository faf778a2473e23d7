// Shared set-up of the thread tests: the real cache on sql.js inside a fake shell, and a scripted
// chat service behind `fetch` whose answers a test can hold back and release in any order.
import { vi } from 'vitest'
import { __setDbOpenerForTests, runMigrations } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { runSessionResets } from '../session/sessionReset'
import { installFakeBridge } from '../shell/fake-bridge'
import { mapMessageRecord, normalizeMessageRecord } from './mapping'
import type { ChatMessage } from './models'
import { saveMessageRow } from './rows'

export const ALICE = 'user-alice'
export const BOB = 'user-bob'

export interface Request {
  key: string
  url: URL
  body: unknown
}

type Handler = (req: Request) => Response | Promise<Response>

export const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status })
export const refuse = (message = 'Отказано', status = 409) => json({ code: 'refused', message }, status)
export const ok = () => new Response(null, { status: 204 })

/** A promise the test settles when it wants to. */
export function held<T = Response>() {
  let release!: (v: T) => void
  let fail!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    release = res
    fail = rej
  })
  return { promise, release, fail }
}

export const flush = async (times = 5) => {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0))
}

export const at = (minute: number) => new Date(Date.UTC(2024, 0, 1, 10, minute)).toISOString()

/** A service record of conversation 1 (by default from bob). */
export function rec(id: number, fields: Record<string, unknown> = {}): Record<string, unknown> {
  const sender = (fields.sender_id as string | undefined) ?? BOB
  return {
    id,
    conversation_id: 1,
    sender_id: sender,
    user: { id: sender, name: sender.replace('user-', '') },
    type: 'text',
    body: `m${id}`,
    created_at: at(id),
    ...fields,
  }
}

export function msg(id: number, fields: Record<string, unknown> = {}, viewer = ALICE): ChatMessage {
  return mapMessageRecord(normalizeMessageRecord(rec(id, fields))!, viewer)
}

export interface Kit {
  db: SqlJsHandle
  requests: Request[]
  route(key: string, handler: Handler): void
  count(key: string): number
  /** The conversation's message ids in the cache, ascending. */
  cachedIds(conversationId?: number): Promise<number[]>
  cache(...messages: ChatMessage[]): Promise<void>
}

export async function setUpThreads(): Promise<Kit> {
  await runSessionResets()
  localStorage.clear()
  localStorage.setItem('auth_user_id', ALICE)
  localStorage.setItem('auth_token', 'token')
  installFakeBridge()
  const db = await openSqlJs()
  await runMigrations({ execute: db.execute, query: db.select })
  for (const id of [1, 2]) {
    await db.execute(
      "INSERT INTO conversations (id, type, name, created_at, updated_at) VALUES (?, 'direct', ?, ?, ?)",
      [id, `chat ${id}`, at(0), at(0)],
    )
  }
  __setDbOpenerForTests(async () => db)
  const routes = new Map<string, Handler>()
  const requests: Request[] = []
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    const url = new URL(input)
    const key = `${init.method ?? 'GET'} ${url.pathname.replace(/^\/api/, '')}`
    const req = { key, url, body: init.body ? JSON.parse(String(init.body)) : undefined }
    requests.push(req)
    const handler = routes.get(key)
    if (!handler) return json({ code: 'not_found', message: key }, 404)
    return handler(req)
  })
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  return {
    db,
    requests,
    route: (key, handler) => routes.set(key, handler),
    count: (key) => requests.filter((r) => r.key === key).length,
    async cachedIds(conversationId = 1) {
      const rows = await db.select<{ id: number }>(
        'SELECT id FROM messages WHERE conversation_id = ? ORDER BY id',
        [conversationId],
      )
      return rows.map((r) => r.id)
    },
    async cache(...messages) {
      for (const m of messages) await saveMessageRow(m)
    },
  }
}

/** A page answer of the service: records newest first. */
export const page = (ids: number[], hasMore?: boolean, fields: Record<string, unknown> = {}) =>
  json({
    data: [...ids].sort((a, b) => b - a).map((id) => rec(id, fields)),
    ...(hasMore === undefined ? {} : { meta: { has_more: hasMore } }),
  })
