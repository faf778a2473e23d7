// Tests: a voice room double as strict as the library's room. A connect can fail or hang (and a
// disconnect meanwhile makes it fail, as the library's does); the microphone can be missing or
// never answer; disconnecting raises Disconnected to whatever still listens; a share publication
// arrives already subscribed (the room subscribes everything at first) and sends its track late;
// and events already on their way can still be delivered after the listeners are removed.
import type { LocalAudioTrack, LocalTrack, LocalTrackPublication, Track } from 'livekit-client'
import type {
  VoicePublication,
  VoicePublishOptions,
  VoiceRemoteParticipant,
  VoiceRoom,
  VoiceRoomHandlers,
  VoiceRoomOptions,
} from './voiceRoomPort'

export interface Deferred<T> {
  promise: Promise<T>
  resolve(v: T): void
  reject(e: unknown): void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export const fakeTrack = (id: string, kind: 'audio' | 'video' = 'audio') =>
  ({ id, kind, stop() {}, setProcessor: async () => undefined }) as unknown as Track

export interface PublicationDouble {
  trackSid: string
  source: string
  kind: 'audio' | 'video'
  isSubscribed: boolean
  track: Track
  /** Every setSubscribed asked, in order. */
  asked: boolean[]
  setSubscribed(subscribed: boolean): void
}

let sid = 0

export class VoiceRoomDouble implements VoiceRoom {
  options: VoiceRoomOptions | null = null
  connectMode: 'ok' | 'fail' | 'hang' = 'ok'
  micMode: 'ok' | 'missing' | 'hang' = 'ok'
  localIdentity = 'me'
  rtt = 0
  playback = true
  micOn = false
  micCalls: boolean[] = []
  pendingMic: Deferred<LocalAudioTrack | undefined>[] = []
  readonly micTrack = fakeTrack('mic') as unknown as LocalAudioTrack
  published: Array<{ track: LocalTrack; options: VoicePublishOptions }> = []
  unpublished: LocalTrack[] = []
  startAudioCalls = 0
  disconnects = 0
  readonly remotes = new Map<
    string,
    Omit<VoiceRemoteParticipant, 'publications'> & { publications: PublicationDouble[] }
  >()
  private handlers: VoiceRoomHandlers | null = null
  /** The handlers as they were registered, for events already on their way. */
  late: VoiceRoomHandlers | null = null
  private pendingConnect: Deferred<void> | null = null

  listen(h: VoiceRoomHandlers): void {
    this.handlers = h
    this.late = h
  }
  removeAllListeners(): void {
    this.handlers = null
  }
  /** The live handlers (null once removed). */
  get on(): VoiceRoomHandlers | null {
    return this.handlers
  }

  async connect(): Promise<void> {
    if (this.connectMode === 'fail') throw new Error('could not establish signal connection: timed out')
    if (this.connectMode === 'hang') {
      this.pendingConnect = deferred<void>()
      await this.pendingConnect.promise
    }
    this.handlers?.connected()
  }
  /** Lets a hung connect through. */
  finishConnect(): void {
    this.pendingConnect?.resolve()
  }
  async startAudio(): Promise<void> {
    this.startAudioCalls++
    if (!this.playback)
      throw new Error('play() failed because the user did not interact with the document first')
  }
  canPlaybackAudio(): boolean {
    return this.playback
  }
  async disconnect(): Promise<void> {
    this.disconnects++
    this.pendingConnect?.reject(new Error('Client initiated disconnect'))
    this.pendingConnect = null
    this.handlers?.disconnected()
  }
  async setMicrophoneEnabled(enabled: boolean): Promise<LocalAudioTrack | undefined> {
    this.micCalls.push(enabled)
    if (!enabled) {
      this.micOn = false
      return undefined
    }
    if (this.micMode === 'missing') throw new DOMException('Requested device not found', 'NotFoundError')
    if (this.micMode === 'hang') {
      const d = deferred<LocalAudioTrack | undefined>()
      this.pendingMic.push(d)
      const track = await d.promise
      this.micOn = !!track
      return track
    }
    this.micOn = true
    return this.micTrack
  }
  async publishTrack(track: LocalTrack, options: VoicePublishOptions): Promise<LocalTrackPublication> {
    this.published.push({ track, options })
    return { track, trackSid: `local-${++sid}` } as unknown as LocalTrackPublication
  }
  async unpublishTrack(track: LocalTrack): Promise<void> {
    this.unpublished.push(track)
  }
  remoteParticipants(): VoiceRemoteParticipant[] {
    return [...this.remotes.values()].map((p) => ({
      ...p,
      publications: [...p.publications] as unknown as VoicePublication[],
    }))
  }
  localParticipant() {
    return { identity: this.localIdentity, microphoneEnabled: this.micOn, isSpeaking: false }
  }
  signalRtt(): number {
    return this.rtt
  }

