import { parseServerFrame, type RealtimeEvent } from './mapServerEvent'

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'reconnecting'

export type SendJson = (frame: Record<string, unknown>) => void

export interface ConnectionOptions {
  fetchTicket: () => Promise<string>
  buildUrl: (userId: string, ticket: string) => string
  onEvent: (event: RealtimeEvent) => void
  onResubscribe: (send: SendJson) => void
  onStop: () => void
  reconnectDelayMs?: number
  ticketRetryDelayMs?: number
  /** A ticket request that never answers would otherwise stop reconnection for good. */
  ticketTimeoutMs?: number
  /** A handshake that is never answered is given up after this long, and tried again. */
  openTimeoutMs?: number
  /** After this long without a frame from the service, the client asks with a ping... */
  heartbeatIdleMs?: number
  /** ...and a socket that still says nothing this long after the ping is closed and opened anew. */
  heartbeatTimeoutMs?: number
  createSocket?: (url: string) => WebSocket
}

export const TICKET_TIMEOUT_MS = 15_000
export const OPEN_TIMEOUT_MS = 10_000
export const HEARTBEAT_IDLE_MS = 25_000
export const HEARTBEAT_TIMEOUT_MS = 10_000
/** The service answers it with any frame ({"event":"pong"} at least); a page cannot send the protocol's own ping. */
export const PING_FRAME = { action: 'ping' } as const

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('ws ticket request timed out')), ms)
    p.then(
      (v) => {
        clearTimeout(timer)
        resolve(v)
      },
      (e: unknown) => {
        clearTimeout(timer)
        reject(e)
      },
    )
  })
}

/** One realtime socket with fixed-delay reconnection and resubscription on every open. */
export class ConnectionCore {
  private socket: WebSocket | null = null
  private userId: string | null = null
  private shouldReconnect = false
  private connectInFlight = false
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private state: ConnectionState = 'disconnected'
  private readonly stateListeners = new Set<(s: ConnectionState) => void>()
  // Each opening gets a number; a stop or a newer opening makes older ones stale.
  private attempt = 0
  // The open time-out while the socket connects, then the heartbeat while it is open.
  private watchTimer: ReturnType<typeof setTimeout> | null = null
  private lastFrameAt = 0
  private pingSentAt: number | null = null

  constructor(private readonly options: ConnectionOptions) {}

  async start(userId: string): Promise<void> {
    if (!userId || userId === 'undefined') {
      console.error('[chat-core ConnectionCore] start called with invalid userId')
      return
    }
    this.userId = userId
    this.shouldReconnect = true
    await this.openSocket()
  }

  stop(): void {
    this.shouldReconnect = false
    this.connectInFlight = false
    this.attempt++
    this.clearTimer()
    this.clearWatch()
    const s = this.socket
    this.socket = null
    if (s && s.readyState !== WebSocket.CLOSING && s.readyState !== WebSocket.CLOSED) s.close()
    this.options.onStop()
    this.userId = null
    this.setState('disconnected')
  }

  /** Sends only while the socket is open; false when the frame was dropped (no queue, no retry). */
  sendJson(frame: Record<string, unknown>): boolean {
    const s = this.socket
    if (!s || s.readyState !== WebSocket.OPEN) return false
    s.send(JSON.stringify(frame))
    return true
  }

  getState(): ConnectionState {
    return this.state
  }

  onStateChange(listener: (s: ConnectionState) => void): () => void {
    this.stateListeners.add(listener)
    listener(this.state)
    return () => this.stateListeners.delete(listener)
  }

  private setState(next: ConnectionState) {
    if (next === this.state) return
    this.state = next
    for (const l of [...this.stateListeners]) l(next)
  }

  private clearTimer() {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
  }

  private clearWatch() {
    if (this.watchTimer !== null) clearTimeout(this.watchTimer)
    this.watchTimer = null
    this.pingSentAt = null
  }

