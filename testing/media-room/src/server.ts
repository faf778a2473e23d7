import http from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Duplex } from 'node:stream'
import { DisconnectReason } from '@livekit/protocol'
import { WebSocketServer } from 'ws'
import { DEFAULT_CONFIG, type MediaRoomConfig } from './config.ts'
import { control, send } from './control.ts'
import { mergeFaults, NO_FAULTS, type Faults } from './faults.ts'
import { Grants, Refusal, type JoinGrant } from './grants.ts'
import { Room } from './room.ts'
import { acceptSignal, iceServerList, type SignalContext } from './signal.ts'
import { startStunServer, type StunServer } from './stun.ts'

export interface MediaRoom {
  url: string
  port: number
  rooms: Map<string, Room>
  /** The ICE server URLs the join answer hands out. */
  iceServers: string[]
  /** The server's own STUN server; null when ICE servers were given. */
  stun: StunServer | null
  /** Drops one participant's connections as a network failure would; false when there is no such participant. */
  drop(room: string, identity: string, signalOnly?: boolean): boolean
  /** The fault settings in force. */
  readonly faults: Faults
  /** Puts the given fault fields over the current ones (see Faults); throws FaultError on a bad one. */
  setFaults(patch: Partial<Faults>): Faults
  /** No faults any more. */
  clearFaults(): Faults
  close(): Promise<void>
}

const HTTP_TEXT: Record<number, string> = { 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 503: 'Service Unavailable' }

export async function startMediaRoom(partial: Partial<MediaRoomConfig> = {}): Promise<MediaRoom> {
  const config: MediaRoomConfig = { ...DEFAULT_CONFIG, ...partial }
  const log = (line: string) => {
    if (config.log) console.log(`media-room: ${line}`)
  }
  const grants = new Grants(config.apiKey, config.apiSecret)
  const rooms = new Map<string, Room>()
  let faults: Faults = NO_FAULTS
  const stun = config.iceServers.length > 0 ? null : await startStunServer()
  const iceServers = stun ? [stun.url] : [...config.iceServers]

  // A departure reaches the application service once; a service that is down misses it, as it
  // would miss a media server's webhook.
  const notifyLeft = (roomName: string, identity: string): void => {
    if (!config.webhookUrl) return
    const body = JSON.stringify({ event: 'participant_left', room: { name: roomName }, participant: { identity } })
    fetch(config.webhookUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body }).then(
      (res) => void res.body?.cancel(),
      (e: unknown) => log(`webhook for ${identity} leaving ${roomName} failed: ${String(e)}`),
    )
  }

  /** Rooms made by a join go away with their last participant; rooms made through the control API stay. */
  const getRoom = (name: string, create: 'join' | 'control'): Room => {
    let room = rooms.get(name)
    if (!room) {
      const keep = create === 'control'
      room = new Room(
        name,
        (r) => {
          if (keep || rooms.get(r.name) !== r) return
          rooms.delete(r.name)
          r.close(DisconnectReason.ROOM_CLOSED)
        },
        (r, identity) => notifyLeft(r.name, identity),
      )
      rooms.set(name, room)
    }
    return room
  }

  const drop = (roomName: string, identity: string, signalOnly = false): boolean => {
    const p = rooms.get(roomName)?.participants.get(identity)
    if (!p) return false
    log(`dropped: ${identity} in ${roomName}${signalOnly ? ' (signalling only)' : ''}`)
    if (signalOnly) p.ws?.terminate()
    else p.drop()
    return true
  }

  const setFaults = (patch: unknown): Faults => {
    faults = mergeFaults(faults, patch)
    log(`faults: ${JSON.stringify(faults)}`)
    return faults
  }
  const clearFaults = (): Faults => {
    faults = NO_FAULTS
    log('faults: none')
    return faults
  }

  /** Checks a join before the socket opens; the same answer goes to the client's validation request. */
  const admit = async (url: URL): Promise<JoinGrant> => {
    const grant = await grants.verify(url.searchParams.get('access_token'))
    if (!rooms.has(grant.room) && !config.autoCreate) throw new Refusal(404, 'requested room does not exist')
    return grant
  }

  const refusedLine = (e: Refusal, url: URL) => `refused join (${url.pathname}): ${e.message}`

  const server = http.createServer((req, res) => {
    void handleHttp(req, res).catch((e) => {
      res.writeHead(500, { 'content-type': 'text/plain' })
      res.end(String((e as Error).message))
    })
  })

  const controlTarget = { log, rooms, keepRoom: (name: string) => getRoom(name, 'control'), drop, faults: () => faults, setFaults, clearFaults }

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
    if (path.startsWith('/__control/')) return control(controlTarget, req, res, path.slice('/__control'.length), url)
    send(res, 404, 'not found')
  }

  // ---- signalling ----

  const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 })
  const signal: SignalContext = {
    config,
    log,
    env: { log, faults: () => faults, departureTimeoutMs: config.departureTimeoutMs },
    faults: () => faults,
    room: (name) => getRoom(name, 'join'),
    iceServers: iceServerList(iceServers),
    refreshToken: (grant, ttlS) => grants.refreshed(grant, ttlS),
  }

  const refuseUpgrade = (socket: Duplex, status: number, message: string) => {
    socket.write(
      `HTTP/1.1 ${status} ${HTTP_TEXT[status] ?? 'Error'}\r\ncontent-type: text/plain\r\ncontent-length: ${Buffer.byteLength(message)}\r\nconnection: close\r\n\r\n${message}`,
    )
    socket.destroy()
  }

  server.on('upgrade', (req, socket, head) => {
    // A client gone while its token is checked must not end the server.
    socket.on('error', () => socket.destroy())
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const path = url.pathname.replace(/\/+$/, '')
    if (path !== '/rtc') return refuseUpgrade(socket, 404, 'not found')
    if (faults.refuseHandshakes > 0) {
      // As a server that is restarting (or a proxy in front of one) answers; one fewer each time.
      faults = { ...faults, refuseHandshakes: faults.refuseHandshakes - 1 }
      log(`refused handshake (${url.searchParams.get('reconnect') === '1' ? 'resume' : 'join'}): fault, ${faults.refuseHandshakes} more`)
      return refuseUpgrade(socket, 503, 'service unavailable')
    }
    admit(url).then(
      (grant) => wss.handleUpgrade(req, socket, head, (ws) => acceptSignal(signal, ws, url, grant)),
      (e) => {
        if (e instanceof Refusal) {
          log(refusedLine(e, url))
          return refuseUpgrade(socket, e.status, e.message)
        }
        refuseUpgrade(socket, 404, 'not found')
      },
    )
  })

  try {
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(config.port, '127.0.0.1', () => resolve())
    })
  } catch (e) {
    await stun?.close()
    throw e
  }
  const port = (server.address() as AddressInfo).port

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    rooms,
    iceServers,
    stun,
    drop,
    get faults() {
      return faults
    },
    setFaults,
    clearFaults,
    async close() {
      for (const room of rooms.values()) room.close(DisconnectReason.SERVER_SHUTDOWN)
      rooms.clear()
      for (const c of wss.clients) c.terminate()
      wss.close()
      await new Promise<void>((resolve) => server.close(() => resolve()))
      server.closeAllConnections()
      await stun?.close()
    },
  }
}
