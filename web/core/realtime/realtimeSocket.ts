// What the connection needs of a socket: the page's own WebSocket, or one a worker holds
// (workerSockets.ts). Both hand over the frames that came together in one call.

export interface SocketClose {
  code: number
  reason: string
  wasClean: boolean
}

export interface RealtimeSocket {
  /** WebSocket's states: CONNECTING, OPEN, CLOSING, CLOSED. */
  readonly readyState: number
  /** Only while open (CONNECTING throws, as a WebSocket does; once closing it is dropped). */
  send(text: string): void
  close(): void
  onopen: (() => void) | null
  /** Frames that came together, in arrival order, as the socket gives them (texts for text frames).
   * A call proves the socket alive even when none of its frames is readable. */
  onframes: ((frames: readonly unknown[]) => void) | null
  onerror: (() => void) | null
  onclose: ((close: SocketClose) => void) | null
}

export type SocketFactory = (url: string) => RealtimeSocket

/** A WebSocket of the page as a RealtimeSocket: each frame in a call of its own. */
export class PageSocket implements RealtimeSocket {
  onopen: (() => void) | null = null
  onframes: ((frames: readonly unknown[]) => void) | null = null
  onerror: (() => void) | null = null
  onclose: ((close: SocketClose) => void) | null = null

  constructor(private readonly socket: WebSocket) {
    socket.onopen = () => this.onopen?.()
    socket.onmessage = (e: MessageEvent) => this.onframes?.([e.data])
    socket.onerror = () => this.onerror?.()
    socket.onclose = (e: CloseEvent) =>
      this.onclose?.({ code: e.code, reason: e.reason, wasClean: e.wasClean })
  }

  get readyState(): number {
    return this.socket.readyState
  }

  send(text: string): void {
    this.socket.send(text)
  }

  close(): void {
    this.socket.close()
  }
}

export const pageSockets: SocketFactory = (url) => new PageSocket(new WebSocket(url))
