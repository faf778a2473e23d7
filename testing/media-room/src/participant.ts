import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  RequestResponse,
  RequestResponse_Reason,
  SessionDescription,
  SignalResponse,
  SignalTarget,
  SimulcastCodecInfo,
  TrackInfo,
  TrackPublishedResponse,
  TrackSource,
  TrackType,
  TrackUnpublishedResponse,
  TrickleRequest,
} from '@livekit/protocol'
import type { MediaStreamTrack, RTCPeerConnection, RTCRtpTransceiver } from 'werift'
import { refusesSource, type Faults } from './faults.ts'
import { Forwarder } from './forwarder.ts'
import { mayPublish, type JoinGrant } from './grants.ts'
import { newId } from './ids.ts'
import { QualityAnnouncer } from './dynacast.ts'
import { announceBandwidth, closePeer, createPeer, outgoingSdp } from './peer.ts'
import { Publication } from './publication.ts'
import { mediaSections, type MediaSection } from './sdp.ts'
import { Subscriber, type SubscriberHost } from './subscriber.ts'
import { CandidateTrickle } from './trickle.ts'

export type Log = (line: string) => void

/** What a participant needs of the server it belongs to. */
export interface ParticipantEnv {
  log: Log
  /** The fault settings in force now (they may change between two requests). */
  faults(): Faults
  /** How long a participant whose connection failed may take to come back before it is removed. */
  departureTimeoutMs: number
}

/**
 * What a participant needs of the room it is in: its name for the log, the others, and that they
 * are told of what the participant does (its changes, its tracks, its departure).
 */
export interface ParticipantRoom {
  readonly name: string
  others(p: Participant): Participant[]
  broadcastUpdate(p: Participant): void
  trackReady(pub: Publication): void
  trackGone(pub: Publication): void
  remove(p: Participant): void
}

/**
 * Publications announced but not yet carried by the publisher connection, at most: a client
 * that keeps asking without ever sending media is refused beyond this.
 */
export const MAX_PENDING_TRACKS = 32

/** The signalling socket of a participant, as far as the participant uses it. */
export interface SignalSocket {
  send(data: Uint8Array): void
  close(code?: number, reason?: string): void
  terminate(): void
}

const sameCodec = (mime: string, codec: string | undefined) =>
  !!codec && mime.toLowerCase().endsWith(`/${codec.toLowerCase()}`)
/** H.264 in packetization mode 1: what every browser decodes. Other codecs have no such parameter. */
const isPreferredProfile = (params: string | undefined) =>
  !params || !/packetization-mode/.test(params) || /packetization-mode=1/.test(params)

export class Participant implements SubscriberHost {
  readonly sid = newId('PA_')
  readonly joinedAt = Date.now()
  state = ParticipantInfo_State.JOINING
  version = 1
  ws: SignalSocket | null = null
  readonly publisher: RTCPeerConnection
  readonly subscriber: Subscriber
  /** Tracks of others come without asking (the client's autoSubscribe). */
  autoSubscribe = true
  readonly publications = new Map<string, Publication>()
  private readonly pendingByCid = new Map<string, Publication>()
  /** Add-track requests that the faults refuse once the client's next offer is in. */
  private refuseAfterOffer: AddTrackRequest[] = []
  private publisherSections: MediaSection[] = []
  private readonly publisherTrickle: CandidateTrickle
  /** Set while the signalling connection is gone and the participant may still resume. */
  departureTimer: NodeJS.Timeout | null = null
  /** Set while the publisher connection has failed and the client may still restore it. */
  private mediaFailedTimer: NodeJS.Timeout | null = null
  closed = false
  private readonly bandwidthTimer: NodeJS.Timeout
  /** Stream ids seen per publisher section, for the bandwidth announcement. */
  private readonly ssrcsByTransceiver = new Map<RTCRtpTransceiver, Set<number>>()
  private readonly attachedTracks = new WeakSet<MediaStreamTrack>()

  constructor(
    readonly room: ParticipantRoom,
    readonly grant: JoinGrant,
    private readonly env: ParticipantEnv,
  ) {
    this.publisher = createPeer()
    this.publisher.ontrack = (ev) => this.onPublisherTrack(ev.track, ev.transceiver)
    this.publisherTrickle = new CandidateTrickle(this.publisher, (candidateInit) =>
      this.send({ case: 'trickle', value: new TrickleRequest({ candidateInit, target: SignalTarget.PUBLISHER }) }),
    )
    this.subscriber = new Subscriber(this)
    this.bandwidthTimer = setInterval(() => this.announce(), 500)
    this.bandwidthTimer.unref()
    this.publisher.connectionStateChange.subscribe((s) => {
      if (s === 'connected') {
        this.cancelMediaFailed()
        if (this.state !== ParticipantInfo_State.ACTIVE) {
          this.state = ParticipantInfo_State.ACTIVE
          this.changed()
        }
      } else if (s === 'failed') {
        this.mediaFailed()
      }
    })
  }

