// The one owner of sign-out below the views. The request layers (session, services, realtime)
// report an unrecoverable authentication failure here; the entry module installs what handles it
// (the sign-out of auth/) and the router, so no lower layer imports the layers above it. Every
// store that holds a user's data registers how it is emptied, and sign-out runs them all.
import type { Router } from 'vue-router'

type Reset = () => unknown

export interface SessionOwner {
  /** Runs when a refresh finally failed: the session is over. */
  onAuthFailure: () => Promise<void>
  router: Router
}

const resets = new Map<string, Reset>()
let owner: SessionOwner | null = null

/**
 * Registers (or replaces, by name) how a store empties on sign-out. `first` puts it before every
 * other reset: what must still talk to the service (ending a running call) runs before the socket
 * closes.
 */
export function registerSessionReset(name: string, reset: Reset, options: { first?: boolean } = {}): void {
  if (!options.first) {
    resets.set(name, reset)
    return
  }
  const rest = [...resets].filter(([n]) => n !== name)
  resets.clear()
  resets.set(name, reset)
  for (const [n, r] of rest) resets.set(n, r)
}

/**
 * Runs every registered reset in registration order; one failing does not stop the others.
 * Answers the names of those that failed.
 */
export async function runSessionResets(): Promise<string[]> {
  const failed: string[] = []
  for (const [name, reset] of resets) {
    try {
      await reset()
    } catch (e) {
      console.warn(`[session] reset of ${name} failed:`, e)
      failed.push(name)
    }
  }
  return failed
}

export function installSessionOwner(next: SessionOwner): void {
  owner = next
}

export function sessionRouter(): Router {
  if (!owner) throw new Error('the session owner is not installed')
  return owner.router
}

/** The session ended (the refresh was refused): hand over to the installed sign-out. */
export async function reportAuthFailure(): Promise<void> {
  await owner?.onAuthFailure()
}
