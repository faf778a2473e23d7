import { TrackType, type TrackInfo } from '@livekit/protocol'
import type { Forwarder } from './forwarder.ts'
import type { Participant } from './participant.ts'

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

  constructor(
    readonly owner: Participant,
    readonly cid: string,
    info: TrackInfo,
  ) {
    this.info = info
  }

  get kind(): 'audio' | 'video' {
    return this.info.type === TrackType.AUDIO ? 'audio' : 'video'
  }
}
