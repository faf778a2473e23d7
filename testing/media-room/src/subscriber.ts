import { SessionDescription, SignalTarget, TrickleRequest, type SignalResponse, type UpdateTrackSettings } from '@livekit/protocol'
import { MediaStreamTrack, RTCRtpCodecParameters, type RTCPeerConnection, type RTCRtpTransceiver } from 'werift'
import { DEFAULT_SETTINGS, settingsOf, sinkSettings, type TrackSettings } from './layers.ts'
import { closePeer, createPeer, outgoingSdp } from './peer.ts'
import type { Publication } from './publication.ts'
import { CandidateTrickle } from './trickle.ts'

/** What the subscriber side needs of its participant. */
export interface SubscriberHost {
  readonly identity: string
  readonly canSubscribe: boolean
  /** Left the room: nothing more is set up. */
  readonly closed: boolean
  /** The signalling connection is there to carry an offer. */
  readonly connected: boolean
  send(message: SignalResponse['message']): void
  log(line: string): void
}

/** A publication of another participant carried on the subscriber connection. */
interface Subscription {
  publication: Publication
  sink: MediaStreamTrack
  transceiver: RTCRtpTransceiver
  settings: TrackSettings
}

/**
 * A participant's receiving side: the subscriber connection, which the server offers, with one
 * section per track received, and what the client asked of each track (paused, which layer).
 */
export class Subscriber {
  pc: RTCPeerConnection | null = null
  private trickle: CandidateTrickle | null = null
  private readonly subscriptions = new Map<string, Subscription>()
  private readonly freeTransceivers: { transceiver: RTCRtpTransceiver; kind: string; mime: string }[] = []
  private negotiating = false
  private negotiateAgain = false
  private offerId = 0

  constructor(private readonly host: SubscriberHost) {}

  subscribe(pub: Publication): void {
    if (this.host.closed || !this.host.canSubscribe || !pub.forwarder) return
    if (this.subscriptions.has(pub.info.sid)) return
    const pc = this.ensurePeer()
    const sink = new MediaStreamTrack({ kind: pub.kind })
    const mime = pub.forwarder.mimeType.toLowerCase()
    // A section left by an earlier track of the same kind and codec is used again: a stopped
    // section would take the shared transport down with it when it happens to be the first one.
    const free = this.freeTransceivers.findIndex((f) => f.kind === pub.kind && f.mime === mime)
    let transceiver: RTCRtpTransceiver
    if (free >= 0) {
      transceiver = this.freeTransceivers.splice(free, 1)[0]!.transceiver
      transceiver.setDirection('sendonly')
      void transceiver.sender.replaceTrack(sink).catch(() => {})
    } else {
      transceiver = pc.addTransceiver(sink, { direction: 'sendonly' })
      const codec = pc.getConfiguration().codecs[pub.kind]?.find((c) => c.mimeType.toLowerCase() === mime)
      if (codec) transceiver.codecs = [new RTCRtpCodecParameters({ ...codec })]
      transceiver.sender.onRtcp.subscribe((p) => {
        // Picture loss or a full intra request from the receiver.
        if (p.type !== 206) return
        const s = this.subscriptionOn(transceiver)
        s?.publication.forwarder?.keyframeWanted(s.sink)
      })
    }
    // The client reads the publisher and the track from the stream id "participant|track".
    ;(transceiver.sender as { trackId: string }).trackId = pub.info.sid
    transceiver.sender.streamId = `${pub.owner.sid}|${pub.info.sid}`
    const settings = DEFAULT_SETTINGS
    pub.forwarder.addSink(sink, sinkSettings(pub.info, settings))
    this.subscriptions.set(pub.info.sid, { publication: pub, sink, transceiver, settings })
    pub.subscribersChanged()
    this.negotiate()
    setTimeout(() => pub.forwarder?.keyframeWanted(sink), 300)
  }

