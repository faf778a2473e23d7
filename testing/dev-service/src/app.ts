import { randomBytes } from 'node:crypto'
import { DEV_TOKEN_SECRET, TokenStore } from './auth/tokens.ts'
import { Clock } from './clock.ts'
import { Faults } from './http/faults.ts'
import type { Hub } from './realtime/hub.ts'
import type { CallSwitches, RealtimeService } from './realtime/service.ts'
import { seedState } from './state/seed.ts'
import type { State } from './state/state.ts'

export interface Config {
  port: number
  /** Access-token lifetime; short in tests so that the refresh really happens. */
  accessTtlSeconds: number
  refreshTtlSeconds: number
  /** One line per request on standard output (method, route, status; never a token). */
  log: boolean
  /** Address of the media room handed out with voice tokens (testing/media-room listens there). */
  livekitUrl: string
  /** Key and secret that sign the voice tokens; the media room must be started with the same pair. */
  livekitApiKey: string
  livekitApiSecret: string
  /** Signs the session tokens; a fixed one lets tokens outlive a restart of the service. */
  tokenSecret: string
  /** An unanswered call ends with "call.timeout" after this long. */
  ringTimeoutMs: number
  callCheckTtlSeconds: number
  qrTtlSeconds: number
  /** Call-check starts allowed per phone number within ten minutes. */
  callCheckLimit: number
  /** Origins of pages served elsewhere (a browser build on another address) that may call it. */
  allowedOrigins: string[]
}

export const DEFAULT_CONFIG: Config = {
  port: 8790,
  accessTtlSeconds: 900,
  refreshTtlSeconds: 30 * 24 * 3600,
  log: false,
  livekitUrl: 'ws://127.0.0.1:7880',
  // The development pair, shared with the media room's defaults; it guards nothing but local rooms.
  livekitApiKey: 'kavro-dev',
  livekitApiSecret: 'kavro-dev-media-room-secret',
  tokenSecret: DEV_TOKEN_SECRET,
  ringTimeoutMs: 45_000,
  callCheckTtlSeconds: 300,
  qrTtlSeconds: 180,
  callCheckLimit: 5,
  allowedOrigins: [],
}

export type ProbeMode = 'up' | 'degraded' | 'down' | 'hang'

/** A newer version offered to the desktop updater (`POST /__control/update`). */
export interface UpdateOffer {
  version: string
  notes: string
  pub_date: string
  platforms: Record<string, { url: string; signature: string }>
}

/** Behaviour switches that tests flip through the control API. */
export interface Runtime {
  health: ProbeMode
  probeA: ProbeMode
  probeB: ProbeMode
  /** What the update manifest offers; null: nothing newer. */
  update: UpdateOffer | null
  calls: CallSwitches
  /** Made-up conversations added to the list answer of a user (`POST /__control/conversations/padding`). */
  listPadding: Map<string, number>
}

const initialRuntime = (): Runtime => ({
  health: 'up',
  probeA: 'up',
  probeB: 'up',
  update: null,
  calls: { inviteEchoDelayMs: 0, dropInviteEcho: false, acceptDelayMs: 0 },
  listPadding: new Map(),
})

export class App implements RealtimeService {
  readonly clock = new Clock()
  readonly tokens: TokenStore
  readonly faults = new Faults()
  /** Secret of the signed media addresses. */
  readonly mediaSecret = randomBytes(32)
  /** "METHOD /path" → number of requests since the last reset (control requests not counted). */
  readonly counters = new Map<string, number>()
  runtime: Runtime = initialRuntime()
  state!: State
  hub!: Hub
  /** The service's own address, known once it listens. */
  baseUrl = ''

  constructor(readonly config: Config) {
    this.tokens = new TokenStore(this.clock, config.accessTtlSeconds, config.refreshTtlSeconds, config.tokenSecret)
  }

  async init(): Promise<void> {
    this.state = await seedState(this.clock)
  }

  /** Back to the seeded state: data, tokens, sockets, faults, counters, time and switches. */
  async reset(): Promise<void> {
    this.clock.reset()
    this.state = await seedState(this.clock)
    this.tokens.reset()
    this.tokens.accessTtlSeconds = this.config.accessTtlSeconds
    this.faults.clear()
    this.counters.clear()
    this.runtime = initialRuntime()
    this.hub?.reset()
  }

  count(key: string): void {
    this.counters.set(key, (this.counters.get(key) ?? 0) + 1)
  }
}
