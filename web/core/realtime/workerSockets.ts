// Realtime sockets held by a worker of their own (socketRelay.ts), as RealtimeSockets: the page
// takes a batch of frames a task. One worker serves the page's sockets for the page's life; it is
// started at the first connection, and where it cannot be, the sockets stay in the page.
import { appLog } from '../shell/log'
import { pageSockets, type RealtimeSocket, type SocketClose, type SocketFactory } from './realtimeSocket'
import type { FromRelay, ToRelay } from './socketRelay'

/** What the page needs of the worker: a Worker, or a test's double of one. */
export interface RelayPort {
  postMessage(message: ToRelay): void
  onmessage: ((e: MessageEvent<FromRelay>) => void) | null
  onerror: ((e: Event) => void) | null
  terminate(): void
}

/** A worker that has not said it is ready by then is given up. */
export const RELAY_START_MS = 5_000

const CONNECTING = 0
const OPEN = 1
const CLOSING = 2
const CLOSED = 3

class WorkerSocket implements RealtimeSocket {
  readyState = CONNECTING
  onopen: (() => void) | null = null
  onframes: ((frames: readonly unknown[]) => void) | null = null
  onerror: (() => void) | null = null
  onclose: ((close: SocketClose) => void) | null = null

  constructor(
    private readonly port: RelayPort,
    readonly id: number,
  ) {}

  send(text: string): void {
    if (this.readyState === CONNECTING) {
      throw new DOMException(
        "Failed to execute 'send' on 'WebSocket': Still in CONNECTING state.",
        'InvalidStateError',
      )
    }
    if (this.readyState === OPEN) this.port.postMessage({ op: 'send', id: this.id, text })
  }

  close(): void {
    if (this.readyState === CLOSING || this.readyState === CLOSED) return
    this.readyState = CLOSING
    this.port.postMessage({ op: 'close', id: this.id })
  }

  receive(m: FromRelay): void {
    switch (m.kind) {
      case 'open':
        if (this.readyState !== CONNECTING) return
        this.readyState = OPEN
        this.onopen?.()
        return
      case 'frames':
        try {
          // a socket the page is closing delivers nothing more, as a WebSocket does
          if (this.readyState === OPEN) this.onframes?.(m.frames)
        } finally {
          this.port.postMessage({ op: 'taken', id: this.id })
        }
        return
      case 'error':
        this.onerror?.()
        return
      case 'close':
        this.readyState = CLOSED
        this.onclose?.({ code: m.code, reason: m.reason, wasClean: m.wasClean })
        return
    }
  }
}

/** The sockets of one started worker. */
function relaySockets(port: RelayPort): SocketFactory {
  const sockets = new Map<number, WorkerSocket>()
  let nextId = 1
  port.onmessage = (e) => {
    const m = e.data
    if (m.kind === 'ready') return
    const socket = sockets.get(m.id)
    if (!socket) return
    if (m.kind === 'close') sockets.delete(m.id)
    socket.receive(m)
  }
  port.onerror = (e) => appLog('error', '[realtime] the socket worker failed:', errorText(e))
  return (url) => {
    const socket = new WorkerSocket(port, nextId++)
    sockets.set(socket.id, socket)
    port.postMessage({ op: 'open', id: socket.id, url })
    return socket
  }
}

function errorText(e: Event | unknown): string {
  if (e instanceof ErrorEvent) return e.message || 'error event'
  return e instanceof Error ? e.message : String(e)
}

/** Resolves once the worker says it is ready; rejects when it fails or stays silent. */
function started(port: RelayPort, timeoutMs: number): Promise<RelayPort> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no answer in ${timeoutMs} ms`)), timeoutMs)
    port.onmessage = (e) => {
      if (e.data.kind !== 'ready') return
      clearTimeout(timer)
      resolve(port)
    }
    port.onerror = (e) => {
      clearTimeout(timer)
      reject(new Error(errorText(e)))
    }
  })
}

/**
 * The sockets to use: the worker's once `start` has one running, the page's own when it fails
 * (said once in the log). Asked again, it answers the same.
 */
export function workerSockets(
  start: () => Promise<RelayPort>,
  timeoutMs = RELAY_START_MS,
): () => Promise<SocketFactory> {
  let chosen: Promise<SocketFactory> | null = null
  return () =>
    (chosen ??= (async () => {
      let port: RelayPort | null = null
      try {
        port = await start()
        return relaySockets(await started(port, timeoutMs))
      } catch (e) {
        port?.terminate()
        appLog(
          'warn',
          '[realtime] the socket worker did not start; the socket stays in the page:',
          errorText(e),
        )
        return pageSockets
      }
    })())
}

// The worker's code comes inline (a Blob address): the desktop serves the page from its own
// scheme, where a worker script of its own may not be allowed. Loaded at the first connection.
const startRelayWorker = async (): Promise<RelayPort> => {
  const { default: RelayWorker } = await import('./socketWorker?worker&inline')
  return new RelayWorker() as unknown as RelayPort
}

/** The page's realtime sockets: in the worker where the engine has workers. */
export const realtimeSockets: () => Promise<SocketFactory> =
  typeof Worker === 'function' ? workerSockets(startRelayWorker) : async () => pageSockets
