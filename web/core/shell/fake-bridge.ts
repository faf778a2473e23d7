// A scripted stand-in of the shell's page bridge for tests: commands answer through handlers,
// every call is recorded, and events can be delivered as the shell would.
import type { KavroBridge, ShellEvent } from './bridge'

export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface FakeBridge extends KavroBridge {
  calls: Array<{ command: string; args: Record<string, unknown> }>
  handle(command: string, handler: CommandHandler): void
  deliver(event: string, payload: unknown): void
  listenerCount(event: string): number
}

export function installFakeBridge(windowLabel = 'main'): FakeBridge {
  const handlers = new Map<string, CommandHandler>()
  const listeners = new Map<string, Map<number, (e: ShellEvent) => void>>()
  let nextId = 1
  const fake: FakeBridge = {
    windowLabel,
    calls: [],
    handle(command, handler) {
      handlers.set(command, handler)
    },
    async invoke(command, args = {}) {
      fake.calls.push({ command, args })
      const h = handlers.get(command)
      // The real bridge rejects with plain text, never with an Error.
      if (!h) throw `Command ${command} not found`
      return h(args) ?? null
    },
    listen(event, handler) {
      const id = nextId++
      if (!listeners.has(event)) listeners.set(event, new Map())
      listeners.get(event)!.set(id, handler)
      return id
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id)
    },
    async emit(event, payload) {
      fake.calls.push({ command: 'plugin:event|emit', args: { event, payload } })
      fake.deliver(event, payload)
    },
    deliver(event, payload) {
      for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, payload, windowLabel })
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
  }
  window.__KAVRO__ = fake
  return fake
}

export function removeFakeBridge(): void {
  delete window.__KAVRO__
}
