import { randomBytes } from 'node:crypto'
import type { IncomingMessage, Server } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocket, WebSocketServer } from 'ws'
import { isAppOrigin } from '../http/cors.ts'
import { toInt } from '../http/validate.ts'
import type { Conversation } from '../state/model.ts'
import { Perm } from '../state/model.ts'
import { CallManager } from './calls.ts'
import type { RealtimeService } from './service.ts'

export const WS_PATH = '/api/v1/chat/ws'
const TICKET_TTL_MS = 60_000
/** The close code of a guest's socket when its session ends. */
export const GUEST_ENDED_CLOSE = 4001

interface Conn {
  ws: WebSocket
  userId: string
  conversations: Set<number>
  voiceChannels: Set<string>
}

/**
 * The realtime socket: one-time tickets, connections by user, subscriptions, fan-out of events and
 * the call signalling. Frames are {event, data} from the service and {action, ...} from clients.
 */
export class Hub {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 })
  private readonly conns = new Set<Conn>()
  private readonly byUser = new Map<string, Set<Conn>>()
  readonly calls: CallManager
  /** Frames sent and received since the start (benchmarks read them). */
  stats = { sent: 0, received: 0 }
  /** Test hook: until this time (wall clock, ms) every socket opening is refused as by a service that is down. */
  refuseUntil = 0
  /** Test hook: until this time (wall clock, ms) socket openings get no answer at all, for ever. */
  hangUntil = 0
  private readonly hung = new Set<Duplex>()
  /** Test hook: users ('*': everybody) whose sockets stay open but send and hear nothing. */
  private readonly silent = new Set<string>()
  /** Test hook: users shown on- or offline whatever their sockets say. */
  private readonly presenceOverride = new Map<string, boolean>()

  /** Ends the guest sessions whose time is up, as the service's clock moves on by itself. */
  private readonly guestSweep: ReturnType<typeof setInterval>

  constructor(private readonly app: RealtimeService) {
    this.calls = new CallManager(app, this)
    this.guestSweep = setInterval(() => this.endExpiredGuests(), 1000)
    this.guestSweep.unref()
  }

  /**
   * A guest whose session is over is out for good: its tokens end, it leaves the voice channels it
   * was shown in (the followers hear of it) and its sockets close. Called every second and after
   * the clock is advanced; doing it twice changes nothing.
   */
  endExpiredGuests(): void {
    const now = this.app.clock.now()
    for (const g of this.app.state.guests.values()) {
      if (g.expires_at > now) continue
      this.app.tokens.revokeUser(g.id)
      this.leaveVoice(g.id)
      this.drop(g.id, GUEST_ENDED_CLOSE)
    }
  }

  attach(server: Server): void {
    server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head))
  }

  issueTicket(userId: string): string {
    const ticket = randomBytes(24).toString('base64url')
    this.app.state.wsTickets.set(ticket, { user_id: userId, expires_at: this.app.clock.now() + TICKET_TTL_MS })
    return ticket
  }

  isOnline(userId: string): boolean {
    return this.presenceOverride.get(userId) ?? (this.byUser.get(userId)?.size ?? 0) > 0
  }

  /**
   * Test hook: shows a user on- or offline without a socket (null: as the sockets say again),
   * announcing a change as a socket opening or closing would.
   */
  setPresence(userId: string, online: boolean | null, lastSeenAt?: string): void {
    const was = this.isOnline(userId)
    if (online === null) this.presenceOverride.delete(userId)
    else this.presenceOverride.set(userId, online)
    this.announcePresence(userId, was, lastSeenAt)
  }

  private announcePresence(userId: string, was: boolean, lastSeenAt?: string): void {
    const now = this.isOnline(userId)
    if (now === was) return
    if (now) return this.broadcast('chat.user.online', { user_id: userId }, userId)
    const at = lastSeenAt ?? this.app.clock.iso()
    const user = this.app.state.users.get(userId)
    if (user) user.last_seen_at = at
    this.broadcast('chat.user.offline', { user_id: userId, last_seen_at: at }, userId)
  }

  /** Socket openings held unanswered by the hang switch. */
  hungHandshakeCount(): number {
    return this.hung.size
  }

  connectionCount(userId?: string): number {
    return userId ? (this.byUser.get(userId)?.size ?? 0) : this.conns.size
  }

  /** A service event to every socket of one user. */
  sendToUser(userId: string, event: string, data: unknown): void {
    const set = this.byUser.get(userId)
    if (!set?.size) return
    const frame = JSON.stringify({ event, data })
    for (const c of set) this.sendRaw(c, frame)
  }

  /** A service event to every connected user (but one). */
  broadcast(event: string, data: unknown, exceptUserId?: string): void {
    const frame = JSON.stringify({ event, data })
    for (const c of this.conns) if (c.userId !== exceptUserId) this.sendRaw(c, frame)
  }

  /**
   * An event of a conversation, its data built for each recipient. Direct and group events reach
   * every socket of every participant; a community channel's reach the sockets subscribed to it.
   */
  emitConversation(c: Conversation, event: string, dataFor: (viewerId: string) => unknown): void {
    if (c.type === 'community') {
      for (const conn of this.conns) {
        if (conn.conversations.has(c.id)) this.sendRaw(conn, JSON.stringify({ event, data: dataFor(conn.userId) }))
      }
      return
    }
    for (const userId of c.participants.keys()) {
      if (this.isOnline(userId)) this.sendToUser(userId, event, dataFor(userId))
    }
  }

  /** The member list of a voice channel to the sockets that follow it. */
  emitVoice(channelId: string): void {
    const frame = JSON.stringify({
      event: 'voice.participants.update',
      data: { channel_id: channelId, users: this.app.state.voicePresence.get(channelId) ?? [] },
    })
    for (const c of this.conns) if (c.voiceChannels.has(channelId)) this.sendRaw(c, frame)
  }

  /** Test hook: any frame, as given, to one user's sockets or to all; answers the number reached. */
  pushRaw(text: string, userId?: string): number {
    let n = 0
    for (const c of this.conns) {
      if (userId && c.userId !== userId) continue
      this.sendRaw(c, text)
      n++
    }
    return n
  }

  /** Test hook: ends sockets (of one user or all) as a server failure would. */
  drop(userId?: string, code = 1012): number {
    let n = 0
    for (const c of [...this.conns]) {
      if (userId && c.userId !== userId) continue
      if (code === 0) c.ws.terminate()
      else c.ws.close(code, 'dropped by test')
      n++
    }
    return n
  }

  reset(): void {
    this.refuseUntil = 0
    this.hangUntil = 0
    this.silent.clear()
    for (const s of [...this.hung]) s.destroy()
    this.presenceOverride.clear()
    this.calls.reset()
    for (const c of [...this.conns]) c.ws.terminate()
  }

  close(): void {
    clearInterval(this.guestSweep)
    this.reset()
    this.wss.close()
  }

  /** Test hook: the sockets of a user (of everybody without one) go silent, or speak again. */
  setSilent(userId: string | undefined, silent: boolean): void {
    if (silent) this.silent.add(userId ?? '*')
    else this.silent.delete(userId ?? '*')
  }

  private isSilent(c: Conn): boolean {
    return this.silent.has('*') || this.silent.has(c.userId)
  }

  private sendRaw(c: Conn, frame: string): void {
    if (c.ws.readyState !== WebSocket.OPEN || this.isSilent(c)) return
    c.ws.send(frame)
    this.stats.sent++
  }

  private upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://dev-service.invalid')
    const refuse = (status: number, text: string) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`)
    }
    if (url.pathname !== WS_PATH) return refuse(404, 'Not Found')
    if (Date.now() < this.refuseUntil) return refuse(503, 'Service Unavailable')
    if (Date.now() < this.hangUntil) {
      // The connection stays open and the handshake is never answered, as by a stuck server.
      this.hung.add(socket)
      socket.on('close', () => this.hung.delete(socket))
      socket.on('error', () => socket.destroy())
      return
    }
    // Browsers always send an Origin; only our application's pages may open the socket.
    const origin = req.headers.origin
    if (origin !== undefined && !isAppOrigin(origin, this.app.config.allowedOrigins)) return refuse(403, 'Forbidden')
    const userId = url.searchParams.get('user_id') ?? ''
    const ticket = url.searchParams.get('ws_ticket') ?? ''
    const rec = this.app.state.wsTickets.get(ticket)
    // One use per ticket, also when it does not fit.
    if (rec) this.app.state.wsTickets.delete(ticket)
    if (!rec || rec.user_id !== userId || rec.expires_at <= this.app.clock.now()) return refuse(401, 'Unauthorized')
    if (!this.guestActive(userId)) return refuse(401, 'Unauthorized')
    this.app.count(`GET ${WS_PATH}`)
    this.wss.handleUpgrade(req, socket, head, (ws) => this.open(ws, userId))
  }

  private open(ws: WebSocket, userId: string): void {
    const conn: Conn = { ws, userId, conversations: new Set(), voiceChannels: new Set() }
    const wasOnline = this.isOnline(userId)
    this.conns.add(conn)
    let set = this.byUser.get(userId)
    if (!set) this.byUser.set(userId, (set = new Set()))
    set.add(conn)
    this.announcePresence(userId, wasOnline)

    ws.on('message', (data, isBinary) => {
      this.stats.received++
      if (isBinary || this.isSilent(conn)) return
      let frame: unknown
      try {
        frame = JSON.parse(data.toString())
      } catch {
        return
      }
      if (typeof frame !== 'object' || frame === null || typeof (frame as { action?: unknown }).action !== 'string') return
      this.onAction(conn, frame as Record<string, unknown> & { action: string })
    })
    ws.on('close', () => this.closed(conn))
    ws.on('error', () => ws.terminate())
  }

  private closed(conn: Conn): void {
    if (!this.conns.delete(conn)) return
    const wasOnline = this.isOnline(conn.userId)
    const set = this.byUser.get(conn.userId)
    set?.delete(conn)
    if (set && set.size === 0) {
      this.byUser.delete(conn.userId)
      this.leaveVoice(conn.userId)
      this.announcePresence(conn.userId, wasOnline)
    }
  }

  /** A user without sockets leaves every voice channel it was shown in. */
  leaveVoice(userId: string, exceptChannel?: string): void {
    for (const [channelId, users] of this.app.state.voicePresence) {
      if (channelId === exceptChannel) continue
      const i = users.indexOf(userId)
      if (i < 0) continue
      users.splice(i, 1)
      this.emitVoice(channelId)
    }
  }

  private onAction(conn: Conn, f: Record<string, unknown> & { action: string }): void {
    const s = this.app.state
    switch (f.action) {
      case 'ping':
        // The client's heartbeat (a page cannot send the protocol's own ping).
        this.sendRaw(conn, JSON.stringify({ event: 'pong', data: {} }))
        return
      case 'subscribe': {
        const id = toInt(f.conversation_id)
        const c = id === null ? undefined : s.conversations.get(id)
        if (c && this.canRead(conn.userId, c)) conn.conversations.add(c.id)
        return
      }
      case 'unsubscribe': {
        const id = toInt(f.conversation_id)
        if (id !== null) conn.conversations.delete(id)
        return
      }
      case 'subscribe_voice_channel': {
        // The field is named community_id but carries the voice channel's id.
        const channelId = String(f.community_id ?? '')
        const ch = s.channels.get(channelId)
        if (!ch || ch.type !== 'voice' || !this.canSeeChannel(conn.userId, ch.community_id, ch.id, Perm.VoiceConnect)) return
        conn.voiceChannels.add(channelId)
        this.sendRaw(conn, JSON.stringify({
          event: 'voice.participants.update',
          data: { channel_id: channelId, users: s.voicePresence.get(channelId) ?? [] },
        }))
        return
      }
      case 'unsubscribe_voice_channel':
        conn.voiceChannels.delete(String(f.community_id ?? ''))
        return
      default:
        if (!f.action.startsWith('call_')) return
        // Calls are between accounts; a guest has its one channel only.
        if (s.guests.has(conn.userId)) return this.sendRaw(conn, JSON.stringify({ event: 'call.error', data: { call_id: null, reason: 'guest_mode' } }))
        this.calls.onAction(conn.userId, f.action, f.payload)
    }
  }

  /** Anyone but a guest whose session is over. */
  private guestActive(userId: string): boolean {
    const guest = this.app.state.guests.get(userId)
    return !guest || guest.expires_at > this.app.clock.now()
  }

  canRead(userId: string, c: Conversation): boolean {
    if (c.type !== 'community') return c.participants.has(userId)
    return this.canSeeChannel(userId, c.community_id!, c.channel_id!)
  }

  canSeeChannel(userId: string, communityId: string, channelId: string, bit: number = Perm.ReadMessages): boolean {
    const s = this.app.state
    const guest = s.guests.get(userId)
    if (guest) return this.guestActive(userId) && guest.community_id === communityId && guest.channel_id === channelId
    // A guest whose record went with its invite is nobody's member either.
    if (userId.startsWith('guest_')) return false
    const community = s.communities.get(communityId)
    if (!community) return false
    if (!community.is_public && !s.member(communityId, userId)) return false
    return s.can(communityId, userId, bit, channelId)
  }
}
