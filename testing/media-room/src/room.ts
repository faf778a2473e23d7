import { randomBytes } from 'node:crypto'
import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantUpdate,
  Room as RoomInfo,
  SessionDescription,
  SimulcastCodecInfo,
  SignalResponse,
  SignalTarget,
  SpeakerInfo,
  SpeakersChanged,
  TrackInfo,
  TrackPublishedResponse,
  TrackSource,
  TrackType,
  TrackUnpublishedResponse,
  TrickleRequest,
} from '@livekit/protocol'
import { MediaStreamTrack, RTCRtpCodecParameters, type RTCPeerConnection, type RTCRtpTransceiver } from 'werift'
import { Forwarder } from './forwarder.ts'
import { mayPublish, type JoinGrant } from './grants.ts'
import { announceBandwidth, closePeer, createPeer, gathered, outgoingSdp } from './peer.ts'
import { mediaSections, type MediaSection } from './sdp.ts'

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
export function newId(prefix: string): string {
  const bytes = randomBytes(12)
  let s = prefix
  for (const b of bytes) s += ALPHABET[b % ALPHABET.length]
  return s
}

export type Log = (line: string) => void

/** A track a participant publishes. Media arrives once the publisher connection carries it. */
const sameCodec = (mime: string, codec: string | undefined) =>
  !!codec && mime.toLowerCase().endsWith(`/${codec.toLowerCase()}`)
/** H.264 in packetization mode 1: what every browser decodes. Other codecs have no such parameter. */
const isPreferredProfile = (params: string | undefined) =>
  !params || !/packetization-mode/.test(params) || /packetization-mode=1/.test(params)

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

/** A publication of another participant carried on this participant's subscriber connection. */
interface Subscription {
  publication: Publication
  sink: MediaStreamTrack
  transceiver: RTCRtpTransceiver
}

export class Participant {
  readonly sid = newId('PA_')
  readonly joinedAt = Date.now()
  state = ParticipantInfo_State.JOINING
  version = 1
  ws: { send(data: Uint8Array): void; close(code?: number, reason?: string): void; terminate(): void } | null = null
  readonly publisher: RTCPeerConnection
  subscriber: RTCPeerConnection | null = null
  readonly publications = new Map<string, Publication>()
  private readonly pendingByCid = new Map<string, Publication>()
  private readonly subscriptions = new Map<string, Subscription>()
  private readonly freeTransceivers: { transceiver: RTCRtpTransceiver; kind: string; mime: string }[] = []
  private publisherSections: MediaSection[] = []
  private negotiating = false
  private negotiateAgain = false
  private offerId = 0
  /** Set while the signalling connection is gone and the participant may still resume. */
  departureTimer: NodeJS.Timeout | null = null
  closed = false
  private readonly bandwidthTimer: NodeJS.Timeout
  /** Stream ids seen per publisher section, for the bandwidth announcement. */
  private readonly ssrcsByTransceiver = new Map<RTCRtpTransceiver, Set<number>>()
  private readonly attachedTracks = new WeakSet<MediaStreamTrack>()

  constructor(
    readonly room: Room,
    readonly grant: JoinGrant,
    private readonly log: Log,
  ) {
    this.publisher = createPeer()
    this.publisher.ontrack = (ev) => this.onPublisherTrack(ev.track, ev.transceiver)
    this.bandwidthTimer = setInterval(() => this.announce(), 500)
    this.bandwidthTimer.unref()
    this.publisher.connectionStateChange.subscribe((s) => {
      if (s === 'connected' && this.state !== ParticipantInfo_State.ACTIVE) {
        this.state = ParticipantInfo_State.ACTIVE
        this.changed()
      }
    })
  }

  get identity(): string {
    return this.grant.identity
  }

