import type { MediaStreamTrack, RtpPacket } from 'werift'

/** Layer names a simulcast publisher sends, best first; '' is a publisher without layers. */
export const LAYER_ORDER = ['f', 'h', 'q']
/** A layer that sent nothing for this long is taken as paused by its sender. */
const LAYER_IDLE_MS = 1000
const KEYFRAME_REQUEST_GAP_MS = 300

/** Whether an RTP payload starts a frame that decodes on its own. */
export function startsKeyframe(mimeType: string, payload: Buffer): boolean {
  const mime = mimeType.toLowerCase()
  if (mime === 'video/vp8') {
    if (payload.length < 1) return false
    const b0 = payload[0]!
    const start = (b0 & 0x10) !== 0 && (b0 & 0x07) === 0
    if (!start) return false
    let i = 1
    if (b0 & 0x80) {
      const b1 = payload[i++]
      if (b1 === undefined) return false
      if (b1 & 0x80) i += (payload[i]! & 0x80) !== 0 ? 2 : 1
      if (b1 & 0x40) i++
      if (b1 & 0x30) i++
    }
    return i < payload.length && (payload[i]! & 0x01) === 0
  }
  if (mime === 'video/h264') {
    if (payload.length < 2) return false
    const type = payload[0]! & 0x1f
    if (type === 5 || type === 7) return true
    if (type === 24) {
      for (let i = 1; i + 2 < payload.length; ) {
        const size = payload.readUInt16BE(i)
        const nal = payload[i + 2]! & 0x1f
        if (nal === 5 || nal === 7) return true
        i += 2 + size
      }
      return false
    }
    if (type === 28) return (payload[1]! & 0x80) !== 0 && ((payload[1]! & 0x1f) === 5 || (payload[1]! & 0x1f) === 7)
    return false
  }
  // Audio and codecs we do not look into: every packet is a fine place to start.
  return true
}

interface Layer {
  rid: string
  ssrc: number
  lastAt: number
  lastKeyframeRequest: number
}

/** What one subscriber gets of a publication. */
export interface SinkSettings {
  /** Nothing goes out to it (the subscriber disabled the track). */
  paused: boolean
  /** The layer it wants ('f', 'h', 'q'); a layer without a name (no simulcast) stands for all. */
  layer: string
}

/** One subscriber's stream: its own layer and numbering, continuous across switches and pauses. */
interface Sink {
  track: MediaStreamTrack
  settings: SinkSettings
  current: string | null
  target: string | null
  /** Something went out already, so a switch continues the numbering rather than starting it. */
  started: boolean
  seqOffset: number
  tsOffset: number
  lastSeq: number
  lastTs: number
}

/**
 * Carries one published track to its subscribers. Each subscriber gets one layer of a simulcast
 * publication: the one it wants when that is being sent, else the best one below it, else the
 * smallest above. A switch (and a resume after a pause) waits for that layer's keyframe and
 * renumbers sequence numbers and timestamps so that the receiver sees one continuous stream.
 */
export class Forwarder {
  private readonly sinks = new Map<MediaStreamTrack, Sink>()
  private readonly layers = new Map<string, Layer>()
  /** Packets and bytes sent on (each packet once, whatever the number of subscribers), for the control API and the benchmark. */
  packets = 0
  bytes = 0

  constructor(
    readonly kind: 'audio' | 'video',
    readonly mimeType: string,
    private readonly requestKeyframe: (ssrc: number) => void,
    private readonly now: () => number = Date.now,
  ) {}

  addSink(track: MediaStreamTrack, settings: SinkSettings = { paused: false, layer: 'f' }): void {
    this.sinks.set(track, {
      track,
      settings,
      current: null,
      target: null,
      started: false,
      seqOffset: 0,
      tsOffset: 0,
      lastSeq: 0,
      lastTs: 0,
    })
  }

  removeSink(track: MediaStreamTrack): void {
    this.sinks.delete(track)
  }

  get sinkCount(): number {
    return this.sinks.size
  }

  /** The layers that subscribers not paused want. */
  wantedLayers(): Set<string> {
    const out = new Set<string>()
    for (const s of this.sinks.values()) if (!s.settings.paused) out.add(s.settings.layer)
    return out
  }

  /** Changes what one subscriber gets; a resumed or re-layered stream starts at the next keyframe. */
  setSink(track: MediaStreamTrack, settings: SinkSettings): void {
    const sink = this.sinks.get(track)
    if (!sink) return
    sink.settings = settings
    if (settings.paused) sink.current = null
    sink.target = null
    if (!settings.paused) this.chooseTarget(sink, this.now())
  }

  /** The layer that goes out to this subscriber now (null: nothing yet, or paused). */
  layerOf(track: MediaStreamTrack): string | null {
    return this.sinks.get(track)?.current ?? null
  }

