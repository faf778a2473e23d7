import { toInt } from '../http/validate.ts'
import type { RealtimeService } from './service.ts'

/** Where the call events go: the realtime socket (`Hub`) hands itself in. */
export interface CallDelivery {
  sendToUser(userId: string, event: string, data: unknown): void
  isOnline(userId: string): boolean
}

interface Call {
  id: number
  caller: string
  callee: string
  room: string
  type: 'audio' | 'video'
  /** In the call (the caller from the start, the others once they accept). */
  joined: string[]
  /** Invited and still ringing. */
  ringing: Map<string, NodeJS.Timeout>
  answeredAt: number | null
  createdAt: number
}

/**
 * Call signalling over the realtime socket: client actions "call_*" become the call events of the
 * participants. There is no media server; the room name only has to match the voice token.
 */
export class CallManager {
  private calls = new Map<number, Call>()
  private nextId = 1
  /** Events held back by the call switches; a reset drops them. */
  private held = new Set<NodeJS.Timeout>()

  constructor(private readonly app: RealtimeService, private readonly hub: CallDelivery) {}

  reset(): void {
    for (const c of this.calls.values()) for (const t of c.ringing.values()) clearTimeout(t)
    this.calls.clear()
    for (const t of this.held) clearTimeout(t)
    this.held.clear()
  }

  /** Sends now, or `ms` later: a held event goes out even if its call has ended meanwhile. */
  private sendLater(ms: number, userId: string, event: string, data: unknown): void {
    if (ms <= 0) return this.hub.sendToUser(userId, event, data)
    const t = setTimeout(() => {
      this.held.delete(t)
      this.hub.sendToUser(userId, event, data)
    }, ms)
    this.held.add(t)
  }

  /** The running call of a user (joined or ringing), if any. */
  callOf(userId: string): Call | undefined {
    for (const c of this.calls.values()) if (c.joined.includes(userId) || c.ringing.has(userId)) return c
    return undefined
  }

  isInRoom(userId: string, room: string): boolean {
    for (const c of this.calls.values()) {
      if (c.room === room && (c.joined.includes(userId) || c.ringing.has(userId))) return true
    }
    return false
  }

  onAction(userId: string, action: string, payload: unknown): void {
    const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>
    const call = () => {
      const id = toInt(p.call_id)
      return id === null ? undefined : this.calls.get(id)
    }
    switch (action) {
      case 'call_invite':
        return this.invite(userId, String(p.callee_id ?? ''), p.type === 'video' ? 'video' : 'audio')
      case 'call_accept':
        return this.accept(userId, call(), p.call_id)
      case 'call_reject':
        return this.leave(userId, call(), 'reject', typeof p.reason === 'string' ? p.reason : 'rejected', p.call_id)
      case 'call_hang_up':
        return this.leave(userId, call(), 'hang_up', undefined, p.call_id)
      case 'call_cancel': {
        const c = this.callOf(userId)
        if (c && c.caller === userId && c.answeredAt === null) this.leave(userId, c, 'hang_up')
        return
      }
      case 'call_add_participant':
        return this.add(userId, call(), String(p.new_participant_id ?? ''), p.call_id)
      case 'call_remove_participant':
        return this.remove(userId, call(), String(p.user_id ?? ''), p.call_id)
      default:
        this.hub.sendToUser(userId, 'call.error', { reason: 'unknown_action' })
    }
  }

  private error(userId: string, callId: unknown, reason: string): void {
    this.hub.sendToUser(userId, 'call.error', { call_id: callId ?? null, reason })
  }

  private invitePayload(c: Call, inviter: string) {
    return {
      call_id: c.id,
      caller_id: c.caller,
      callee_id: c.callee,
      room_name: c.room,
      type: c.type,
      participants: [...c.joined, ...c.ringing.keys()],
      caller_name: this.app.state.displayName(inviter),
    }
  }

  private ring(c: Call, userId: string): void {
    c.ringing.set(userId, setTimeout(() => this.timeout(c, userId), this.app.config.ringTimeoutMs))
  }

  private invite(caller: string, callee: string, type: 'audio' | 'video'): void {
    const s = this.app.state
    if (!callee || callee === caller || !s.users.has(callee)) return this.error(caller, null, 'invalid_callee')
    if (this.callOf(caller)) return this.error(caller, null, 'already_in_call')
    if (this.callOf(callee)) {
      this.hub.sendToUser(caller, 'call.busy', { callee_id: callee, reason: 'busy' })
      return
    }
    const id = this.nextId++
    const c: Call = { id, caller, callee, room: `call-${id}`, type, joined: [caller], ringing: new Map(), answeredAt: null, createdAt: this.app.clock.now() }
    this.calls.set(id, c)
    this.ring(c, callee)
    const payload = this.invitePayload(c, caller)
    this.hub.sendToUser(callee, 'call.invite', payload)
    const { dropInviteEcho, inviteEchoDelayMs } = this.app.runtime.calls
    if (!dropInviteEcho) this.sendLater(inviteEchoDelayMs, caller, 'call.invite', payload)
    if (this.hub.isOnline(callee)) this.hub.sendToUser(caller, 'call.ringing', { call_id: id, user_id: callee })
  }

