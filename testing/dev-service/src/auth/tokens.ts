import { createHmac, randomBytes } from 'node:crypto'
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
}

interface RefreshRecord {
  userId: string
  expiresAt: number
}

export interface SessionTokens {
  access_token: string
  refresh_token: string
  token_type: 'bearer'
  access_expires_at: string
}

export type AccessCheck = { ok: true; principal: Principal } | { ok: false; reason: 'missing' | 'invalid' | 'expired' }

function b64url(data: Buffer | string): string {
  return Buffer.from(data).toString('base64url')
}

/**
 * Access tokens are JWTs (the client reads their "exp"), recorded here so that they can be expired
 * or revoked before their "exp". Refresh tokens are opaque and rotate: each is accepted once.
 */
export class TokenStore {
  private readonly secret = randomBytes(32)
  private access = new Map<string, AccessRecord>()
  private refresh = new Map<string, RefreshRecord>()

  constructor(
    private readonly clock: Clock,
    public accessTtlSeconds: number,
    public refreshTtlSeconds: number,
  ) {}

  reset(): void {
    this.access.clear()
    this.refresh.clear()
  }

  issueSession(userId: string): SessionTokens {
    const now = this.clock.now()
    const expiresAt = now + this.accessTtlSeconds * 1000
    const access = this.signAccess(userId, now, expiresAt)
    this.access.set(access, { userId, guest: false, expiresAt })
    const refreshToken = randomBytes(32).toString('base64url')
    this.refresh.set(refreshToken, { userId, expiresAt: now + this.refreshTtlSeconds * 1000 })
    return {
      access_token: access,
      refresh_token: refreshToken,
      token_type: 'bearer',
      access_expires_at: new Date(expiresAt).toISOString(),
    }
  }

  /** A guest's access token lives exactly as long as the guest session and has no refresh token. */
  issueGuestAccess(guestId: string, expiresAt: number): string {
    const token = this.signAccess(guestId, this.clock.now(), expiresAt)
    this.access.set(token, { userId: guestId, guest: true, expiresAt })
    return token
  }

  check(authorization: string | undefined): AccessCheck {
    const m = /^Bearer\s+(\S+)\s*$/i.exec(authorization ?? '')
    if (!m) return { ok: false, reason: 'missing' }
    const rec = this.access.get(m[1])
    if (!rec) return { ok: false, reason: 'invalid' }
    if (rec.expiresAt <= this.clock.now()) return { ok: false, reason: 'expired' }
    return { ok: true, principal: { userId: rec.userId, guest: rec.guest, token: m[1] } }
  }

  /** Rotation: the presented refresh token is spent whatever happens next. */
  rotate(refreshToken: string): SessionTokens | null {
    const rec = this.refresh.get(refreshToken)
    if (!rec) return null
    this.refresh.delete(refreshToken)
    if (rec.expiresAt <= this.clock.now()) return null
    return this.issueSession(rec.userId)
  }

  revokeRefresh(refreshToken: string): void {
    this.refresh.delete(refreshToken)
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
        if (userId === null || rec.userId === userId) this.refresh.delete(token)
      }
    }
    return count
  }

  /** Ends every token of a user at once (a guest whose invite was deleted). */
  revokeUser(userId: string): void {
    for (const [token, rec] of this.access) if (rec.userId === userId) this.access.delete(token)
    for (const [token, rec] of this.refresh) if (rec.userId === userId) this.refresh.delete(token)
  }

  private signAccess(userId: string, now: number, expiresAt: number): string {
    return this.sign({
      sub: userId,
      iat: Math.floor(now / 1000),
      exp: Math.floor(expiresAt / 1000),
      jti: randomBytes(12).toString('base64url'),
    })
  }

  private sign(payload: Record<string, unknown>): string {
    const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))
    const body = b64url(JSON.stringify(payload))
    const sig = createHmac('sha256', this.secret).update(`${head}.${body}`).digest('base64url')
    return `${head}.${body}.${sig}`
  }
}
