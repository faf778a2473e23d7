import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto'
import type { Clock } from '../clock.ts'

/** Who a valid access token speaks for. Guests carry the id of their guest record. */
export interface Principal {
  userId: string
  guest: boolean
  token: string
}

interface AccessRecord {
  userId: string
  guest: boolean
  expiresAt: number
  /** The session (sign-in) the token belongs to; guests have none. */
  sid?: string
}

interface RefreshRecord {
  userId: string
  expiresAt: number
  /** Missing only in a token of a run of the service from before sessions were kept. */
  sid?: string
}

export interface SessionTokens {
  access_token: string
  refresh_token: string
  token_type: 'bearer'
  access_expires_at: string
}

export type AccessCheck = { ok: true; principal: Principal } | { ok: false; reason: 'missing' | 'invalid' | 'expired' }

const jti = () => randomBytes(12).toString('base64url')
const newSid = () => randomBytes(12).toString('base64url')

function b64url(data: Buffer | string): string {
  return Buffer.from(data).toString('base64url')
}

/** The development service's signing secret unless told another: tokens outlive a restart. */
export const DEV_TOKEN_SECRET = 'kavro-dev-token-secret'

/**
 * Access tokens are JWTs (the client reads their "exp"), recorded here so that they can be expired
 * or revoked before their "exp". Refresh tokens rotate: each is accepted once. Both are signed with
 * the service's secret, so a token of an earlier run of the service (a restart of scripts/run.sh)
 * is taken on its signature. A reset of the service ends every token issued before it.
 * Every sign-in is a session ("sid" in both tokens, kept through the rotations): a sign-out ends
 * it whole, the refresh token and every access token issued in it.
 */
export class TokenStore {
  private readonly secret: Buffer
  private access = new Map<string, AccessRecord>()
  private refresh = new Map<string, RefreshRecord>()
  /** Tokens spent, revoked or expired here: their signature alone no longer lets them in. */
  private ended = new Set<string>()
  /** Sessions signed out: no token of theirs is taken on its signature any more. */
  private endedSessions = new Set<string>()
  /** Bumped by every reset; a token names the one it was issued in. */
  private epoch = 0

  constructor(
    private readonly clock: Clock,
    public accessTtlSeconds: number,
    public refreshTtlSeconds: number,
    secret: string = DEV_TOKEN_SECRET,
  ) {
    this.secret = Buffer.from(secret)
  }

  reset(): void {
    this.access.clear()
    this.refresh.clear()
    this.ended.clear()
    this.endedSessions.clear()
    this.epoch++
  }

  /** A new sign-in, or (with `sid`) the next pair of a session. */
  issueSession(userId: string, sid: string = newSid()): SessionTokens {
    const now = this.clock.now()
    const expiresAt = now + this.accessTtlSeconds * 1000
    const access = this.signAccess(userId, now, expiresAt, false, sid)
    this.access.set(access, { userId, guest: false, expiresAt, sid })
    const refreshExpiresAt = now + this.refreshTtlSeconds * 1000
    const refreshToken = this.sign({ sub: userId, exp: refreshExpiresAt, typ: 'refresh', jti: jti(), ep: this.epoch, sid })
    this.refresh.set(refreshToken, { userId, expiresAt: refreshExpiresAt, sid })
    return {
      access_token: access,
      refresh_token: refreshToken,
      token_type: 'bearer',
      access_expires_at: new Date(expiresAt).toISOString(),
    }
  }

  /** A guest's access token lives exactly as long as the guest session and has no refresh token. */
  issueGuestAccess(guestId: string, expiresAt: number): string {
    const token = this.signAccess(guestId, this.clock.now(), expiresAt, true)
    this.access.set(token, { userId: guestId, guest: true, expiresAt })
    return token
  }

  check(authorization: string | undefined): AccessCheck {
    const m = /^Bearer\s+(\S+)\s*$/i.exec(authorization ?? '')
    if (!m) return { ok: false, reason: 'missing' }
    const rec = this.access.get(m[1]) ?? this.recognised(m[1], 'access', this.access)
    if (!rec) return { ok: false, reason: 'invalid' }
    if (rec.expiresAt <= this.clock.now()) return { ok: false, reason: 'expired' }
    return { ok: true, principal: { userId: rec.userId, guest: rec.guest, token: m[1] } }
  }