  info(): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.grant.name,
      metadata: this.grant.metadata,
      state: this.state,
      tracks: [...this.publications.values()].filter((p) => p.forwarder !== null).map((p) => p.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      permission: this.grant.permission,
      isPublisher: this.publications.size > 0,
    })
  }

  send(message: SignalResponse['message']): void {
    if (!this.ws || this.closed) return
    try {
      this.ws.send(new SignalResponse({ message }).toBinary())
    } catch {
      // A socket that is going away; its close handler does the rest.
    }
  }

  /** Something others see of this participant changed. */
  changed(): void {
    this.version++
    this.room.broadcastUpdate(this)
  }

  // ---- publishing ----

  addTrack(req: AddTrackRequest): void {
    const source = req.source
    if (!mayPublish(this.grant.permission, source)) {
      this.log(
        `refused track: ${this.identity} in ${this.room.name} may not publish ${TrackSource[source] ?? source}`,
      )
      return
    }
    if (this.pendingByCid.has(req.cid) || [...this.publications.values()].some((p) => p.cid === req.cid)) {
      this.log(`refused track: ${this.identity} in ${this.room.name} published ${req.cid} twice`)
      return
    }
    const codec = req.simulcastCodecs[0]?.codec
    const info = new TrackInfo({
      sid: newId('TR_'),
      type: req.type,
      name: req.name,
      muted: req.muted,
      width: req.width,
      height: req.height,
      simulcast: req.layers.length > 1,
      disableDtx: req.disableDtx,
      source,
      layers: req.layers,
      stereo: req.stereo,
      disableRed: req.disableRed,
      stream: req.stream,
      mimeType: codec ? `${req.type === TrackType.AUDIO ? 'audio' : 'video'}/${codec}` : '',
      audioFeatures: req.audioFeatures,
    })
    const pub = new Publication(this, req.cid, info)
    pub.wantedCodec = codec
    if (codec && req.type === TrackType.VIDEO) {
      info.codecs = [new SimulcastCodecInfo({ mimeType: `video/${codec}`, cid: req.cid, layers: req.layers })]
    }
    this.pendingByCid.set(req.cid, pub)
    this.publications.set(info.sid, pub)
    this.send({ case: 'trackPublished', value: new TrackPublishedResponse({ cid: req.cid, track: info }) })
  }

  async publisherOffer(sd: SessionDescription): Promise<void> {
    const sections = mediaSections(sd.sdp)
    this.publisherSections = sections
    for (const s of sections) {
      if (s.trackId) {
        const pub = this.pendingByCid.get(s.trackId)
        if (pub) pub.mid = s.mid
      }
    }
    await this.publisher.setRemoteDescription({ type: 'offer', sdp: sd.sdp })
    this.pickPublisherCodecs()
    await this.publisher.setLocalDescription(await this.publisher.createAnswer())
    await gathered(this.publisher)
    const answer = this.publisher.localDescription
    if (!answer) return
    this.send({ case: 'answer', value: new SessionDescription({ type: 'answer', sdp: outgoingSdp(answer.sdp), id: sd.id }) })
    // A section that stopped sending is a track the client unpublished.
    for (const pub of [...this.publications.values()]) {
      if (!pub.mid || !pub.attached) continue
      const s = sections.find((x) => x.mid === pub.mid)
      if (!s || s.stopped || s.direction === 'recvonly' || s.direction === 'inactive') this.unpublish(pub)
    }
  }

  /**
   * The answer carries one codec per video section: the one the client asked for in its track
   * request when the offer has it (the answerer's choice is what the browser sends).
   */
  private pickPublisherCodecs(): void {
    for (const t of this.publisher.getTransceivers()) {
      if (t.kind !== 'video' || !t.mid) continue
      const pub = [...this.publications.values()].find((p) => p.mid === t.mid)
      const wanted = pub?.wantedCodec
      const offered = t.codecs.filter((c) => !/rtx|red|ulpfec/i.test(c.mimeType))
      const pick =
        offered.find((c) => sameCodec(c.mimeType, wanted) && isPreferredProfile(c.parameters)) ??
        offered.find((c) => sameCodec(c.mimeType, wanted)) ??
        offered.find((c) => isPreferredProfile(c.parameters)) ??
        offered[0]
      if (pick) t.codecs = [pick]
    }
  }

  private onPublisherTrack(track: MediaStreamTrack, transceiver: RTCRtpTransceiver): void {
    const mid = transceiver.mid
    const section = this.publisherSections.find((s) => s.mid === mid)
    let pub = section?.trackId ? this.pendingByCid.get(section.trackId) : undefined
    if (!pub) {
      // A further simulcast layer of a publication already carried on this section, or the same
      // track announced again by a later negotiation: never a waiting publication of another
      // section, which would then lose its own media.
      const carried = [...this.publications.values()].find((p) => p.mid === mid && p.attached)
      if (carried) {
        this.attachLayer(carried, track, transceiver)
        return
      }
      // A client that names its track differently: the oldest waiting publication of that kind.
      pub = [...this.pendingByCid.values()].find((p) => p.kind === track.kind && (p.mid === null || p.mid === mid))
    }
    if (!pub) return
    pub.mid = mid
    pub.attached = true
    this.pendingByCid.delete(pub.cid)
    // A simulcast section has one track per layer; the connection announces only the first.
    const layers = transceiver.receiver.tracks.length > 0 ? transceiver.receiver.tracks : [track]
    for (const t of layers) this.attachLayer(pub, t, transceiver)
  }

  /** The publication goes out once its first packet shows which codec the browser really sends. */
  private mediaArrived(pub: Publication, payloadType: number, transceiver: RTCRtpTransceiver): void {
    const codec = transceiver.codecs.find((c) => c.payloadType === payloadType) ?? transceiver.codecs[0]
    const mimeType = codec?.mimeType ?? (pub.kind === 'audio' ? 'audio/opus' : 'video/VP8')
    pub.info.mimeType = mimeType.toLowerCase()
    pub.info.mid = transceiver.mid ?? ''
    pub.forwarder = new Forwarder(pub.kind, mimeType, (ssrc) => {
      transceiver.receiver.sendRtcpPLI(ssrc).catch(() => {})
    })
    this.log(
      `published: ${this.identity} in ${this.room.name} ${TrackSource[pub.info.source]} ${pub.info.sid} (${pub.info.mimeType})`,
    )
    this.changed()
    this.room.trackReady(pub)
  }

  private announce(): void {
    for (const [t, ssrcs] of this.ssrcsByTransceiver) announceBandwidth(t, [...ssrcs])
  }

  private attachLayer(pub: Publication, track: MediaStreamTrack, transceiver: RTCRtpTransceiver): void {
    if (this.attachedTracks.has(track)) return
    this.attachedTracks.add(track)
    const rid = track.rid ?? ''
    let ssrcs = this.ssrcsByTransceiver.get(transceiver)
    if (!ssrcs && pub.kind === 'video') {
      ssrcs = new Set()
      this.ssrcsByTransceiver.set(transceiver, ssrcs)
    }
    const audioLevelUri = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level'
    track.onReceiveRtp.subscribe((rtp, ext) => {
      if (!this.publications.has(pub.info.sid) || this.closed) return
      if (!pub.forwarder) this.mediaArrived(pub, rtp.header.payloadType, transceiver)
      if (ssrcs && !ssrcs.has(rtp.header.ssrc)) {
        ssrcs.add(rtp.header.ssrc)
        announceBandwidth(transceiver, [...ssrcs])
      }
      if (pub.kind === 'audio' && ext) {
        const lvl = (ext as Record<string, { level: number } | undefined>)[audioLevelUri]
        if (lvl && typeof lvl.level === 'number') {
          // -dBov 0 … 127; a running peak that the speaker tick reads and decays.
          const v = Math.max(0, 1 - lvl.level / 127)
          pub.level = Math.max(pub.level, v)
          pub.levelAt = Date.now()
        }
      }
      pub.forwarder!.onPacket(rid, rtp)
    })
  }

  setMuted(trackSid: string, muted: boolean): void {
    const pub = this.publications.get(trackSid)
    if (!pub || pub.info.muted === muted) return
    pub.info.muted = muted
    if (muted) pub.level = 0
    this.log(`${muted ? 'muted' : 'unmuted'}: ${this.identity} in ${this.room.name} ${trackSid}`)
    this.changed()
  }

  unpublish(pub: Publication): void {
    if (!this.publications.delete(pub.info.sid)) return
    this.pendingByCid.delete(pub.cid)
    this.room.trackGone(pub)
    this.send({ case: 'trackUnpublished', value: new TrackUnpublishedResponse({ trackSid: pub.info.sid }) })
    this.log(`unpublished: ${this.identity} in ${this.room.name} ${pub.info.sid}`)
    this.changed()
  }

  // ---- subscribing ----

  subscribe(pub: Publication): void {
    if (this.closed || !this.grant.permission.canSubscribe || !pub.forwarder) return
    if (this.subscriptions.has(pub.info.sid)) return
    const pc = this.ensureSubscriber()
    const sink = new MediaStreamTrack({ kind: pub.kind })
    const mime = pub.forwarder.mimeType.toLowerCase()
    // A section left by an earlier track is used again: a stopped section would take the shared
    // transport down with it when it happens to be the first one.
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
        if (p.type === 206) this.subscriptionOn(transceiver)?.publication.forwarder?.keyframeWanted()
      })
    }
    // The client reads the publisher and the track from the stream id "participant|track".
    ;(transceiver.sender as { trackId: string }).trackId = pub.info.sid
    transceiver.sender.streamId = `${pub.owner.sid}|${pub.info.sid}`
    pub.forwarder.sinks.add(sink)
    this.subscriptions.set(pub.info.sid, { publication: pub, sink, transceiver })
    this.negotiate()
    setTimeout(() => pub.forwarder?.keyframeWanted(), 300)
  }

  private subscriptionOn(t: RTCRtpTransceiver): Subscription | undefined {
    for (const s of this.subscriptions.values()) if (s.transceiver === t) return s
    return undefined
  }

  unsubscribe(trackSid: string): void {
    const sub = this.subscriptions.get(trackSid)
    if (!sub) return
    this.subscriptions.delete(trackSid)
    sub.publication.forwarder?.sinks.delete(sub.sink)
    if (!this.subscriber || this.closed) return
    sub.transceiver.setDirection('inactive')
    void sub.transceiver.sender.replaceTrack(null).catch(() => {})
    this.freeTransceivers.push({
      transceiver: sub.transceiver,
      kind: sub.publication.kind,
      mime: sub.publication.forwarder?.mimeType.toLowerCase() ?? '',
    })
    this.negotiate()
  }

  subscribedTracks(): string[] {
    return [...this.subscriptions.keys()]
  }

  private ensureSubscriber(): RTCPeerConnection {
    if (this.subscriber) return this.subscriber
    const pc = createPeer()
    this.subscriber = pc
    return pc
  }

  /** Offers the subscriber connection's current tracks; one offer at a time, a change meanwhile offers again. */
  negotiate(): void {
    if (this.negotiating) {
      this.negotiateAgain = true
      return
    }
    const pc = this.subscriber
    if (!pc || this.closed || !this.ws) return
    this.negotiating = true
    this.negotiateAgain = false
    void (async () => {
      try {
        await pc.setLocalDescription(await pc.createOffer())
        await gathered(pc)
        const offer = pc.localDescription
        if (!offer || this.closed) return
        this.send({ case: 'offer', value: new SessionDescription({ type: 'offer', sdp: outgoingSdp(offer.sdp), id: ++this.offerId }) })
      } catch (e) {
        this.negotiating = false
        this.log(`subscriber offer failed for ${this.identity}: ${(e as Error).message}`)
      }
    })()
  }

  async subscriberAnswer(sd: SessionDescription): Promise<void> {
    const pc = this.subscriber
    if (!pc) return
    try {
      await pc.setRemoteDescription({ type: 'answer', sdp: sd.sdp })
    } finally {
      this.negotiating = false
    }
    if (this.negotiateAgain) this.negotiate()
  }

  async trickle(t: TrickleRequest): Promise<void> {
    const pc = t.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher
    if (!pc || !t.candidateInit) return
    const init = JSON.parse(t.candidateInit) as { candidate?: string; sdpMid?: string; sdpMLineIndex?: number }
    if (!init.candidate) return
    await pc.addIceCandidate(init as never)
  }

  // ---- leaving ----

  leave(reason: DisconnectReason, tell: boolean): void {
    if (this.closed) return
    if (tell) {
      this.send({
        case: 'leave',
        value: new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }),
      })
    }
    this.closed = true
    clearInterval(this.bandwidthTimer)
    if (this.departureTimer) clearTimeout(this.departureTimer)
    this.departureTimer = null
    for (const sid of [...this.subscriptions.keys()]) this.unsubscribe(sid)
    for (const pub of [...this.publications.values()]) {
      this.publications.delete(pub.info.sid)
      this.room.trackGone(pub)
    }
    this.state = ParticipantInfo_State.DISCONNECTED
    this.version++
    this.room.remove(this)
    void closePeer(this.publisher)
    if (this.subscriber) void closePeer(this.subscriber)
    try {
      this.ws?.close(1000, 'leave')
    } catch {
      // Already closed.
    }
    this.ws = null
  }

  /** The participant's connections are cut without a word, as a network failure would. */
  drop(): void {
    const ws = this.ws
    this.ws = null
    ws?.terminate()
    this.leave(DisconnectReason.SIGNAL_CLOSE, false)
  }
}

