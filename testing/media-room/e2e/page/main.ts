// A page that joins a media room through livekit-client and lets the browser tests drive it and
// measure what arrives: audio energy through a Web Audio analyser and video frames through
// requestVideoFrameCallback. Everything is reached through `window.harness`.
import {
  ConnectionState,
  LocalVideoTrack,
  type RemoteParticipant,
  type RemoteTrack,
  type RemoteTrackPublication,
  Room,
  RoomEvent,
  type RoomOptions,
  Track,
  type TrackPublication,
  type Participant,
} from 'livekit-client'

export interface HarnessEvent {
  at: number
  type: string
  identity?: string
  source?: string
  kind?: string
  detail?: string
}

export interface ReportedError {
  name: string
  message: string
  /** ConnectionError's reason (a ConnectionErrorReason number). */
  reason?: number
  status?: number
}

export type Outcome<T = undefined> = { ok: true; value: T } | { ok: false; error: ReportedError }

/** What the web application creates its call rooms with (screen shares aside). */
export const APP_ROOM_OPTIONS: RoomOptions = {
  adaptiveStream: true,
  dynacast: true,
  videoCaptureDefaults: { resolution: { width: 1920, height: 1080 } },
  publishDefaults: {
    simulcast: true,
    videoCodec: 'h264',
    videoEncoding: { maxBitrate: 4_000_000, maxFramerate: 30 },
    screenShareEncoding: { maxBitrate: 6_000_000, maxFramerate: 60 },
  },
}

interface Received {
  audio?: { track: RemoteTrack; analyser: AnalyserNode; element: HTMLMediaElement }
  video?: { track: RemoteTrack; element: HTMLVideoElement }
}

const started = performance.now()
const events: HarnessEvent[] = []
const received = new Map<string, Received>()
let room: Room | null = null
let audioContext: AudioContext | null = null

function log(type: string, extra: Omit<HarnessEvent, 'at' | 'type'> = {}): void {
  events.push({ at: Math.round(performance.now() - started), type, ...extra })
}

function reported(e: unknown): ReportedError {
  if (e instanceof Error) {
    const x = e as Error & { reason?: unknown; status?: unknown }
    return {
      name: x.name,
      message: x.message,
      ...(typeof x.reason === 'number' ? { reason: x.reason } : {}),
      ...(typeof x.status === 'number' ? { status: x.status } : {}),
    }
  }
  return { name: 'unknown', message: String(e) }
}

async function attempt<T>(f: () => Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await f() }
  } catch (e) {
    return { ok: false, error: reported(e) }
  }
}

function context(): AudioContext {
  audioContext ??= new AudioContext()
  return audioContext
}

function currentRoom(): Room {
  if (!room) throw new Error('not joined')
  return room
}

function onSubscribed(track: RemoteTrack, _pub: RemoteTrackPublication, p: RemoteParticipant): void {
  log('trackSubscribed', { identity: p.identity, kind: track.kind, source: track.source })
  const slot = received.get(p.identity) ?? {}
  received.set(p.identity, slot)
  if (track.kind === Track.Kind.Audio) {
    // Chromium feeds a remote stream into Web Audio only while a media element plays it.
    const element = track.attach()
    document.getElementById('media')!.append(element)
    const source = context().createMediaStreamSource(new MediaStream([track.mediaStreamTrack]))
    const analyser = context().createAnalyser()
    analyser.fftSize = 2048
    source.connect(analyser)
    slot.audio = { track, analyser, element }
  } else if (track.kind === Track.Kind.Video) {
    const element = track.attach() as HTMLVideoElement
    element.muted = true
    document.getElementById('media')!.append(element)
    slot.video = { track, element }
  }
}

function onUnsubscribed(track: RemoteTrack, _pub: RemoteTrackPublication, p: RemoteParticipant): void {
  log('trackUnsubscribed', { identity: p.identity, kind: track.kind, source: track.source })
  const slot = received.get(p.identity)
  if (!slot) return
  for (const el of track.detach()) el.remove()
  if (track.kind === Track.Kind.Audio && slot.audio?.track === track) delete slot.audio
  if (track.kind === Track.Kind.Video && slot.video?.track === track) delete slot.video
}