  /** The best layer that goes out to anyone. */
  get currentLayer(): string | null {
    let best: string | null = null
    for (const s of this.sinks.values()) {
      if (s.current !== null && (best === null || rank(s.current) < rank(best))) best = s.current
    }
    return best
  }

  /** Asks the publisher for a keyframe of what one subscriber (or every one) gets: a new receiver, or a receiver's loss. */
  keyframeWanted(track?: MediaStreamTrack): void {
    for (const s of track ? [this.sinks.get(track)] : this.sinks.values()) {
      const layer = s && this.layers.get(s.target ?? s.current ?? '')
      if (layer) this.askKeyframe(layer)
    }
  }

  onPacket(rid: string, rtp: RtpPacket): void {
    const t = this.now()
    let layer = this.layers.get(rid)
    if (!layer) {
      layer = { rid, ssrc: rtp.header.ssrc, lastAt: t, lastKeyframeRequest: -Infinity }
      this.layers.set(rid, layer)
    }
    layer.lastAt = t
    layer.ssrc = rtp.header.ssrc
    const h = rtp.header
    // Extension ids are the publisher connection's; each subscriber connection numbers its own.
    h.extensions = []
    h.extension = false
    const seq = h.sequenceNumber
    const ts = h.timestamp
    let keyframe: boolean | undefined
    // Subscribers numbered alike get the same bytes.
    const serialized = new Map<string, Buffer>()
    let sent = false
    for (const sink of this.sinks.values()) {
      if (sink.settings.paused) continue
      this.chooseTarget(sink, t)
      if (rid === sink.target && rid !== sink.current) {
        keyframe ??= startsKeyframe(this.mimeType, rtp.payload)
        if (!keyframe) {
          this.askKeyframe(layer)
          continue
        }
        this.switchTo(sink, rid, seq, ts)
      }
      if (rid !== sink.current) continue
      const outSeq = (seq + sink.seqOffset) & 0xffff
      const outTs = (ts + sink.tsOffset) >>> 0
      sink.lastSeq = outSeq
      sink.lastTs = outTs
      sink.started = true
      const key = `${outSeq}:${outTs}`
      let buf = serialized.get(key)
      if (!buf) {
        h.sequenceNumber = outSeq
        h.timestamp = outTs
        buf = rtp.serialize()
        serialized.set(key, buf)
      }
      if (!sent) {
        sent = true
        this.packets++
        this.bytes += buf.length
      }
      sink.track.writeRtp(buf)
    }
    h.sequenceNumber = seq
    h.timestamp = ts
  }

  private chooseTarget(sink: Sink, t: number): void {
    const alive = [...this.layers.values()].filter((l) => t - l.lastAt <= LAYER_IDLE_MS).map((l) => l.rid)
    if (alive.length === 0) return
    let best: string
    if (alive.includes('') || alive.some((rid) => rank(rid) === UNKNOWN)) {
      // No simulcast, or layer names we do not know: whichever is alive.
      best = alive.includes('') ? '' : alive[alive.length - 1]!
    } else {
      const wanted = rank(sink.settings.layer)
      const atOrBelow = alive.filter((rid) => rank(rid) >= wanted).sort((a, b) => rank(a) - rank(b))
      const above = alive.filter((rid) => rank(rid) < wanted).sort((a, b) => rank(b) - rank(a))
      best = atOrBelow[0] ?? above[0]!
    }
    if (best === sink.target) return
    sink.target = best
    if (best !== sink.current) {
      const l = this.layers.get(best)
      if (l) this.askKeyframe(l)
    }
  }

  private switchTo(sink: Sink, rid: string, seq: number, ts: number): void {
    if (!sink.started) {
      sink.seqOffset = 0
      sink.tsOffset = 0
    } else {
      // Continue right after the last packet sent, one frame later.
      const step = this.kind === 'video' ? 3000 : 960
      sink.seqOffset = (sink.lastSeq + 1 - seq) & 0xffff
      sink.tsOffset = (sink.lastTs + step - ts) >>> 0
    }
    sink.current = rid
  }

  private askKeyframe(layer: Layer): void {
    if (this.kind !== 'video') return
    const t = this.now()
    if (t - layer.lastKeyframeRequest < KEYFRAME_REQUEST_GAP_MS) return
    layer.lastKeyframeRequest = t
    this.requestKeyframe(layer.ssrc)
  }
}

const UNKNOWN = 99
/** 0 is the best layer ('f'), 2 the smallest ('q'). */
function rank(rid: string): number {
  const i = LAYER_ORDER.indexOf(rid)
  return i < 0 || rid === '' ? UNKNOWN : i
}
