import type { MediaStreamTrack, RtpPacket } from 'werift'

/** Layer names a simulcast publisher sends, best first; '' is a publisher without layers. */
const LAYER_ORDER = ['f', 'h', 'q', '']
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

/**
 * Carries one published track to its subscribers. Of a simulcast publication only one layer goes
 * out, the best one that is being sent; a switch waits for that layer's keyframe and renumbers
 * sequence numbers and timestamps so that receivers see one continuous stream.
 */
export class Forwarder {
  readonly sinks = new Set<MediaStreamTrack>()
  private readonly layers = new Map<string, Layer>()
  private current: string | null = null
  private target: string | null = null
  private seqOffset = 0
  private tsOffset = 0
  private lastSeq = 0
  private lastTs = 0
  /** Packets and bytes sent on, for the control API and the benchmark. */
  packets = 0
  bytes = 0

  constructor(
    readonly kind: 'audio' | 'video',
    readonly mimeType: string,
    private readonly requestKeyframe: (ssrc: number) => void,
    private readonly now: () => number = Date.now,
  ) {}

  get currentLayer(): string | null {
    return this.current
  }

  /** Asks the publisher for a keyframe of the layer that goes out (a new receiver or a receiver's loss). */
  keyframeWanted(): void {
    const layer = this.layers.get(this.target ?? this.current ?? '')
    if (layer) this.askKeyframe(layer)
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
    this.chooseTarget(t)
    if (rid === this.target && rid !== this.current) {
      if (!startsKeyframe(this.mimeType, rtp.payload)) {
        this.askKeyframe(layer)
        return
      }
      this.switchTo(rid, rtp)
    }
    if (rid !== this.current) return
    const h = rtp.header
    h.sequenceNumber = (h.sequenceNumber + this.seqOffset) & 0xffff
    h.timestamp = (h.timestamp + this.tsOffset) >>> 0
    this.lastSeq = h.sequenceNumber
    this.lastTs = h.timestamp
    if (this.sinks.size === 0) return
    // Extension ids are the publisher connection's; each subscriber connection numbers its own.
    h.extensions = []
    h.extension = false
    // Each sender rewrites the header for its own connection, so each gets its own copy.
    const buf = rtp.serialize()
    this.packets++
    this.bytes += buf.length
    for (const sink of this.sinks) sink.writeRtp(buf)
  }

  private chooseTarget(t: number): void {
    let best: string | null = null
    for (const rid of LAYER_ORDER) {
      const l = this.layers.get(rid)
      if (l && t - l.lastAt <= LAYER_IDLE_MS) {
        best = rid
        break
      }
    }
    if (best === null) {
      // Unknown layer names: take any that is alive.
      for (const l of this.layers.values()) if (t - l.lastAt <= LAYER_IDLE_MS) best = l.rid
    }
    if (best !== null && best !== this.target) {
      this.target = best
      if (best !== this.current) {
        const l = this.layers.get(best)
        if (l) this.askKeyframe(l)
      }
    }
  }

  private switchTo(rid: string, rtp: RtpPacket): void {
    const h = rtp.header
    if (this.current === null && this.packets === 0 && this.lastSeq === 0) {
      this.seqOffset = 0
      this.tsOffset = 0
    } else {
      // Continue right after the last packet sent, one frame later.
      const step = this.kind === 'video' ? 3000 : 960
      this.seqOffset = (this.lastSeq + 1 - h.sequenceNumber) & 0xffff
      this.tsOffset = (this.lastTs + step - h.timestamp) >>> 0
    }
    this.current = rid
  }

  private askKeyframe(layer: Layer): void {
    if (this.kind !== 'video') return
    const t = this.now()
    if (t - layer.lastKeyframeRequest < KEYFRAME_REQUEST_GAP_MS) return
    layer.lastKeyframeRequest = t
    this.requestKeyframe(layer.ssrc)
  }
}
