import { mapServerEvent, readServerFrame, type RealtimeEvent } from './mapServerEvent'
import { pageSockets, type RealtimeSocket, type SocketFactory } from './realtimeSocket'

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
  /** What each service did with a ping (the page's own record unless given). */
  pingAnswers?: PingAnswers
  /** The sockets to open (the page's own WebSocket unless given); asked at each opening, before
   * the ticket, so that what it has to start starts meanwhile. */
  sockets?: () => SocketFactory | Promise<SocketFactory>
}

export const TICKET_TIMEOUT_MS = 15_000
export const OPEN_TIMEOUT_MS = 10_000
export const HEARTBEAT_IDLE_MS = 25_000
export const HEARTBEAT_TIMEOUT_MS = 10_000
/** A service that knows it answers {"event":"pong"}; a page cannot send the protocol's own ping. */
export const PING_FRAME = { action: 'ping' } as const
/** A close this soon after an unanswered ping is taken as the service refusing pings. */
export const PING_REFUSED_CLOSE_MS = 5_000

/**
 * What a service, by its socket's address without the query, did with the heartbeat's ping:
 * 'answers' once a pong came, 'refuses' when its socket closed right after a ping before any pong.
 * Only a service that answers has its silence after a ping taken as a dead socket; one that ignores
 * pings keeps a quiet socket, and one that refuses them is pinged no more.
 */
export type PingAnswers = Map<string, 'answers' | 'refuses'>
const pagePingAnswers: PingAnswers = new Map()

