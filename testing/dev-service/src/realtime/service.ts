import type { TokenStore } from '../auth/tokens.ts'
import type { Clock } from '../clock.ts'
import type { State } from '../state/state.ts'

// What the realtime socket and its call signalling need of the service. The service (`App`)
// implements it and hands itself to the hub, so neither the hub nor the calls import the service.
// Read at each use: a reset replaces the state and the switches.
export interface RealtimeService {
  readonly clock: Clock
  readonly state: State
  readonly tokens: TokenStore
  readonly config: { readonly ringTimeoutMs: number; readonly allowedOrigins: readonly string[] }
  readonly runtime: { readonly calls: CallSwitches }
  /** Counts one request ("METHOD /path"). */
  count(key: string): void
}

/** Signalling faults of the calls (`POST /__control/calls`). */
export interface CallSwitches {
  /** The caller's own "call.invite" echo comes this much later. */
  inviteEchoDelayMs: number
  /** The caller never gets its own "call.invite" echo. */
  dropInviteEcho: boolean
  /** "call.accept" reaches every participant this much later. */
  acceptDelayMs: number
}