  // ---- the other side of the room ----

  join(identity: string, fields: Partial<Omit<VoiceRemoteParticipant, 'publications'>> = {}): void {
    this.remotes.set(identity, {
      identity,
      name: '',
      microphoneEnabled: true,
      isSpeaking: false,
      ...fields,
      publications: [],
    })
    this.handlers?.participantConnected(identity)
  }

  leave(identity: string): void {
    const p = this.remotes.get(identity)
    for (const pub of p?.publications ?? []) this.unpublish(identity, pub)
    this.remotes.delete(identity)
    this.handlers?.participantDisconnected(identity)
  }

  /** A microphone, subscribed at once as the room does for every track. */
  publishMicrophone(identity: string): Track {
    const pub = this.publication(identity, 'microphone', 'audio')
    this.handlers?.trackPublished(pub as unknown as VoicePublication, identity)
    this.handlers?.trackSubscribed(this.trackEvent(identity, pub))
    return pub.track
  }

  /** A share publication: announced subscribed; its track follows a turn later unless sent back. */
  publishShare(
    identity: string,
    kind: 'video' | 'audio',
    options: { announce?: boolean } = {},
  ): PublicationDouble {
    const pub = this.publication(identity, kind === 'video' ? 'screen_share' : 'screen_share_audio', kind)
    pub.isSubscribed = true
    if (options.announce !== false)
      this.handlers?.trackPublished(pub as unknown as VoicePublication, identity)
    queueMicrotask(() => {
      if (pub.isSubscribed) this.handlers?.trackSubscribed(this.trackEvent(identity, pub))
    })
    return pub
  }

  unpublish(identity: string, pub: PublicationDouble): void {
    const p = this.remotes.get(identity)
    if (p) p.publications = p.publications.filter((x) => x !== pub)
    if (pub.isSubscribed) this.handlers?.trackUnsubscribed(this.trackEvent(identity, pub))
    pub.isSubscribed = false
    this.handlers?.trackUnpublished(pub as unknown as VoicePublication, identity)
  }

  setSpeaking(identity: string, speaking: boolean): void {
    const p = this.remotes.get(identity)
    if (p) p.isSpeaking = speaking
    this.handlers?.activeSpeakersChanged()
  }

  /** The server ends the room. */
  endByServer(): void {
    this.handlers?.disconnected()
  }

  private publication(identity: string, source: string, kind: 'audio' | 'video'): PublicationDouble {
    const onSubscribed = () => this.handlers?.trackSubscribed(this.trackEvent(identity, pub))
    const onUnsubscribed = () => this.handlers?.trackUnsubscribed(this.trackEvent(identity, pub))
    const pub: PublicationDouble = {
      trackSid: `TR_${++sid}`,
      source,
      kind,
      isSubscribed: false,
      track: fakeTrack(`${identity}:${source}`, kind),
      asked: [],
      setSubscribed(subscribed: boolean) {
        pub.asked.push(subscribed)
        const was = pub.isSubscribed
        pub.isSubscribed = subscribed
        if (subscribed && !was) queueMicrotask(onSubscribed)
        if (!subscribed && was) onUnsubscribed()
      },
    }
    if (!this.remotes.has(identity)) this.join(identity)
    this.remotes.get(identity)!.publications.push(pub)
    return pub
  }

  trackEvent(identity: string, pub: PublicationDouble) {
    return {
      identity,
      kind: pub.kind,
      source: pub.source as 'microphone',
      track: pub.track,
      publication: pub as unknown as VoicePublication,
    }
  }
}
