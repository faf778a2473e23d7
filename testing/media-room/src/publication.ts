import { TrackSubscribed, TrackType, type SignalResponse, type TrackInfo } from '@livekit/protocol'
import type { QualityAnnouncer } from './dynacast.ts'
import type { Forwarder } from './forwarder.ts'

/**
 * What a publication needs of the participant that publishes it: its session id (the subscribers'
 * stream ids name it) and its signalling, which hears of the track's first subscriber.
 */
export interface TrackOwner {
  readonly sid: string
  send(message: SignalResponse['message']): void
}

/** A track a participant publishes. Media arrives once the publisher connection carries it. */
export class Publication {
  readonly info: TrackInfo
  /** The codec the client asked to publish with ("h264", "vp8" …). */
  wantedCodec: string | undefined
  forwarder: Forwarder | null = null
  mid: string | null = null
  /** The publisher connection carries it (media may not have arrived yet). */
  attached = false
  /** Audio level of the last packets, 0 (silence) … 1, for the speaker list. */
  level = 0
  levelAt = 0
  /** Tells the publisher which layers are wanted (video only). */
  announcer: QualityAnnouncer | null = null
  private subscribed = false

  constructor(
    readonly owner: TrackOwner,
    readonly cid: string,
    info: TrackInfo,
  ) {
    this.info = info
  }

  get kind(): 'audio' | 'video' {
    return this.info.type === TrackType.AUDIO ? 'audio' : 'video'
  }

  /** A subscriber came, went or changed its wishes. The publisher hears of its first subscriber. */
  subscribersChanged(): void {
    this.announcer?.changed()
    const subscribed = (this.forwarder?.sinkCount ?? 0) > 0
    if (subscribed && !this.subscribed) {
      this.owner.send({ case: 'trackSubscribed', value: new TrackSubscribed({ trackSid: this.info.sid }) })
    }
    this.subscribed = subscribed
  }
}
