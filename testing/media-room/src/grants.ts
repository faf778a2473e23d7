import { ParticipantPermission, TrackSource } from '@livekit/protocol'
import { AccessToken, TokenVerifier, type VideoGrant } from 'livekit-server-sdk'

/** What a verified access token lets its holder do. */
export interface JoinGrant {
  identity: string
  name: string
  metadata: string
  room: string
  permission: ParticipantPermission
  /** The token's video grant as it was signed, for the refreshed tokens. */
  video: VideoGrant
}

/** A refusal: the HTTP status the client is told and a line that names the reason (never the token). */
export class Refusal extends Error {
  constructor(
    readonly status: 401 | 403 | 404,
    message: string,
  ) {
    super(message)
  }
}

const SOURCES: Record<string, TrackSource> = {
  camera: TrackSource.CAMERA,
  microphone: TrackSource.MICROPHONE,
  screen_share: TrackSource.SCREEN_SHARE,
  screen_share_audio: TrackSource.SCREEN_SHARE_AUDIO,
}

/** Token sources are names ("screen_share"); the wire wants the enum. An unknown name allows nothing. */
export function sourceFromName(name: unknown): TrackSource | null {
  if (typeof name === 'number' && TrackSource[name] !== undefined) return name
  if (typeof name !== 'string') return null
  return SOURCES[name.toLowerCase()] ?? null
}

export class Grants {
  private readonly verifier: TokenVerifier

  constructor(
    private readonly apiKey: string,
    private readonly apiSecret: string,
  ) {
    this.verifier = new TokenVerifier(apiKey, apiSecret)
  }

  /** A new token with the same identity and grants, valid for `ttlS` seconds from now. */
  refreshed(grant: JoinGrant, ttlS: number): Promise<string> {
    const token = new AccessToken(this.apiKey, this.apiSecret, {
      identity: grant.identity,
      name: grant.name,
      metadata: grant.metadata,
      ttl: ttlS,
    })
    // Sources as the enum the signing takes; the permission already reads unknown names as none.
    token.addGrant({ ...grant.video, canPublish: grant.permission.canPublish, canPublishSources: grant.permission.canPublishSources })
    return token.toJwt()
  }

  async verify(token: string | null): Promise<JoinGrant> {
    if (!token) throw new Refusal(401, 'no access token')
    let claims: Awaited<ReturnType<TokenVerifier['verify']>>
    try {
      // No grace beyond the clock skew of one machine: an expired token is refused.
      claims = await this.verifier.verify(token, 1)
    } catch (e) {
      const code = (e as { code?: string }).code
      if (code === 'ERR_JWT_EXPIRED') throw new Refusal(401, 'access token expired')
      if (code === 'ERR_JWT_CLAIM_VALIDATION_FAILED') throw new Refusal(401, `access token not valid: ${(e as Error).message}`)
      throw new Refusal(401, 'access token not valid: bad signature or key')
    }
    const video = (claims.video ?? {}) as Record<string, unknown>
    const identity = typeof claims.sub === 'string' ? claims.sub : ''
    const room = typeof video.room === 'string' ? video.room : ''
    if (!identity) throw new Refusal(401, 'access token has no identity')
    if (video.roomJoin !== true || !room) throw new Refusal(401, 'access token does not grant joining a room')
    const sources: TrackSource[] = []
    if (Array.isArray(video.canPublishSources)) {
      for (const s of video.canPublishSources) {
        const src = sourceFromName(s)
        if (src !== null && !sources.includes(src)) sources.push(src)
      }
    }
    // A list of only unknown names allows no source; an empty list on the wire would allow all.
    const listedNothing = Array.isArray(video.canPublishSources) && video.canPublishSources.length > 0 && sources.length === 0
    const permission = new ParticipantPermission({
      canPublish: video.canPublish !== false && !listedNothing,
      canSubscribe: video.canSubscribe !== false,
      canPublishData: video.canPublishData !== false,
      canPublishSources: sources,
      canUpdateMetadata: video.canUpdateOwnMetadata === true,
      hidden: video.hidden === true,
    })
    return {
      identity,
      name: typeof claims.name === 'string' ? claims.name : '',
      metadata: typeof claims.metadata === 'string' ? claims.metadata : '',
      room,
      permission,
      video: video as VideoGrant,
    }
  }
}

/** Whether the permission lets its holder publish a track of this source (no list: every source). */
export function mayPublish(p: ParticipantPermission, source: TrackSource): boolean {
  if (!p.canPublish) return false
  return p.canPublishSources.length === 0 || p.canPublishSources.includes(source)
}
