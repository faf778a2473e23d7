import { AccessToken, TrackSource, type VideoGrant } from 'livekit-server-sdk'
import type { Page } from '@playwright/test'
import { DEV_API_KEY, DEV_API_SECRET } from '../../src/config.ts'

export interface TokenOptions {
  room?: string
  ttl?: number | string
  key?: string
  secret?: string
  sources?: TrackSource[]
  grant?: Partial<VideoGrant>
}

export async function token(identity: string, o: TokenOptions = {}): Promise<string> {
  const t = new AccessToken(o.key ?? DEV_API_KEY, o.secret ?? DEV_API_SECRET, { identity, name: identity, ttl: o.ttl ?? 600 })
  t.addGrant({
    room: o.room ?? 'room-1',
    roomJoin: true,
    canPublish: true,
    canSubscribe: true,
    ...(o.sources ? { canPublishSources: o.sources } : {}),
    ...o.grant,
  })
  return t.toJwt()
}

/** The loudest half second of a track that carries sound is far above this; silence far below. */
export const SILENCE = 0.01

export type JoinResult =
  | { ok: true; connectedMs: number; identity: string; sid: string; others: string[] }
  | { ok: false; name: string; message: string; status: number | null; reason: string | null }

// The page's `window.probe` (test/page/main.ts); evaluated functions run in the page, so each names it itself.
type Probe = Record<string, (...args: unknown[]) => unknown> & { events: string[] }

/** What the probe page's join takes (test/page/main.ts). */
export interface JoinOptions {
  audio?: boolean
  video?: boolean
  autoSubscribe?: boolean
  adaptiveStream?: boolean
  dynacast?: boolean
  holdShares?: boolean
}

export function join(page: Page, url: string, tok: string, opts: JoinOptions = {}): Promise<JoinResult> {
  return page.evaluate(
    ([u, t, o]) => (window as unknown as { probe: Probe }).probe.join(u, t, o) as Promise<JoinResult>,
    [url, tok, opts] as const,
  )
}

/** Asserts that a join succeeded, naming why it did not (a bare false says nothing). */
export function joined(result: JoinResult): asserts result is Extract<JoinResult, { ok: true }> {
  if (!result.ok) throw new Error(`join failed: ${JSON.stringify(result)}`)
}

export function call<T>(page: Page, name: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    ([n, a]) => (window as unknown as { probe: Probe }).probe[n]!(...a) as T,
    [name, args] as const,
  ) as Promise<T>
}

export async function events(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { probe: Probe }).probe.events.slice())
}

/** Polls until `check` returns something truthy or the time is up; returns the last value. */
export async function until<T>(check: () => Promise<T>, timeoutMs = 10_000, stepMs = 200): Promise<T> {
  const end = Date.now() + timeoutMs
  let v = await check()
  while (!v && Date.now() < end) {
    await new Promise((r) => setTimeout(r, stepMs))
    v = await check()
  }
  return v
}
