// A bare page around the room client: the tests drive it through `window.probe`.
import {
  ConnectionErrorReason,
  LocalAudioTrack,
  LocalVideoTrack,
  Room,
  RoomEvent,
  Track,
  VideoPresets,
  VideoQuality,
  type LocalTrackPublication,
  type RemoteTrack,
  type RemoteTrackPublication,
} from 'livekit-client'

interface JoinOptions {
  audio?: boolean
  video?: boolean
  singlePeerConnection?: boolean
  /** Tracks arrive only when asked for (the voice channel's remote shares). */
  autoSubscribe?: boolean
  /** The call options' adaptive stream and dynacast (on unless told). */
  adaptiveStream?: boolean
  dynacast?: boolean
  /** Screen shares are set unsubscribed as soon as they are seen, as the voice channel does. */
  holdShares?: boolean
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

type Source = `${Track.Source}`
const defaultSource = (kind: 'audio' | 'video'): Source => (kind === 'audio' ? 'microphone' : 'camera')

function remotePublication(identity: string, source: Source): RemoteTrackPublication | null {
  const p = room?.remoteParticipants.get(identity)
  if (!p) return null
  for (const pub of p.trackPublications.values()) if (pub.source === source) return pub
  return null
}

function remoteTrack(identity: string, kind: 'audio' | 'video', source = defaultSource(kind)): RemoteTrack | null {
  const pub = remotePublication(identity, source)
  return pub?.kind === kind && pub.track && pub.isSubscribed ? (pub.track as RemoteTrack) : null
}

/** A screen share drawn on a canvas (it changes every frame, so the encoder always has work), with a tone as its sound. */
let share: { video: LocalTrackPublication; audio: LocalTrackPublication | null; stop(): void } | null = null
/** Further clients of the same page, each a participant of its own with a microphone (a crowd is cheap this way). */
const crowd: Room[] = []

const probe = {
  events,
  timeline,
  async join(url: string, token: string, opts: JoinOptions = {}) {
    room = new Room({
      adaptiveStream: opts.adaptiveStream ?? true,
      dynacast: opts.dynacast ?? true,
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
      .on(RoomEvent.TrackPublished, (pub, p) => {
        note(`trackPublished:${p.identity}:${pub.source}`)
        if (opts.holdShares && (pub.source === Track.Source.ScreenShare || pub.source === Track.Source.ScreenShareAudio)) pub.setSubscribed(false)
      })
      .on(RoomEvent.TrackUnpublished, (pub, p) => note(`trackUnpublished:${p.identity}:${pub.source}`))
      .on(RoomEvent.TrackMuted, (pub, p) => note(`trackMuted:${p.identity}:${pub.kind}`))
      .on(RoomEvent.TrackUnmuted, (pub, p) => note(`trackUnmuted:${p.identity}:${pub.kind}`))
      .on(RoomEvent.ActiveSpeakersChanged, (s) => note(`speakers:${s.map((x) => x.identity).join(',')}`))
    const started = performance.now()
    joinStarted = started
    try {
      await r.connect(url, token, opts.autoSubscribe === undefined ? {} : { autoSubscribe: opts.autoSubscribe })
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
        hasTrack: !!t.track,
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
  /** Root mean square of the remote microphone (or another audio source) over half a second (0 … 1). */
  async audioEnergy(identity: string, source?: Source) {
    const t = remoteTrack(identity, 'audio', source)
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
  /** Frames the remote camera (or another video source) shows within about two seconds. */
  async videoFrames(identity: string, source?: Source, size = { width: 1280, height: 720 }) {
    const t = remoteTrack(identity, 'video', source)
    if (!t) return { frames: -1, width: 0, height: 0 }
    const el = document.createElement('video')
    el.muted = true
    el.autoplay = true
    el.width = size.width
    el.height = size.height
    // In view, so that adaptive stream counts it (the size it asks for is the largest element's).
    el.style.cssText = `position:fixed;left:0;top:0;width:${size.width}px;height:${size.height}px`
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
  /** Which layers of the own camera the browser sends now (dynacast switches them on and off). */
  cameraLayers() {
    const pub = room?.localParticipant.getTrackPublication(Track.Source.Camera)
    const sender = (pub?.videoTrack as { sender?: RTCRtpSender } | undefined)?.sender
    return (sender?.getParameters().encodings ?? []).map((e) => ({ rid: e.rid ?? '', active: e.active }))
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
  async setCamera(enabled: boolean) {
    await room?.localParticipant.setCameraEnabled(enabled)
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
  async publishShare(withAudio: boolean) {
    const lp = room?.localParticipant
    if (!lp) return { ok: false, message: 'not joined' }
    const canvas = document.createElement('canvas')
    canvas.width = 640
    canvas.height = 360
    const g = canvas.getContext('2d')!
    let n = 0
    const timer = setInterval(() => {
      g.fillStyle = n++ % 2 ? '#c00' : '#00c'
      g.fillRect(0, 0, canvas.width, canvas.height)
      g.fillStyle = '#fff'
      g.fillRect((n * 7) % canvas.width, 0, 40, canvas.height)
    }, 50)
    const ctx = new AudioContext()
    const tone = ctx.createOscillator()
    const out = ctx.createMediaStreamDestination()
    tone.connect(out)
    tone.start()
    try {
      const videoTrack = new LocalVideoTrack(canvas.captureStream(20).getVideoTracks()[0]!, undefined, true)
      const video = await lp.publishTrack(videoTrack, { source: Track.Source.ScreenShare, name: 'screen', simulcast: false })
      const audio = withAudio
        ? await lp.publishTrack(new LocalAudioTrack(out.stream.getAudioTracks()[0]!, undefined, true), { source: Track.Source.ScreenShareAudio, name: 'screen_audio' })
        : null
      share = {
        video,
        audio,
        stop: () => {
          clearInterval(timer)
          void ctx.close()
        },
      }
      return { ok: true }
    } catch (e) {
      clearInterval(timer)
      void ctx.close()
      const err = e as Error
      return { ok: false, name: err.name, message: err.message }
    }
  },
  async stopShare() {
    const lp = room?.localParticipant
    if (!lp || !share) return
    const s = share
    share = null
    for (const pub of [s.video, s.audio]) if (pub?.track) await lp.unpublishTrack(pub.track)
    s.stop()
  },
  /** Asks for a remote track, or stops receiving it (the voice channel's on-demand shares). */
  setSubscribed(identity: string, source: Source, subscribed: boolean) {
    const pub = remotePublication(identity, source)
    if (!pub) return false
    pub.setSubscribed(subscribed)
    return true
  },
  /** A subscriber's track settings for a remote video track: paused, or the quality it wants. */
  setVideoSettings(identity: string, source: Source, settings: { enabled?: boolean; quality?: 'low' | 'medium' | 'high' }) {
    const pub = remotePublication(identity, source)
    if (!pub) return false
    if (settings.enabled !== undefined) pub.setEnabled(settings.enabled)
    if (settings.quality) pub.setVideoQuality({ low: VideoQuality.LOW, medium: VideoQuality.MEDIUM, high: VideoQuality.HIGH }[settings.quality])
    return true
  },
  /** Joins one more participant per token, each publishing its microphone; answers how many made it. */
  async joinCrowd(url: string, tokens: string[]) {
    const joined = await Promise.all(
      tokens.map(async (t) => {
        const r = new Room({ adaptiveStream: true, dynacast: true })
        try {
          await r.connect(url, t)
          await r.localParticipant.setMicrophoneEnabled(true)
          crowd.push(r)
          return 1
        } catch {
          return 0
        }
      }),
    )
    return joined.reduce((a: number, b) => a + b, 0)
  },
  async leaveCrowd() {
    await Promise.all(crowd.splice(0).map((r) => r.disconnect()))
  },
  async leave() {
    await room?.disconnect()
  },
}

;(window as unknown as { probe: typeof probe }).probe = probe
;(window as unknown as { Track: typeof Track }).Track = Track