  /** Gives a socket up as a close would, without waiting for its close event. */
  private abandon(socket: WebSocket) {
    if (this.socket !== socket) return
    this.clearWatch()
    this.socket = null
    this.connectInFlight = false
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null
    if (socket.readyState !== WebSocket.CLOSING && socket.readyState !== WebSocket.CLOSED) socket.close()
    this.scheduleReconnect(this.options.reconnectDelayMs ?? 2000)
  }

  // Any frame proves the socket alive; after a silence the service is pinged, and a socket that
  // stays silent after the ping is given up.
  private watchHeartbeat(socket: WebSocket) {
    const idle = this.options.heartbeatIdleMs ?? HEARTBEAT_IDLE_MS
    const patience = this.options.heartbeatTimeoutMs ?? HEARTBEAT_TIMEOUT_MS
    const check = () => {
      this.watchTimer = null
      if (this.socket !== socket) return
      const now = Date.now()
      if (this.pingSentAt !== null && this.lastFrameAt < this.pingSentAt) {
        if (now - this.pingSentAt >= patience) return this.abandon(socket)
        this.watchTimer = setTimeout(check, patience - (now - this.pingSentAt))
        return
      }
      this.pingSentAt = null
      const quiet = now - this.lastFrameAt
      if (quiet < idle) {
        this.watchTimer = setTimeout(check, idle - quiet)
        return
      }
      this.pingSentAt = now
      this.sendJson(PING_FRAME)
      this.watchTimer = setTimeout(check, patience)
    }
    this.lastFrameAt = Date.now()
    this.watchTimer = setTimeout(check, idle)
  }

  private scheduleReconnect(delay: number) {
    if (!this.shouldReconnect) return
    this.setState('reconnecting')
    this.clearTimer()
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      void this.openSocket()
    }, delay)
  }

  private async openSocket(): Promise<void> {
    if (this.socket || this.connectInFlight || !this.userId) return
    if (this.state !== 'reconnecting') this.setState('connecting')
    this.connectInFlight = true
    const mine = ++this.attempt
    const userId = this.userId
    let ticket: string
    try {
      ticket = await withTimeout(
        this.options.fetchTicket(),
        this.options.ticketTimeoutMs ?? TICKET_TIMEOUT_MS,
      )
    } catch {
      if (mine !== this.attempt) return // stopped meanwhile
      this.connectInFlight = false
      this.scheduleReconnect(this.options.ticketRetryDelayMs ?? 5000)
      return
    }
    if (mine !== this.attempt || !this.shouldReconnect) return
    const url = this.options.buildUrl(userId, ticket)
    const socket = this.options.createSocket ? this.options.createSocket(url) : new WebSocket(url)
    this.socket = socket
    const current = () => this.socket === socket
    this.clearWatch()
    this.watchTimer = setTimeout(() => {
      this.watchTimer = null
      if (current() && socket.readyState === WebSocket.CONNECTING) this.abandon(socket)
    }, this.options.openTimeoutMs ?? OPEN_TIMEOUT_MS)

    socket.onopen = () => {
      if (!current()) return
      this.connectInFlight = false
      this.clearWatch()
      this.watchHeartbeat(socket)
      this.setState('connected')
      this.options.onResubscribe((frame) => this.sendJson(frame))
    }
    socket.onmessage = (e: MessageEvent) => {
      if (!current()) return
      this.lastFrameAt = Date.now()
      const event = parseServerFrame(e.data)
      if (event) this.options.onEvent(event)
    }
    socket.onclose = () => {
      if (!current()) return
      this.connectInFlight = false
      this.clearWatch()
      this.socket = null
      if (!this.shouldReconnect) this.setState('disconnected')
      else this.scheduleReconnect(this.options.reconnectDelayMs ?? 2000)
    }
    socket.onerror = () => {
      if (!current()) return
      this.connectInFlight = false
      if (socket.readyState !== WebSocket.CLOSING && socket.readyState !== WebSocket.CLOSED) socket.close()
    }
  }
}