const baseAddress = (url: string) => url.split(/[?#]/, 1)[0]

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
  private socket: RealtimeSocket | null = null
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
  private readonly pingAnswers: PingAnswers
  private socketBase = ''
  // The service answers pings in turn: the pong that brings the count up to a ping's number says
  // that every frame sent before that ping was taken. Counted per socket.
  private pingsSent = 0
  private pongsSeen = 0
  private settling: { upTo: number; done: (taken: boolean) => void }[] = []
  /** A service that let a settling ping go unanswered: it cannot tell, and is not waited for again. */
  private pingsIgnored = false

  constructor(private readonly options: ConnectionOptions) {
    this.pingAnswers = options.pingAnswers ?? pagePingAnswers
  }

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
    this.releaseSettling()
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

  /**
   * Resolves true once the service has taken every frame sent so far (its answer to a ping sent
   * after them), false when no socket is open or it goes first. A service that refuses pings, or
   * left one unanswered, cannot tell: its frames count as taken, at once, or after the heartbeat's
   * patience the first time.
   */
  settle(): Promise<boolean> {
    const socket = this.socket
    if (!socket || socket.readyState !== WebSocket.OPEN) return Promise.resolve(false)
    const base = this.socketBase
    if (this.pingsIgnored || this.pingAnswers.get(base) === 'refuses') return Promise.resolve(true)
    return new Promise((resolve) => {
      const waiter = {
        upTo: 0,
        done: (taken: boolean) => {
          clearTimeout(timer)
          resolve(taken)
        },
      }
      const timer = setTimeout(() => {
        this.settling = this.settling.filter((w) => w !== waiter)
        const same = this.socket === socket
        if (same && this.pingAnswers.get(base) !== 'answers') this.pingsIgnored = true
        resolve(same)
      }, this.options.heartbeatTimeoutMs ?? HEARTBEAT_TIMEOUT_MS)
      // The heartbeat waits on the oldest ping still unanswered.
      if (this.pingSentAt === null || this.lastFrameAt >= this.pingSentAt) this.pingSentAt = Date.now()
      waiter.upTo = ++this.pingsSent
      this.settling.push(waiter)
      this.sendJson(PING_FRAME)
    })
  }

  /** The socket is gone: what waited for it to settle never will. */
  private releaseSettling() {
    const waiting = this.settling
    this.settling = []
    this.pingsSent = this.pongsSeen = 0
    for (const w of waiting) w.done(false)
  }

  private notePong() {
    this.pongsSeen++
    const seen = this.pongsSeen
    const ready = this.settling.filter((w) => w.upTo <= seen)
    if (ready.length === 0) return
    this.settling = this.settling.filter((w) => w.upTo > seen)
    for (const w of ready) w.done(true)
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
  private abandon(socket: RealtimeSocket) {
    if (this.socket !== socket) return
    this.clearWatch()
    this.releaseSettling()
    this.socket = null
    this.connectInFlight = false
    socket.onopen = socket.onframes = socket.onclose = socket.onerror = null
    if (socket.readyState !== WebSocket.CLOSING && socket.readyState !== WebSocket.CLOSED) socket.close()
    this.scheduleReconnect(this.options.reconnectDelayMs ?? 2000)
  }

  // Any frame proves the socket alive; after a silence the service is pinged, and a socket that
  // stays silent after the ping is given up, if this service has been seen answering one: a service
  // that ignores the action would otherwise lose a healthy quiet socket every half minute.
  private watchHeartbeat(socket: RealtimeSocket, base: string) {
    const idle = this.options.heartbeatIdleMs ?? HEARTBEAT_IDLE_MS
    const patience = this.options.heartbeatTimeoutMs ?? HEARTBEAT_TIMEOUT_MS
    const check = () => {
      this.watchTimer = null
      if (this.socket !== socket || this.pingAnswers.get(base) === 'refuses') return
      const now = Date.now()
      const ping = this.pingSentAt
      if (ping !== null && this.lastFrameAt < ping) {
        const waited = now - ping
        if (waited < patience) {
          this.watchTimer = setTimeout(check, patience - waited)
          return
        }
        if (this.pingAnswers.get(base) === 'answers') return this.abandon(socket)
      }
      // The next ping after as long a silence since the last frame, or the last ping.
      const quiet = now - Math.max(this.lastFrameAt, ping ?? 0)
      if (quiet < idle) {
        this.watchTimer = setTimeout(check, idle - quiet)
        return
      }
      this.pingSentAt = now
      this.pingsSent++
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
    const sockets = Promise.resolve(this.options.sockets ? this.options.sockets() : pageSockets).catch(
      () => pageSockets,
    )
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
    const createSocket = await sockets
    if (mine !== this.attempt || !this.shouldReconnect) return
    const url = this.options.buildUrl(userId, ticket)
    const socket = createSocket(url)
    this.releaseSettling()
    this.socket = socket
    this.socketBase = baseAddress(url)
    const current = () => this.socket === socket
    this.clearWatch()
    this.watchTimer = setTimeout(() => {
      this.watchTimer = null
      if (current() && socket.readyState === WebSocket.CONNECTING) this.abandon(socket)
    }, this.options.openTimeoutMs ?? OPEN_TIMEOUT_MS)

    const base = baseAddress(url)
    socket.onopen = () => {
      if (!current()) return
      this.connectInFlight = false
      this.clearWatch()
      this.watchHeartbeat(socket, base)
      this.setState('connected')
      this.options.onResubscribe((frame) => this.sendJson(frame))
    }
    socket.onframes = (frames) => {
      if (!current()) return
      this.lastFrameAt = Date.now()
      for (const data of frames) {
        const frame = readServerFrame(data)
        if (!frame) continue
        if (frame.event === 'pong') {
          this.pingAnswers.set(base, 'answers')
          this.notePong()
        }
        const event = mapServerEvent(frame.event, frame.data)
        if (event) this.options.onEvent(event)
        // an event may have ended the connection (a sign-out): the rest is not for this page
        if (!current()) return
      }
    }
    socket.onclose = () => {
      if (!current()) return
      const ping = this.pingSentAt
      if (ping !== null && Date.now() - ping <= PING_REFUSED_CLOSE_MS && !this.pingAnswers.has(base)) {
        this.pingAnswers.set(base, 'refuses')
      }
      this.connectInFlight = false
      this.clearWatch()
      this.releaseSettling()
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