  get identity(): string {
    return this.grant.identity
  }

  /**
   * The publisher connection failed (the client stopped answering its checks): the client gets
   * the departure timeout to restore it (a resume with an ICE restart), else it is removed.
   */
  private mediaFailed(): void {
    if (this.closed || this.mediaFailedTimer) return
    this.log(`connection failed: ${this.identity} in ${this.room.name}`)
    this.mediaFailedTimer = setTimeout(() => {
      this.mediaFailedTimer = null
      this.log(`left: ${this.identity} from ${this.room.name} (connection failed)`)
      this.leave(DisconnectReason.MEDIA_FAILURE, true)
    }, this.env.departureTimeoutMs)
  }

  private cancelMediaFailed(): void {
    if (this.mediaFailedTimer) clearTimeout(this.mediaFailedTimer)
    this.mediaFailedTimer = null
  }

  log(line: string): void {
    this.env.log(line)
  }

  get canSubscribe(): boolean {
    return this.grant.permission.canSubscribe
  }

  /** The signalling connection is there (not dropped and waiting for a resume). */
  get connected(): boolean {
    return this.ws !== null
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
    if (this.pendingByCid.size + this.refuseAfterOffer.length >= MAX_PENDING_TRACKS) {
      this.log(`refused track: ${this.identity} in ${this.room.name} has ${MAX_PENDING_TRACKS} tracks waiting for media`)
      this.refuse(req, RequestResponse_Reason.LIMIT_EXCEEDED, `at most ${MAX_PENDING_TRACKS} tracks may wait for media`)
      return
    }
    const faults = this.env.faults()
    if (refusesSource(faults, source)) {
      this.refuseAfterOffer.push(req)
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
    const published = () => {
      if (this.publications.get(info.sid) !== pub) return
      this.send({ case: 'trackPublished', value: new TrackPublishedResponse({ cid: req.cid, track: info }) })
    }
    if (faults.trackPublishedDelayMs > 0) setTimeout(published, faults.trackPublishedDelayMs)
    else published()
  }

  /** The refusal a real server gives a track it will not take: a response to the request, naming why. */
  private refuse(req: AddTrackRequest, reason: RequestResponse_Reason, message: string): void {
    this.send({ case: 'requestResponse', value: new RequestResponse({ reason, message, request: { case: 'addTrack', value: req } }) })
  }

  private refuseTracks(): void {
    for (const req of this.refuseAfterOffer.splice(0)) {
      const source = TrackSource[req.source] ?? String(req.source)
      this.log(`refused track: ${this.identity} in ${this.room.name} ${source} (fault)`)
      this.refuse(req, RequestResponse_Reason.NOT_ALLOWED, `publishing ${source} is not allowed`)
    }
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
    this.publisherTrickle.hold()
    try {
      await this.publisher.setRemoteDescription({ type: 'offer', sdp: sd.sdp })
      this.pickPublisherCodecs()
      await this.publisher.setLocalDescription(await this.publisher.createAnswer())
      const answer = this.publisher.localDescription
      if (!answer) return
      this.send({ case: 'answer', value: new SessionDescription({ type: 'answer', sdp: outgoingSdp(answer.sdp), id: sd.id }) })
    } finally {
      this.publisherTrickle.release()
    }
    this.refuseTracks()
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
    if (pub.kind === 'video') pub.announcer = new QualityAnnouncer(pub, (update) => this.send({ case: 'subscribedQualityUpdate', value: update }))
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
    pub.announcer?.stop()
    this.room.trackGone(pub)
    this.send({ case: 'trackUnpublished', value: new TrackUnpublishedResponse({ trackSid: pub.info.sid }) })
    this.log(`unpublished: ${this.identity} in ${this.room.name} ${pub.info.sid}`)
    this.changed()
  }

  // ---- subscribing ----

  subscribe(pub: Publication): void {
    this.subscriber.subscribe(pub)
  }

  unsubscribe(trackSid: string): void {
    this.subscriber.unsubscribe(trackSid)
  }

  subscribedTracks(): string[] {
    return this.subscriber.subscribedTracks()
  }

  /** The subscriber connection as the primary one, offered right after the join. */
  openSubscriberFirst(): void {
    this.subscriber.openFirst()
  }

  async trickle(t: TrickleRequest): Promise<void> {
    const pc = t.target === SignalTarget.SUBSCRIBER ? this.subscriber.pc : this.publisher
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
    this.cancelMediaFailed()
    if (this.departureTimer) clearTimeout(this.departureTimer)
    this.departureTimer = null
    this.subscriber.close()
    for (const pub of [...this.publications.values()]) {
      this.publications.delete(pub.info.sid)
      pub.announcer?.stop()
      this.room.trackGone(pub)
    }
    this.refuseAfterOffer = []
    this.state = ParticipantInfo_State.DISCONNECTED
    this.version++
    this.room.remove(this)
    void closePeer(this.publisher)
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
