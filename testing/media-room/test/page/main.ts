// A bare page around the room client: the tests drive it through `window.probe`.
import { ConnectionErrorReason, Room, RoomEvent, Track, VideoPresets, type RemoteTrack } from 'livekit-client'

interface JoinOptions {
  audio?: boolean
  video?: boolean
  singlePeerConnection?: boolean
}

const events: string[] = []
/** Milliseconds from the start of the last join to each event. */
const timeline: [string, number][] = []
let joinStarted = 0
let room: Room | null = null

function note(e: string) {
  events.push(e)
  timeline.push([e, performance.now() - joinStarted])
}

function remoteTrack(identity: string, kind: 'audio' | 'video'): RemoteTrack | null {
  const p = room?.remoteParticipants.get(identity)
  if (!p) return null
  for (const pub of p.trackPublications.values()) {
    if (pub.kind === kind && pub.track && pub.isSubscribed) return pub.track as RemoteTrack
  }
  return null
}

const probe = {
  events,
  timeline,
  async join(url: string, token: string, opts: JoinOptions = {}) {
    room = new Room({
      adaptiveStream: true,
      dynacast: true,
      videoCaptureDefaults: { resolution: VideoPresets.h720.resolution },
      publishDefaults: {
        simulcast: true,
        videoCodec: 'h264',
        videoEncoding: { maxBitrate: 4_000_000, maxFramerate: 30 },
      },
      ...(opts.singlePeerConnection === undefined ? {} : { singlePeerConnection: opts.singlePeerConnection }),
    })
    const r = room
    r.on(RoomEvent.Connected, () => note('connected'))
      .on(RoomEvent.Disconnected, (reason) => note(`disconnected:${reason ?? ''}`))
      .on(RoomEvent.Reconnecting, () => note('reconnecting'))
      .on(RoomEvent.Reconnected, () => note('reconnected'))
      .on(RoomEvent.SignalReconnecting, () => note('signalReconnecting'))
      .on(RoomEvent.ParticipantConnected, (p) => note(`participantConnected:${p.identity}`))
      .on(RoomEvent.ParticipantDisconnected, (p) => note(`participantDisconnected:${p.identity}`))
      .on(RoomEvent.TrackSubscribed, (t, _pub, p) => note(`trackSubscribed:${p.identity}:${t.kind}:${t.source}`))
      .on(RoomEvent.TrackUnsubscribed, (t, _pub, p) => note(`trackUnsubscribed:${p.identity}:${t.kind}`))
      .on(RoomEvent.TrackMuted, (pub, p) => note(`trackMuted:${p.identity}:${pub.kind}`))
      .on(RoomEvent.TrackUnmuted, (pub, p) => note(`trackUnmuted:${p.identity}:${pub.kind}`))
      .on(RoomEvent.ActiveSpeakersChanged, (s) => note(`speakers:${s.map((x) => x.identity).join(',')}`))
    const started = performance.now()
    joinStarted = started
    try {
      await r.connect(url, token)
    } catch (e) {
      const err = e as Error & { reason?: number; status?: number }
      const reason = typeof err.reason === 'number' ? ConnectionErrorReason[err.reason] : null
      return { ok: false, name: err.name, message: err.message, status: err.status ?? null, reason }
    }
    const connectedMs = performance.now() - started
    if (opts.audio) await r.localParticipant.setMicrophoneEnabled(true)
    if (opts.video) await r.localParticipant.setCameraEnabled(true)
    return {
      ok: true,
      connectedMs,
      identity: r.localParticipant.identity,
      sid: r.localParticipant.sid,
      others: [...r.remoteParticipants.keys()],
    }
  },
  remote() {
    if (!room) return []
    return [...room.remoteParticipants.values()].map((p) => ({
      identity: p.identity,
      tracks: [...p.trackPublications.values()].map((t) => ({
        kind: t.kind,
        source: t.source,
        subscribed: t.isSubscribed,
        muted: t.isMuted,
      })),
    }))
  },
  state() {
    return room?.state ?? 'none'
  },
  /** The ICE servers the client's connections were set up with (the join answer's). */
  iceServers() {
    const engine = (room as unknown as { engine?: { pcManager?: { publisher: { pc: RTCPeerConnection } } } })?.engine
    return engine?.pcManager?.publisher.pc.getConfiguration().iceServers ?? []
  },
  /** Root mean square of the remote microphone over half a second (0 … 1). */
  async audioEnergy(identity: string) {
    const t = remoteTrack(identity, 'audio')
    if (!t) return -1
    const el = document.createElement('audio')
    el.muted = true
    t.attach(el)
    const ctx = new AudioContext()
    await ctx.resume()
    const src = ctx.createMediaStreamSource(new MediaStream([t.mediaStreamTrack]))
    const an = ctx.createAnalyser()
    an.fftSize = 2048
    src.connect(an)
    const buf = new Float32Array(an.fftSize)
    let peak = 0
    for (let i = 0; i < 30; i++) {
      await new Promise((r) => setTimeout(r, 50))
      an.getFloatTimeDomainData(buf)
      let e = 0
      for (const x of buf) e += x * x
      peak = Math.max(peak, Math.sqrt(e / buf.length))
    }
    await ctx.close()
    t.detach(el)
    return peak
  },
  /** Frames the remote camera shows within about two seconds. */
  async videoFrames(identity: string) {
    const t = remoteTrack(identity, 'video')
    if (!t) return { frames: -1, width: 0, height: 0 }
    const el = document.createElement('video')
    el.muted = true
    el.autoplay = true
    el.width = 1280
    el.height = 720
    document.body.appendChild(el)
    t.attach(el)
    const frames = await new Promise<number>((resolve) => {
      let n = 0
      const step = () => {
        n++
        el.requestVideoFrameCallback(step)
      }
      el.requestVideoFrameCallback(step)
      setTimeout(() => resolve(n), 2000)
    })
    return { frames, width: el.videoWidth, height: el.videoHeight }
  },
  /** The camera sender's layers as the browser reports them. */
  async cameraStats() {
    const pub = room?.localParticipant.getTrackPublication(Track.Source.Camera)
    const t = pub?.videoTrack as { getSenderStats?: () => Promise<unknown[]> } | undefined
    return (await t?.getSenderStats?.()) ?? []
  },
  /** The receiver's own count of what arrived for a remote track. */
  async inbound(identity: string, kind: 'audio' | 'video') {
    const t = remoteTrack(identity, kind)
    const report = await t?.getRTCStatsReport()
    const out: Record<string, unknown>[] = []
    report?.forEach((v: Record<string, unknown>) => {
      if (v.type === 'inbound-rtp') out.push({ packetsReceived: v.packetsReceived, bytesReceived: v.bytesReceived, audioLevel: v.audioLevel, framesDecoded: v.framesDecoded, codecId: v.codecId })
    })
    return out
  },
  async subscriberStats() {
    const pcm = (room as unknown as { engine: { pcManager: { subscriber?: { getStats(): Promise<RTCStatsReport> } } } }).engine.pcManager
    const rep = await pcm.subscriber?.getStats()
    const out: unknown[] = []
    rep?.forEach((v: Record<string, unknown>) => {
      if (['transport', 'inbound-rtp', 'candidate-pair'].includes(v.type as string)) out.push({ type: v.type, state: v.state ?? v.dtlsState, packetsReceived: v.packetsReceived, bytesReceived: v.bytesReceived, ssrc: v.ssrc, kind: v.kind, nominated: v.nominated })
    })
    return out
  },
  async setMic(enabled: boolean) {
    await room?.localParticipant.setMicrophoneEnabled(enabled)
  },
  async shareScreen() {
    try {
      await room?.localParticipant.setScreenShareEnabled(true)
      return { ok: true }
    } catch (e) {
      const err = e as Error & { status?: number }
      return { ok: false, name: err.name, message: err.message, status: err.status ?? null }
    }
  },
  async leave() {
    await room?.disconnect()
  },
}

;(window as unknown as { probe: typeof probe }).probe = probe
;(window as unknown as { Track: typeof Track }).Track = Track
