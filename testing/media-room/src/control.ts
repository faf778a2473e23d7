import type http from 'node:http'
import { DisconnectReason, TrackSource, TrackType } from '@livekit/protocol'
import { FaultError, type Faults } from './faults.ts'
import type { Log } from './participant.ts'
import type { Room } from './room.ts'

/** What the control API works on. */
export interface ControlTarget {
  log: Log
  rooms: Map<string, Room>
  /** Makes a room that stays when empty, or gives the one there is. */
  keepRoom(name: string): Room
  drop(room: string, identity: string, signalOnly: boolean): boolean
  faults(): Faults
  setFaults(patch: unknown): Faults
  clearFaults(): Faults
}

export function send(res: http.ServerResponse, status: number, body: unknown): void {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  res.writeHead(status, {
    'content-type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
    // The validation request comes from the page's own origin.
    'access-control-allow-origin': '*',
  })
  res.end(text)
}

class BadJson extends Error {}

/** The request's JSON body; an empty body is an empty object. */
async function readJson(req: http.IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = []
  for await (const c of req) chunks.push(c as Buffer)
  if (chunks.length === 0) return {}
  try {
    return JSON.parse(Buffer.concat(chunks).toString('utf8'))
  } catch {
    throw new BadJson('the body is not JSON')
  }
}

const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {})

export function roomJson(room: Room) {
  return {
    name: room.name,
    sid: room.sid,
    participants: [...room.participants.values()].map((p) => ({
      identity: p.identity,
      sid: p.sid,
      name: p.grant.name,
      state: ['joining', 'joined', 'active', 'disconnected'][p.state] ?? 'unknown',
      connected: p.ws !== null,
      publisherConnection: p.publisher.connectionState,
      subscriberConnection: p.subscriber.pc?.connectionState ?? null,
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
        subscribers: t.forwarder?.sinkCount ?? 0,
      })),
      subscribed: p.subscribedTracks(),
      subscriptions: p.subscriber.describe(),
    })),
  }
}

/** Answers one request under /__control (`path` is the rest of it). */
export async function control(target: ControlTarget, req: http.IncomingMessage, res: http.ServerResponse, path: string, url: URL): Promise<void> {
  try {
    await route(target, req, res, path, url)
  } catch (e) {
    if (e instanceof BadJson || e instanceof FaultError) return send(res, 400, { error: e.message })
    throw e
  }
}

async function route(target: ControlTarget, req: http.IncomingMessage, res: http.ServerResponse, path: string, url: URL): Promise<void> {
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent)
  if (parts[0] === 'faults' && parts.length === 1) {
    if (req.method === 'GET') return send(res, 200, target.faults())
    if (req.method === 'POST') return send(res, 200, target.setFaults(await readJson(req)))
    if (req.method === 'DELETE') return send(res, 200, target.clearFaults())
  }
  if (parts[0] !== 'rooms') return send(res, 404, { error: 'not found' })
  if (parts.length === 1) {
    if (req.method === 'GET') return send(res, 200, { rooms: [...target.rooms.values()].map(roomJson) })
    if (req.method === 'POST') {
      const body = record(await readJson(req))
      const name = typeof body.name === 'string' ? body.name : ''
      if (!name) return send(res, 400, { error: 'name is required' })
      return send(res, 200, roomJson(target.keepRoom(name)))
    }
  }
  const room = parts[1] !== undefined ? target.rooms.get(parts[1]) : undefined
  if (!room) return send(res, 404, { error: 'no such room' })
  if (parts.length === 2) {
    if (req.method === 'GET') return send(res, 200, roomJson(room))
    if (req.method === 'DELETE') {
      target.rooms.delete(room.name)
      room.close(DisconnectReason.ROOM_DELETED)
      target.log(`room deleted: ${room.name}`)
      return send(res, 200, { ok: true })
    }
  }
  if (parts.length === 5 && parts[2] === 'participants' && parts[4] === 'drop' && req.method === 'POST') {
    const ok = target.drop(room.name, parts[3] ?? '', url.searchParams.get('signal_only') === '1')
    return send(res, ok ? 200 : 404, ok ? { ok: true } : { error: 'no such participant' })
  }
  send(res, 404, { error: 'not found' })
}