  private accept(userId: string, c: Call | undefined, rawId: unknown): void {
    if (!c || !c.ringing.has(userId)) return this.error(userId, rawId, 'no_such_call')
    clearTimeout(c.ringing.get(userId))
    c.ringing.delete(userId)
    const others = [...c.joined]
    c.joined.push(userId)
    const data = { call_id: c.id, user_id: userId, room_name: c.room }
    const delay = this.app.runtime.calls.acceptDelayMs
    if (c.answeredAt === null) {
      c.answeredAt = this.app.clock.now()
      for (const u of c.joined) this.sendLater(delay, u, 'call.accept', data)
      return
    }
    this.sendLater(delay, userId, 'call.accept', data)
    for (const u of others) this.hub.sendToUser(u, 'call.participant_joined', { call_id: c.id, user_id: userId })
  }

  /** Reject, hang-up or removal of one user; the call ends when fewer than two people are left in it. */
  private leave(userId: string, c: Call | undefined, how: 'reject' | 'hang_up', reason?: string, rawId?: unknown): void {
    if (!c || (!c.joined.includes(userId) && !c.ringing.has(userId))) return this.error(userId, rawId, 'no_such_call')
    const wasRinging = c.ringing.has(userId)
    clearTimeout(c.ringing.get(userId))
    c.ringing.delete(userId)
    c.joined = c.joined.filter((u) => u !== userId)
    const alive = c.joined.length + (c.answeredAt === null ? c.ringing.size : 0)
    if (alive < 2 || (c.answeredAt === null && userId === c.caller)) {
      const event = how === 'reject' && wasRinging ? 'call.reject' : 'call.hang_up'
      const status = c.answeredAt !== null ? 'completed' : how === 'reject' ? 'rejected' : 'missed'
      this.end(c, event, { call_id: c.id, user_id: userId, ...(reason ? { reason } : {}) }, status, userId)
      return
    }
    if (!wasRinging) {
      for (const u of c.joined) this.hub.sendToUser(u, 'call.participant_left', { call_id: c.id, user_id: userId })
    }
  }

  private add(userId: string, c: Call | undefined, newcomer: string, rawId: unknown): void {
    if (!c || !c.joined.includes(userId)) return this.error(userId, rawId, 'no_such_call')
    if (!this.app.state.users.has(newcomer) || c.joined.includes(newcomer) || c.ringing.has(newcomer)) {
      return this.error(userId, c.id, 'invalid_participant')
    }
    if (this.callOf(newcomer)) return this.error(userId, c.id, 'busy')
    this.ring(c, newcomer)
    this.hub.sendToUser(newcomer, 'call.invite', this.invitePayload(c, userId))
  }

  private remove(userId: string, c: Call | undefined, target: string, rawId: unknown): void {
    if (!c || c.caller !== userId) return this.error(userId, rawId, 'forbidden')
    if (!c.joined.includes(target) && !c.ringing.has(target)) return this.error(userId, c.id, 'invalid_participant')
    this.hub.sendToUser(target, 'call.hang_up', { call_id: c.id, user_id: userId })
    this.leave(target, c, 'hang_up')
  }

  private timeout(c: Call, userId: string): void {
    if (!this.calls.has(c.id) || !c.ringing.has(userId)) return
    c.ringing.delete(userId)
    if (c.answeredAt === null && c.ringing.size === 0) {
      this.hub.sendToUser(userId, 'call.timeout', { call_id: c.id })
      this.end(c, 'call.timeout', { call_id: c.id }, 'timeout', userId)
      return
    }
    this.hub.sendToUser(userId, 'call.timeout', { call_id: c.id })
  }

  private end(c: Call, event: string, data: Record<string, unknown>, status: string, except?: string): void {
    this.calls.delete(c.id)
    const everyone = new Set([...c.joined, ...c.ringing.keys(), c.caller, c.callee])
    for (const t of c.ringing.values()) clearTimeout(t)
    for (const u of everyone) if (u !== except) this.hub.sendToUser(u, event, data)
    const now = this.app.clock.now()
    this.app.state.callHistory.push({
      call_id: c.id,
      call_type: c.type,
      status,
      caller_id: c.caller,
      participants: [...new Set([c.caller, c.callee, ...c.joined])],
      created_at: this.app.clock.iso(c.createdAt),
      duration_seconds: c.answeredAt !== null ? Math.round((now - c.answeredAt) / 1000) : null,
    })
  }
}
