// The seam to the call store: it installs its handler here, so the dispatcher needs no import of it.
import type { RealtimeEvent } from '../realtime/connectionManager'

export type CallEventHandler = (event: RealtimeEvent) => void

let handler: CallEventHandler | null = null

export function setCallEventHandler(next: CallEventHandler | null): void {
  handler = next
}

/** Every event is offered; the handler acts only on the call events. A throwing handler is logged. */
export function handleCallEvent(event: RealtimeEvent): void {
  if (!handler) return
  try {
    handler(event)
  } catch (e) {
    console.error('[chat-realtime] call event handler failed:', e)
  }
}
