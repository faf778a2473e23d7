/** Settings of one media room server. */
export interface MediaRoomConfig {
  /** 0 picks a free port. */
  port: number
  /** Key and secret the access tokens are signed with (the key is the token's issuer). */
  apiKey: string
  apiSecret: string
  /** Join creates an unknown room; when off, only rooms made through the control API can be joined. */
  autoCreate: boolean
  /** How long a participant whose signalling dropped may resume before it is removed. */
  departureTimeoutMs: number
  /** One line per join, refusal, publication and departure on standard output. */
  log: boolean
  /** ICE server URLs handed out in the join answer; empty: the server's own loopback STUN server. */
  iceServers: string[]
  /** Clients are told to take the subscriber connection as their primary one (the server offers first). */
  subscriberPrimary: boolean
  /** Ping interval and timeout announced in the join answer; a client silent for the timeout is removed. */
  pingIntervalS: number
  pingTimeoutS: number
  /**
   * Where each departure from a room is posted, as a media server tells its application service
   * ({event: "participant_left", room: {name}, participant: {identity}}); empty: nowhere.
   */
  webhookUrl: string
}

// The development pair: the development service signs voice tokens with the same one by default.
export const DEV_API_KEY = 'kavro-dev'
export const DEV_API_SECRET = 'kavro-dev-media-room-secret'

export const DEFAULT_CONFIG: MediaRoomConfig = {
  port: 7880,
  apiKey: DEV_API_KEY,
  apiSecret: DEV_API_SECRET,
  autoCreate: true,
  departureTimeoutMs: 15_000,
  log: true,
  iceServers: [],
  subscriberPrimary: false,
  pingIntervalS: 5,
  pingTimeoutS: 15,
  webhookUrl: '',
}
