import {
  ClientConfiguration,
  Codec,
  DisconnectReason,
  ICEServer,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  Pong,
  ReconnectResponse,
  ServerInfo,
  ServerInfo_Edition,
  SignalRequest,
  SignalResponse,
} from '@livekit/protocol'
import type { WebSocket } from 'ws'
import type { MediaRoomConfig } from './config.ts'
import type { Faults } from './faults.ts'
import type { JoinGrant } from './grants.ts'
import { Participant, type Log, type ParticipantEnv } from './participant.ts'
import type { Room } from './room.ts'

const SERVER_VERSION = '0.1.0'
/** Dual peer connections (publisher and subscriber), data channels opened by the client. */
const SERVER_PROTOCOL = 16
/** The codecs the forwarding passes on (see createPeer); clients publish with one of them. */
const PUBLISH_CODECS = ['audio/opus', 'video/VP8', 'video/H264']
/** Clients are given a fresh token at once and then this often, each valid for REFRESHED_TOKEN_TTL_S. */
const TOKEN_REFRESH_MS = 5 * 60_000
const REFRESHED_TOKEN_TTL_S = 10 * 60
/** What a signalling session needs of the server it runs in. */
export interface SignalContext {
  config: MediaRoomConfig
  log: Log
  env: ParticipantEnv
  faults(): Faults
  /** The room of that name; a join makes it when it does not exist. */
  room(name: string): Room
  iceServers: ICEServer[]
  /** A token like the client's own, valid for another `ttlS` seconds (see Grants.refreshed). */
  refreshToken(grant: JoinGrant, ttlS: number): Promise<string>
}

const serverInfo = () =>
  new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: SERVER_PROTOCOL })

/** Refuses a resume the way a real server does: leave, start over with a full join. */
function refuseResume(ws: WebSocket): void {
  const leave = new LeaveRequest({
    canReconnect: true,
    reason: DisconnectReason.STATE_MISMATCH,
    action: LeaveRequest_Action.RECONNECT,
  })
  ws.send(new SignalResponse({ message: { case: 'leave', value: leave } }).toBinary())
  ws.close(1000, 'nothing to resume')
}

/** Runs one signalling WebSocket whose token has been checked: a join, or a resume of a session. */
export function acceptSignal(ctx: SignalContext, ws: WebSocket, url: URL, grant: JoinGrant): void {
  const { config, log } = ctx
  // A frame the socket cannot take (too large, reserved bits, unmasked, bad text, unknown opcode,
  // an over-long control frame, a bad close code) closes that socket only, with the code it
  // deserves; unheard, the error would end the whole server.
  ws.on('error', (e) => log(`signal socket of ${grant.identity} in ${grant.room} closed: ${e.message}`))
  const room = ctx.room(grant.room)
  const existing = room.participants.get(grant.identity)
  let p: Participant
  if (url.searchParams.get('reconnect') === '1') {
    if (!existing || existing.sid !== url.searchParams.get('sid') || existing.closed) {
      // Nothing to resume: the client starts over with a fresh join.
      refuseResume(ws)
      log(`resume refused: ${grant.identity} in ${grant.room} is no longer there`)
      return
    }
    if (ctx.faults().refuseResume) {
      refuseResume(ws)
      existing.leave(DisconnectReason.STATE_MISMATCH, false)
      log(`resume refused: ${grant.identity} in ${grant.room} (fault)`)
      return
    }
    p = existing
    if (p.departureTimer) clearTimeout(p.departureTimer)
    p.departureTimer = null
    p.ws = ws
    p.send({ case: 'reconnect', value: new ReconnectResponse({ serverInfo: serverInfo(), iceServers: ctx.iceServers }) })
    log(`resumed: ${grant.identity} in ${grant.room}`)
  } else {
    // The same identity joining again replaces the older session.
    existing?.leave(DisconnectReason.DUPLICATE_IDENTITY, true)
    p = new Participant(room, grant, ctx.env)
    p.autoSubscribe = url.searchParams.get('auto_subscribe') !== '0'
    p.ws = ws
    room.add(p)
    p.send({
      case: 'join',
      value: new JoinResponse({
        // The window in which a client whose signalling dropped may still resume.
        room: Object.assign(room.info(), { departureTimeout: Math.ceil(config.departureTimeoutMs / 1000) }),
        participant: p.info(),
        otherParticipants: room.others(p).map((o) => o.info()),
        serverVersion: SERVER_VERSION,
        serverInfo: serverInfo(),
        subscriberPrimary: config.subscriberPrimary,
        pingInterval: config.pingIntervalS,
        pingTimeout: config.pingTimeoutS,
        clientConfiguration: new ClientConfiguration({}),
        iceServers: ctx.iceServers,
        enabledPublishCodecs: PUBLISH_CODECS.map((mime) => new Codec({ mime })),
      }),
    })
    log(`joined: ${grant.identity} to ${grant.room} (${room.participants.size} in the room)`)
    if (config.subscriberPrimary) p.openSubscriberFirst()
    room.joined(p)
  }

  runSession(ctx, ws, p)
}