export class Room {
  readonly sid = newId('RM_')
  readonly createdAt = Date.now()
  readonly participants = new Map<string, Participant>()
  private speakers = new Map<string, number>()
  private speakersSentAt = 0
  private readonly speakerTimer: NodeJS.Timeout

  constructor(
    readonly name: string,
    private readonly onEmpty: (room: Room) => void,
  ) {
    this.speakerTimer = setInterval(() => this.speakerTick(), 300)
    this.speakerTimer.unref()
  }

  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      creationTime: BigInt(Math.floor(this.createdAt / 1000)),
      numParticipants: this.participants.size,
      emptyTimeout: 300,
    })
  }

  others(p: Participant): Participant[] {
    return [...this.participants.values()].filter((x) => x !== p)
  }

  add(p: Participant): void {
    this.participants.set(p.identity, p)
  }

  /** Everyone already joined sees the newcomer; the newcomer subscribes to what is published. */
  joined(p: Participant): void {
    this.broadcastUpdate(p)
    for (const other of this.others(p)) {
      for (const pub of other.publications.values()) if (pub.forwarder) p.subscribe(pub)
    }
  }

  remove(p: Participant): void {
    if (this.participants.get(p.identity) !== p) return
    this.participants.delete(p.identity)
    this.speakers.delete(p.sid)
    this.broadcastUpdate(p)
    // Checked a moment later: a session replaced by the same identity leaves the room empty only briefly.
    queueMicrotask(() => {
      if (this.participants.size === 0) this.onEmpty(this)
    })
  }

  broadcastUpdate(p: Participant): void {
    const update = new ParticipantUpdate({ participants: [p.info()] })
    for (const other of this.others(p)) other.send({ case: 'update', value: update })
  }

  trackReady(pub: Publication): void {
    for (const other of this.others(pub.owner)) other.subscribe(pub)
  }

  trackGone(pub: Publication): void {
    for (const other of this.others(pub.owner)) other.unsubscribe(pub.info.sid)
  }

  close(reason: DisconnectReason): void {
    clearInterval(this.speakerTimer)
    for (const p of [...this.participants.values()]) p.leave(reason, true)
  }

  /** The loudest unmuted microphones, sent when the list or a level changes noticeably. */
  private speakerTick(): void {
    const now = Date.now()
    const next = new Map<string, number>()
    for (const p of this.participants.values()) {
      let level = 0
      for (const pub of p.publications.values()) {
        if (pub.kind !== 'audio' || pub.info.muted || now - pub.levelAt > 600) continue
        level = Math.max(level, pub.level)
        pub.level *= 0.5
      }
      if (level > 0.5) next.set(p.sid, Math.round(level * 100) / 100)
    }
    // Sent when someone starts or stops speaking, and for level changes at most once a second.
    const setChanged = next.size !== this.speakers.size || [...next.keys()].some((sid) => !this.speakers.has(sid))
    const levelsChanged = [...next].some(([sid, level]) => Math.abs((this.speakers.get(sid) ?? 0) - level) > 0.2)
    if (!setChanged && !(levelsChanged && now - this.speakersSentAt >= 1000)) return
    const changed: SpeakerInfo[] = [...next].map(([sid, level]) => new SpeakerInfo({ sid, level, active: true }))
    for (const sid of this.speakers.keys()) {
      if (!next.has(sid)) changed.push(new SpeakerInfo({ sid, level: 0, active: false }))
    }
    this.speakers = next
    this.speakersSentAt = now
    const msg = new SpeakersChanged({ speakers: changed })
    for (const p of this.participants.values()) p.send({ case: 'speakersChanged', value: msg })
  }
}