function watch(r: Room): void {
  r.on(RoomEvent.Connected, () => log('connected'))
    .on(RoomEvent.Disconnected, (reason) => log('disconnected', { detail: String(reason) }))
    .on(RoomEvent.Reconnecting, () => log('reconnecting'))
    .on(RoomEvent.SignalReconnecting, () => log('signalReconnecting'))
    .on(RoomEvent.Reconnected, () => log('reconnected'))
    .on(RoomEvent.ConnectionStateChanged, (state) => log('connectionState', { detail: state }))
    .on(RoomEvent.ParticipantConnected, (p) => log('participantConnected', { identity: p.identity }))
    .on(RoomEvent.ParticipantDisconnected, (p) => {
      log('participantDisconnected', { identity: p.identity })
      received.delete(p.identity)
    })
    .on(RoomEvent.TrackPublished, (pub, p) => log('trackPublished', { identity: p.identity, source: pub.source, kind: pub.kind }))
    .on(RoomEvent.TrackUnpublished, (pub, p) => log('trackUnpublished', { identity: p.identity, source: pub.source, kind: pub.kind }))
    .on(RoomEvent.TrackSubscribed, onSubscribed)
    .on(RoomEvent.TrackUnsubscribed, onUnsubscribed)
    .on(RoomEvent.TrackSubscriptionFailed, (sid, p) => log('trackSubscriptionFailed', { identity: p.identity, detail: sid }))
    .on(RoomEvent.TrackMuted, (pub: TrackPublication, p: Participant) => log('trackMuted', { identity: p.identity, source: pub.source }))
    .on(RoomEvent.TrackUnmuted, (pub: TrackPublication, p: Participant) => log('trackUnmuted', { identity: p.identity, source: pub.source }))
    .on(RoomEvent.ActiveSpeakersChanged, (speakers) => log('activeSpeakers', { detail: speakers.map((s) => s.identity).join(',') }))
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

function rms(analyser: AnalyserNode, buffer: Float32Array<ArrayBuffer>): number {
  analyser.getFloatTimeDomainData(buffer)
  let sum = 0
  for (const x of buffer) sum += x * x
  return Math.sqrt(sum / buffer.length)
}

const harness = {
  events,

  async join(url: string, token: string, options: RoomOptions = APP_ROOM_OPTIONS): Promise<Outcome<{ identity: string; others: string[] }>> {
    return attempt(async () => {
      await context().resume()
      room = new Room(options)
      watch(room)
      await room.connect(url, token)
      await room.startAudio().catch(() => undefined)
      return { identity: room.localParticipant.identity, others: [...room.remoteParticipants.keys()].sort() }
    })
  },

  state(): ConnectionState | 'none' {
    return room?.state ?? 'none'
  },

  /** Identities of the other participants, as this page's room sees them. */
  others(): string[] {
    return room ? [...room.remoteParticipants.keys()].sort() : []
  },

  /** "audio", "video" for each remote identity whose track of that kind is subscribed here. */
  receiving(): Record<string, string[]> {
    const out: Record<string, string[]> = {}
    for (const [id, slot] of received) out[id] = [...(slot.audio ? ['audio'] : []), ...(slot.video ? ['video'] : [])]
    return out
  },

  microphone(on: boolean): Promise<Outcome> {
    return attempt(async () => {
      await currentRoom().localParticipant.setMicrophoneEnabled(on)
      return undefined
    })
  },

  camera(on: boolean): Promise<Outcome> {
    return attempt(async () => {
      await currentRoom().localParticipant.setCameraEnabled(on)
      return undefined
    })
  },

  /** Publishes a drawn canvas as a screen share (no display capture needed for a refusal test). */
  shareCanvas(): Promise<Outcome> {
    return attempt(async () => {
      const canvas = document.createElement('canvas')
      canvas.width = 640
      canvas.height = 360
      const g = canvas.getContext('2d')!
      const paint = () => {
        g.fillStyle = `hsl(${(performance.now() / 10) % 360} 60% 50%)`
        g.fillRect(0, 0, canvas.width, canvas.height)
      }
      paint()
      setInterval(paint, 50)
      const track = new LocalVideoTrack(canvas.captureStream(20).getVideoTracks()[0], undefined, false)
      await currentRoom().localParticipant.publishTrack(track, { source: Track.Source.ScreenShare })
      return undefined
    })
  },

  /** The loudest 50 ms of the identity's audio over `ms`, as RMS of the samples (full scale 1). */
  async energy(identity: string, ms = 2000): Promise<number> {
    const slot = received.get(identity)?.audio
    if (!slot) return -1
    const buffer = new Float32Array(slot.analyser.fftSize)
    let loudest = 0
    for (const end = performance.now() + ms; performance.now() < end; ) {
      loudest = Math.max(loudest, rms(slot.analyser, buffer))
      await sleep(50)
    }
    return loudest
  },

  /** The loudest 50 ms of this page's own microphone over `ms` (checks the fake capture itself). */
  async ownEnergy(ms = 2000): Promise<number> {
    const pub = currentRoom().localParticipant.getTrackPublication(Track.Source.Microphone)
    const media = pub?.track?.mediaStreamTrack
    if (!media) return -1
    const analyser = context().createAnalyser()
    analyser.fftSize = 2048
    context().createMediaStreamSource(new MediaStream([media])).connect(analyser)
    const buffer = new Float32Array(analyser.fftSize)
    let loudest = 0
    for (const end = performance.now() + ms; performance.now() < end; ) {
      loudest = Math.max(loudest, rms(analyser, buffer))
      await sleep(50)
    }
    return loudest
  },

  /** Frames the identity's video element presented over `ms`, with the frame size at the end. */
  async frames(identity: string, ms = 2000): Promise<{ frames: number; width: number; height: number }> {
    const element = received.get(identity)?.video?.element
    if (!element) return { frames: -1, width: 0, height: 0 }
    let frames = 0
    let running = true
    const count = () => {
      frames++
      if (running) element.requestVideoFrameCallback(count)
    }
    element.requestVideoFrameCallback(count)
    await sleep(ms)
    running = false
    return { frames, width: element.videoWidth, height: element.videoHeight }
  },

  /** The identity's picture as shown now: its size and the colours (RGB) at points given as fractions of it. */
  async pixels(identity: string, points: [number, number][]): Promise<{ width: number; height: number; colours: number[][] } | null> {
    const element = received.get(identity)?.video?.element
    if (!element || element.videoWidth === 0) return null
    const canvas = document.createElement('canvas')
    canvas.width = element.videoWidth
    canvas.height = element.videoHeight
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!
    ctx.drawImage(element, 0, 0)
    const colours = points.map(([x, y]) => [
      ...ctx.getImageData(Math.floor(x * canvas.width), Math.floor(y * canvas.height), 1, 1).data.slice(0, 3),
    ])
    return { width: canvas.width, height: canvas.height, colours }
  },

  /** What the receiver of the identity's track of that kind has taken in (for diagnosing silence). */
  async inbound(identity: string, kind: 'audio' | 'video'): Promise<{ packets: number; bytes: number; level?: number } | null> {
    const track = received.get(identity)?.[kind]?.track
    const report = await track?.getRTCStatsReport()
    if (!report) return null
    for (const s of report.values()) {
      if (s.type === 'inbound-rtp') return { packets: s.packetsReceived ?? 0, bytes: s.bytesReceived ?? 0, level: s.audioLevel }
    }
    return { packets: 0, bytes: 0 }
  },

  async leave(): Promise<void> {
    await room?.disconnect()
  },
}

declare global {
  interface Window {
    harness: typeof harness
  }
}
window.harness = harness