/** Reads the session's requests; keeps its token fresh; removes it when it falls silent. */
function runSession(ctx: SignalContext, ws: WebSocket, session: Participant): void {
  const { config, log } = ctx
  const refresh = () => {
    ctx.refreshToken(session.grant, REFRESHED_TOKEN_TTL_S).then(
      (token) => session.ws === ws && session.send({ case: 'refreshToken', value: token }),
      (e) => log(`token refresh for ${session.identity} failed: ${(e as Error).message}`),
    )
  }
  refresh()
  const refreshTimer = setInterval(refresh, TOKEN_REFRESH_MS)
  // The client pings every pingInterval; one that says nothing for pingTimeout (a frozen or
  // vanished process whose socket never closed) is gone.
  let heardAt = Date.now()
  const silenceTimer = setInterval(() => {
    if (Date.now() - heardAt <= config.pingTimeoutS * 1000 || session.ws !== ws) return
    log(`left: ${session.identity} from ${session.room.name} (silent for ${config.pingTimeoutS} s)`)
    session.leave(DisconnectReason.CONNECTION_TIMEOUT, false)
    ws.terminate()
  }, Math.min(1000, config.pingTimeoutS * 250))
  for (const t of [refreshTimer, silenceTimer]) t.unref()

  ws.on('message', (data, isBinary) => {
    if (session.ws !== ws) return
    heardAt = Date.now()
    let req: SignalRequest
    try {
      req = isBinary
        ? SignalRequest.fromBinary(new Uint8Array(data as Buffer))
        : SignalRequest.fromJsonString(String(data), { ignoreUnknownFields: true })
    } catch {
      log(`unreadable signal message from ${session.identity}`)
      return
    }
    handleSignal(log, session, req).catch((e) =>
      log(`signal ${req.message.case} from ${session.identity} failed: ${(e as Error).message}`),
    )
  })
  ws.on('close', () => {
    clearInterval(refreshTimer)
    clearInterval(silenceTimer)
    if (session.ws !== ws) return
    session.ws = null
    if (session.closed) return
    // The client may come back with a resume; until then the others keep seeing it.
    session.departureTimer = setTimeout(() => {
      log(`left: ${session.identity} from ${session.room.name} (signalling gone)`)
      session.leave(DisconnectReason.SIGNAL_CLOSE, false)
    }, config.departureTimeoutMs)
  })
}

async function handleSignal(log: Log, p: Participant, req: SignalRequest): Promise<void> {
  const m = req.message
  switch (m.case) {
    case 'offer':
      return p.publisherOffer(m.value)
    case 'answer':
      return p.subscriber.answer(m.value)
    case 'trickle':
      return p.trickle(m.value)
    case 'addTrack':
      return p.addTrack(m.value)
    case 'mute':
      return p.setMuted(m.value.sid, m.value.muted)
    case 'leave':
      log(`left: ${p.identity} from ${p.room.name}`)
      return p.leave(DisconnectReason.CLIENT_INITIATED, false)
    case 'ping':
      return p.send({ case: 'pong', value: BigInt(Date.now()) })
    case 'pingReq':
      return p.send({
        case: 'pongResp',
        value: new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) }),
      })
    case 'subscription': {
      const sids = [...m.value.trackSids, ...m.value.participantTracks.flatMap((t) => t.trackSids)]
      for (const sid of new Set(sids)) {
        if (m.value.subscribe) {
          for (const o of p.room.others(p)) {
            const pub = o.publications.get(sid)
            if (pub) p.subscribe(pub)
          }
        } else {
          p.unsubscribe(sid)
        }
      }
      return
    }
    case 'trackSetting':
      return p.subscriber.updateSettings(m.value)
    default:
      // Metadata, data messages, subscription permissions and the rest are not served.
      return
  }
}

/** ICE servers as the join answer hands them out: one entry per URL. */
export function iceServerList(urls: string[]): ICEServer[] {
  return urls.map((u) => new ICEServer({ urls: [u] }))
}
