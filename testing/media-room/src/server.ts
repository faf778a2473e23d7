import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Duplex } from 'node:stream'
import {
  ClientConfiguration,
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  Pong,
  ReconnectResponse,
  ServerInfo,
  ServerInfo_Edition,
  SignalRequest,
  SignalResponse,
  TrackSource,
  TrackType,
} from '@livekit/protocol'
import { WebSocketServer, type WebSocket } from 'ws'
import { DEFAULT_CONFIG, type MediaRoomConfig } from './config.ts'
import { Grants, Refusal, type JoinGrant } from './grants.ts'
import { Participant, Room } from './room.ts'

const SERVER_VERSION = '0.1.0'
/** Dual peer connections (publisher and subscriber), data channels opened by the client. */
const SERVER_PROTOCOL = 16
const PING_INTERVAL_S = 5
const PING_TIMEOUT_S = 15

export interface MediaRoom {
  url: string
  port: number
  rooms: Map<string, Room>
  /** Drops one participant's connections as a network failure would; false when there is no such participant. */
  drop(room: string, identity: string, signalOnly?: boolean): boolean
  close(): Promise<void>
}

const HTTP_TEXT: Record<number, string> = { 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found' }

export async function startMediaRoom(partial: Partial<MediaRoomConfig> = {}): Promise<MediaRoom> {
  const config: MediaRoomConfig = { ...DEFAULT_CONFIG, ...partial }
  const log = (line: string) => {
    if (config.log) console.log(`media-room: ${line}`)
  }
  const grants = new Grants(config.apiKey, config.apiSecret)
  const rooms = new Map<string, Room>()

  /** Rooms made by a join go away with their last participant; rooms made through the control API stay. */
  const getRoom = (name: string, create: 'join' | 'control'): Room => {
    let room = rooms.get(name)
    if (!room) {
      const keep = create === 'control'
      room = new Room(name, (r) => {
        if (keep || rooms.get(r.name) !== r) return
        rooms.delete(r.name)
        r.close(DisconnectReason.ROOM_CLOSED)
      })
      rooms.set(name, room)
    }
    return room
  }

  /** Checks a join before the socket opens; the same answer goes to the client's validation request. */
  const admit = async (url: URL): Promise<JoinGrant> => {
    const grant = await grants.verify(url.searchParams.get('access_token'))
    if (!rooms.has(grant.room) && !config.autoCreate) throw new Refusal(404, 'requested room does not exist')
    return grant
  }

  const refusedLine = (e: Refusal, url: URL, grant?: JoinGrant) =>
    `refused join${grant ? ` of ${grant.identity} to ${grant.room}` : ''} (${url.pathname}): ${e.message}`

  const server = http.createServer((req, res) => {
    void handleHttp(req, res).catch((e) => {
      res.writeHead(500, { 'content-type': 'text/plain' })
      res.end(String((e as Error).message))
    })
  })

  const send = (res: http.ServerResponse, status: number, body: unknown) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body)
    res.writeHead(status, {
      'content-type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
      // The validation request comes from the page's own origin.
      'access-control-allow-origin': '*',
    })
    res.end(text)
  }

  async function handleHttp(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const path = url.pathname.replace(/\/+$/, '') || '/'
    if (path === '/' && req.method === 'GET') return send(res, 200, 'OK')
    if (path === '/rtc/validate' || path === '/rtc/v1/validate') {
      try {
        await admit(url)
      } catch (e) {
        if (e instanceof Refusal) return send(res, e.status, e.message)
        throw e
      }
      // The single-connection signalling is not served; the client then falls back to /rtc.
      if (path === '/rtc/v1/validate') return send(res, 404, 'not found')
      return send(res, 200, 'success')
    }
    if (path.startsWith('/__control/')) return control(req, res, path.slice('/__control'.length), url)
    send(res, 404, 'not found')
  }

  const readJson = async (req: http.IncomingMessage): Promise<Record<string, unknown>> => {
    const chunks: Buffer[] = []
    for await (const c of req) chunks.push(c as Buffer)
    if (chunks.length === 0) return {}
    try {
      const v = JSON.parse(Buffer.concat(chunks).toString('utf8'))
      return v && typeof v === 'object' ? (v as Record<string, unknown>) : {}
    } catch {
      return {}
    }
  }

  const roomJson = (room: Room) => ({
    name: room.name,
    sid: room.sid,
    participants: [...room.participants.values()].map((p) => ({
      identity: p.identity,
      sid: p.sid,
      name: p.grant.name,
      state: ['joining', 'joined', 'active', 'disconnected'][p.state] ?? 'unknown',
      connected: p.ws !== null,
      publisherConnection: p.publisher.connectionState,
      subscriberConnection: p.subscriber?.connectionState ?? null,
      permission: {
        canPublish: p.grant.permission.canPublish,
        canSubscribe: p.grant.permission.canSubscribe,
        canPublishSources: p.grant.permission.canPublishSources.map((s) => TrackSource[s]?.toLowerCase()),
      },
      tracks: [...p.publications.values()].map((t) => ({
        sid: t.info.sid,
        kind: t.info.type === TrackType.AUDIO ? 'audio' : 'video',
        source: TrackSource[t.info.source]?.toLowerCase(),
        name: t.info.name,
        muted: t.info.muted,
        mimeType: t.info.mimeType,
        receiving: t.forwarder !== null,
        layer: t.forwarder?.currentLayer ?? null,
        forwardedPackets: t.forwarder?.packets ?? 0,
        subscribers: t.forwarder?.sinks.size ?? 0,
      })),
      subscribed: p.subscribedTracks(),
    })),
  })

  async function control(req: http.IncomingMessage, res: http.ServerResponse, path: string, url: URL): Promise<void> {
    const parts = path.split('/').filter(Boolean).map(decodeURIComponent)
    if (parts[0] !== 'rooms') return send(res, 404, { error: 'not found' })
    if (parts.length === 1) {
      if (req.method === 'GET') return send(res, 200, { rooms: [...rooms.values()].map(roomJson) })
      if (req.method === 'POST') {
        const body = await readJson(req)
        const name = typeof body.name === 'string' ? body.name : ''
        if (!name) return send(res, 400, { error: 'name is required' })
        return send(res, 200, roomJson(getRoom(name, 'control')))
      }
    }
    const room = parts[1] !== undefined ? rooms.get(parts[1]) : undefined
    if (!room) return send(res, 404, { error: 'no such room' })
    if (parts.length === 2) {
      if (req.method === 'GET') return send(res, 200, roomJson(room))
      if (req.method === 'DELETE') {
        rooms.delete(room.name)
        room.close(DisconnectReason.ROOM_DELETED)
        log(`room deleted: ${room.name}`)
        return send(res, 200, { ok: true })
      }
    }
    if (parts.length === 5 && parts[2] === 'participants' && parts[4] === 'drop' && req.method === 'POST') {
      const ok = drop(room.name, parts[3] ?? '', url.searchParams.get('signal_only') === '1')
      return send(res, ok ? 200 : 404, ok ? { ok: true } : { error: 'no such participant' })
    }
    send(res, 404, { error: 'not found' })
  }

  const drop = (roomName: string, identity: string, signalOnly = false): boolean => {
    const p = rooms.get(roomName)?.participants.get(identity)
    if (!p) return false
    log(`dropped: ${identity} in ${roomName}${signalOnly ? ' (signalling only)' : ''}`)
    if (signalOnly) p.ws?.terminate()
    else p.drop()
    return true
  }

  // ---- signalling ----

  const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 })

  const refuseUpgrade = (socket: Duplex, status: number, message: string) => {
    socket.write(
      `HTTP/1.1 ${status} ${HTTP_TEXT[status] ?? 'Error'}\r\ncontent-type: text/plain\r\ncontent-length: ${Buffer.byteLength(message)}\r\nconnection: close\r\n\r\n${message}`,
    )
    socket.destroy()
  }

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const path = url.pathname.replace(/\/+$/, '')
    if (path !== '/rtc') return refuseUpgrade(socket, 404, 'not found')
    admit(url).then(
      (grant) => wss.handleUpgrade(req, socket, head, (ws) => onSocket(ws, url, grant)),
      (e) => {
        if (e instanceof Refusal) {
          log(refusedLine(e, url))
          return refuseUpgrade(socket, e.status, e.message)
        }
        refuseUpgrade(socket, 404, 'not found')
      },
    )
  })

  const serverInfo = () =>
    new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: SERVER_PROTOCOL })

  function onSocket(ws: WebSocket, url: URL, grant: JoinGrant): void {
    const room = getRoom(grant.room, 'join')
    const resumeSid = url.searchParams.get('sid')
    const resuming = url.searchParams.get('reconnect') === '1'
    let p: Participant
    const existing = room.participants.get(grant.identity)
    if (resuming) {
      if (!existing || existing.sid !== resumeSid || existing.closed) {
        // Nothing to resume: the client starts over with a fresh join.
        const leave = new LeaveRequest({
          canReconnect: true,
          reason: DisconnectReason.STATE_MISMATCH,
          action: LeaveRequest_Action.RECONNECT,
        })
        ws.send(new SignalResponse({ message: { case: 'leave', value: leave } }).toBinary())
        ws.close(1000, 'nothing to resume')
        log(`resume refused: ${grant.identity} in ${grant.room} is no longer there`)
        return
      }
      p = existing
      if (p.departureTimer) clearTimeout(p.departureTimer)
      p.departureTimer = null
      p.ws = ws
      p.send({ case: 'reconnect', value: new ReconnectResponse({ serverInfo: serverInfo(), iceServers: [] }) })
      log(`resumed: ${grant.identity} in ${grant.room}`)
    } else {
      if (existing) {
        // The same identity joining again replaces the older session.
        existing.leave(DisconnectReason.DUPLICATE_IDENTITY, true)
      }
      p = new Participant(room, grant, log)
      p.ws = ws
      room.add(p)
      p.send({
        case: 'join',
        value: new JoinResponse({
          room: room.info(),
          participant: p.info(),
          otherParticipants: room.others(p).map((o) => o.info()),
          serverVersion: SERVER_VERSION,
          serverInfo: serverInfo(),
          subscriberPrimary: false,
          pingInterval: PING_INTERVAL_S,
          pingTimeout: PING_TIMEOUT_S,
          clientConfiguration: new ClientConfiguration({}),
          iceServers: [],
        }),
      })
      log(`joined: ${grant.identity} to ${grant.room} (${room.participants.size} in the room)`)
      room.joined(p)
    }

    const session = p
    ws.on('message', (data, isBinary) => {
      if (session.ws !== ws) return
      let req: SignalRequest
      try {
        req = isBinary
          ? SignalRequest.fromBinary(new Uint8Array(data as Buffer))
          : SignalRequest.fromJsonString(String(data), { ignoreUnknownFields: true })
      } catch {
        log(`unreadable signal message from ${session.identity}`)
        return
      }
      handleSignal(session, req).catch((e) => log(`signal ${req.message.case} from ${session.identity} failed: ${(e as Error).message}`))
    })
    ws.on('close', () => {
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

  async function handleSignal(p: Participant, req: SignalRequest): Promise<void> {
    const m = req.message
    switch (m.case) {
      case 'offer':
        return p.publisherOffer(m.value)
      case 'answer':
        return p.subscriberAnswer(m.value)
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
      case 'subscription':
        for (const sid of m.value.trackSids) {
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
      default:
        // Track settings, layer and quality hints, metadata and the rest: every layer is forwarded as is.
        return
    }
  }

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(config.port, '127.0.0.1', () => resolve())
  })
  const port = (server.address() as AddressInfo).port

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    rooms,
    drop,
    async close() {
      for (const room of rooms.values()) room.close(DisconnectReason.SERVER_SHUTDOWN)
      rooms.clear()
      for (const c of wss.clients) c.terminate()
      wss.close()
      await new Promise<void>((resolve) => server.close(() => resolve()))
      server.closeAllConnections()
    },
  }
}

