import { SubscribedCodec, SubscribedQuality, SubscribedQualityUpdate, VideoQuality } from '@livekit/protocol'
import { QUALITY_OF } from './layers.ts'

/** What the announcer reads of the video track it speaks for: its id and its forwarder's wishes. */
export interface AnnouncedTrack {
  readonly info: { readonly sid: string }
  readonly forwarder: { readonly mimeType: string; wantedLayers(): ReadonlySet<string> } | null
}

/** Changes of the subscribers' wishes within this time go out as one update. */
const SETTLE_MS = 100
const QUALITIES = [VideoQuality.LOW, VideoQuality.MEDIUM, VideoQuality.HIGH]

/**
 * Tells a video publisher which of its layers the subscribers need (dynacast), whenever that
 * changes: the publisher's client then sends only those, and nothing at all while nobody watches.
 * A track without simulcast has one layer, needed as soon as anyone watches.
 */
export class QualityAnnouncer {
  private last = ''
  private timer: NodeJS.Timeout | null = null
  private stopped = false

  constructor(
    private readonly pub: AnnouncedTrack,
    private readonly send: (update: SubscribedQualityUpdate) => void,
  ) {}

  changed(): void {
    if (this.timer || this.stopped) return
    this.timer = setTimeout(() => {
      this.timer = null
      this.announce()
    }, SETTLE_MS)
  }

  /** The track is gone: its publisher hears nothing more of it. */
  stop(): void {
    this.stopped = true
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }

  private announce(): void {
    const forwarder = this.pub.forwarder
    if (!forwarder) return
    const wanted = forwarder.wantedLayers()
    const enabled = (q: VideoQuality) =>
      wanted.has('') ? true : [...wanted].some((rid) => QUALITY_OF[rid] === q)
    const qualities = QUALITIES.map((quality) => new SubscribedQuality({ quality, enabled: wanted.size > 0 && enabled(quality) }))
    const key = qualities.map((q) => (q.enabled ? 1 : 0)).join('')
    if (key === this.last) return
    this.last = key
    const codec = forwarder.mimeType.split('/')[1]?.toLowerCase() ?? ''
    this.send(
      new SubscribedQualityUpdate({
        trackSid: this.pub.info.sid,
        subscribedQualities: qualities,
        subscribedCodecs: [new SubscribedCodec({ codec, qualities })],
      }),
    )
  }
}