  unsubscribe(trackSid: string): void {
    const sub = this.subscriptions.get(trackSid)
    if (!sub) return
    this.subscriptions.delete(trackSid)
    sub.publication.forwarder?.removeSink(sub.sink)
    sub.publication.subscribersChanged()
    if (!this.pc || this.host.closed) return
    sub.transceiver.setDirection('inactive')
    void sub.transceiver.sender.replaceTrack(null).catch(() => {})
    this.freeTransceivers.push({
      transceiver: sub.transceiver,
      kind: sub.publication.kind,
      mime: sub.publication.forwarder?.mimeType.toLowerCase() ?? '',
    })
    this.negotiate()
  }

  /** The client's wishes for tracks it receives: paused, or the size or quality it shows them at. */
  updateSettings(u: UpdateTrackSettings): void {
    for (const sid of u.trackSids) {
      const sub = this.subscriptions.get(sid)
      if (!sub) continue
      sub.settings = settingsOf(u)
      sub.publication.forwarder?.setSink(sub.sink, sinkSettings(sub.publication.info, sub.settings))
      sub.publication.subscribersChanged()
    }
  }

  subscribedTracks(): string[] {
    return [...this.subscriptions.keys()]
  }

  /** What goes out of each subscribed track, for the control API. */
  describe(): { trackSid: string; paused: boolean; layer: string | null }[] {
    return [...this.subscriptions.values()].map((s) => ({
      trackSid: s.publication.info.sid,
      paused: sinkSettings(s.publication.info, s.settings).paused,
      layer: s.publication.forwarder?.layerOf(s.sink) ?? null,
    }))
  }

  private subscriptionOn(t: RTCRtpTransceiver): Subscription | undefined {
    for (const s of this.subscriptions.values()) if (s.transceiver === t) return s
    return undefined
  }

  private ensurePeer(): RTCPeerConnection {
    if (this.pc) return this.pc
    const pc = createPeer()
    this.pc = pc
    this.trickle = new CandidateTrickle(pc, (candidateInit) =>
      this.host.send({ case: 'trickle', value: new TrickleRequest({ candidateInit, target: SignalTarget.SUBSCRIBER }) }),
    )
    return pc
  }

  /**
   * The subscriber connection as the primary one: it comes up at once, with the data channels the
   * client expects of the server, before anything is published.
   */
  openFirst(): void {
    const pc = this.ensurePeer()
    pc.createDataChannel('_reliable', { ordered: true })
    pc.createDataChannel('_lossy', { ordered: false, maxRetransmits: 0 })
    this.negotiate()
  }

  /** Offers the connection's current tracks; one offer at a time, a change meanwhile offers again. */
  negotiate(): void {
    if (this.negotiating) {
      this.negotiateAgain = true
      return
    }
    const pc = this.pc
    const trickle = this.trickle
    if (!pc || !trickle || this.host.closed || !this.host.connected) return
    this.negotiating = true
    this.negotiateAgain = false
    void (async () => {
      trickle.hold()
      try {
        await pc.setLocalDescription(await pc.createOffer())
        const offer = pc.localDescription
        if (!offer || this.host.closed) return
        this.host.send({ case: 'offer', value: new SessionDescription({ type: 'offer', sdp: outgoingSdp(offer.sdp), id: ++this.offerId }) })
      } catch (e) {
        this.negotiating = false
        this.host.log(`subscriber offer failed for ${this.host.identity}: ${(e as Error).message}`)
      } finally {
        trickle.release()
      }
    })()
  }

  async answer(sd: SessionDescription): Promise<void> {
    const pc = this.pc
    if (!pc) return
    try {
      await pc.setRemoteDescription({ type: 'answer', sdp: sd.sdp })
    } finally {
      this.negotiating = false
    }
    if (this.negotiateAgain) this.negotiate()
  }

  /** Everything received stops; the connection closes. */
  close(): void {
    for (const sid of [...this.subscriptions.keys()]) this.unsubscribe(sid)
    if (this.pc) void closePeer(this.pc)
  }
}