  /** Rotation: the presented refresh token is spent whatever happens next. */
  rotate(refreshToken: string): SessionTokens | null {
    const rec = this.refresh.get(refreshToken) ?? this.recognised(refreshToken, 'refresh', this.refresh)
    if (!rec) return null
    this.end(this.refresh, refreshToken)
    if (rec.expiresAt <= this.clock.now()) return null
    return this.issueSession(rec.userId, rec.sid)
  }

  /**
   * Signs out the session a token of it names (a refresh token, also one already spent by a
   * rotation, or an access token): its refresh token and every access token issued in it stop
   * working. Answers whether a session was named.
   */
  endSession(token: string): boolean {
    const claims = this.verify(token)
    if (!claims || claims.ep !== this.epoch) return false
    const sid = typeof claims.sid === 'string' ? claims.sid : null
    if (!sid) {
      if (claims.typ === 'refresh') this.end(this.refresh, token)
      return claims.typ === 'refresh'
    }
    this.endedSessions.add(sid)
    for (const [t, rec] of this.access) if (rec.sid === sid) this.end(this.access, t)
    for (const [t, rec] of this.refresh) if (rec.sid === sid) this.end(this.refresh, t)
    return true
  }

  /** Expires the access tokens of one user (or of everybody); optionally revokes refresh tokens too. */
  expire(userId: string | null, alsoRefresh: boolean): number {
    const past = this.clock.now() - 1
    let count = 0
    for (const rec of this.access.values()) {
      if (userId === null || rec.userId === userId) {
        rec.expiresAt = Math.min(rec.expiresAt, past)
        count++
      }
    }
    if (alsoRefresh) {
      for (const [token, rec] of this.refresh) {
        if (userId === null || rec.userId === userId) this.end(this.refresh, token)
      }
    }
    return count
  }

  /** Ends every token of a user at once (a guest whose invite was deleted). */
  revokeUser(userId: string): void {
    for (const [token, rec] of this.access) if (rec.userId === userId) this.end(this.access, token)
    for (const [token, rec] of this.refresh) if (rec.userId === userId) this.end(this.refresh, token)
  }

  private end<T>(records: Map<string, T>, token: string): void {
    records.delete(token)
    this.ended.add(token)
  }

  /**
   * A token this run of the service has no record of, taken on its signature: issued by an earlier
   * run (before a restart) in the same epoch, of the expected kind, and not ended here since. It is
   * recorded, so that expiring and revoking apply to it from now on.
   */
  private recognised<T extends AccessRecord | RefreshRecord>(
    token: string,
    kind: 'access' | 'refresh',
    records: Map<string, T>,
  ): T | null {
    if (this.ended.has(token)) return null
    const claims = this.verify(token)
    if (!claims || claims.ep !== this.epoch || typeof claims.sub !== 'string' || typeof claims.exp !== 'number')
      return null
    if ((claims.typ === 'refresh') !== (kind === 'refresh')) return null
    const sid = typeof claims.sid === 'string' ? claims.sid : undefined
    if (sid !== undefined && this.endedSessions.has(sid)) return null
    // Access tokens carry "exp" in seconds (the JWT rule); refresh tokens in milliseconds.
    const expiresAt = kind === 'access' ? claims.exp * 1000 : claims.exp
    const rec = (
      kind === 'access' ? { userId: claims.sub, guest: claims.gst === true, expiresAt, sid } : { userId: claims.sub, expiresAt, sid }
    ) as T
    records.set(token, rec)
    return rec
  }

  private verify(token: string): Record<string, unknown> | null {
    const parts = token.split('.')
    if (parts.length !== 3) return null
    const expected = Buffer.from(this.signature(`${parts[0]}.${parts[1]}`))
    const given = Buffer.from(parts[2]!)
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null
    try {
      const claims: unknown = JSON.parse(Buffer.from(parts[1]!, 'base64url').toString('utf8'))
      return claims && typeof claims === 'object' ? (claims as Record<string, unknown>) : null
    } catch {
      return null
    }
  }

  private signAccess(userId: string, now: number, expiresAt: number, guest: boolean, sid?: string): string {
    return this.sign({
      sub: userId,
      iat: Math.floor(now / 1000),
      exp: Math.floor(expiresAt / 1000),
      jti: jti(),
      ep: this.epoch,
      ...(guest ? { gst: true } : {}),
      ...(sid ? { sid } : {}),
    })
  }

  private signature(signed: string): string {
    return createHmac('sha256', this.secret).update(signed).digest('base64url')
  }

  private sign(payload: Record<string, unknown>): string {
    const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))
    const body = b64url(JSON.stringify(payload))
    return `${head}.${body}.${this.signature(`${head}.${body}`)}`
  }
}
