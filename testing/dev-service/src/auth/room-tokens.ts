import { AccessToken, TrackSource } from 'livekit-server-sdk'

/** The names a voice-token request may list as the sources that the token lets its holder publish. */
const SOURCES: Record<string, TrackSource> = {
  camera: TrackSource.CAMERA,
  microphone: TrackSource.MICROPHONE,
  screen_share: TrackSource.SCREEN_SHARE,
  screen_share_audio: TrackSource.SCREEN_SHARE_AUDIO,
}

export function trackSource(name: string): TrackSource | undefined {
  return Object.hasOwn(SOURCES, name) ? SOURCES[name] : undefined
}

export interface RoomTokenRequest {
  apiKey: string
  apiSecret: string
  room: string
  identity: string
  name: string
  metadata: string
  /** Absent: every source may be published. */
  sources?: TrackSource[]
}

/**
 * An access token that the media room accepts. It is dated by the wall clock, not by the service's
 * clock: the media room runs in its own process and checks "nbf" and "exp" against its own time.
 */
export function signRoomToken(req: RoomTokenRequest): Promise<string> {
  const token = new AccessToken(req.apiKey, req.apiSecret, { identity: req.identity, name: req.name, metadata: req.metadata, ttl: '6h' })
  token.addGrant({
    room: req.room,
    roomJoin: true,
    canPublish: true,
    canSubscribe: true,
    ...(req.sources ? { canPublishSources: req.sources } : {}),
  })
  return token.toJwt()
}
