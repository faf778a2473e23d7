import {
  DisconnectReason,
  ParticipantUpdate,
  Room as RoomInfo,
  SpeakerInfo,
  SpeakersChanged,
} from '@livekit/protocol'
import { newId } from './ids.ts'
import type { Participant, ParticipantRoom } from './participant.ts'
import type { Publication, TrackOwner } from './publication.ts'

export class Room implements ParticipantRoom {
  readonly sid = newId('RM_')
  readonly createdAt = Date.now()
  readonly participants = new Map<string, Participant>()
  private speakers = new Map<string, number>()
  private speakersSentAt = 0
  private readonly speakerTimer: NodeJS.Timeout

  constructor(
    readonly name: string,
    private readonly onEmpty: (room: Room) => void,
    private readonly onLeft: (room: Room, identity: string) => void = () => {},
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

  /** Everyone but `p`: a participant, or the owner of a track. */
  others(p: TrackOwner): Participant[] {
    return [...this.participants.values()].filter((x) => x !== p)
  }

  add(p: Participant): void {
    this.participants.set(p.identity, p)
  }

  /** Everyone already joined sees the newcomer; the newcomer gets what is published unless it asks itself. */
  joined(p: Participant): void {
    this.broadcastUpdate(p)
    if (!p.autoSubscribe) return
    for (const other of this.others(p)) {
      for (const pub of other.publications.values()) if (pub.forwarder) p.subscribe(pub)
    }
  }

  remove(p: Participant): void {
    if (this.participants.get(p.identity) !== p) return
    this.participants.delete(p.identity)
    this.speakers.delete(p.sid)
    this.broadcastUpdate(p)
    // Checked a moment later: a session replaced by the same identity leaves the room empty only
    // briefly, and is no departure of that identity.
    queueMicrotask(() => {
      if (!this.participants.has(p.identity)) this.onLeft(this, p.identity)
      if (this.participants.size === 0) this.onEmpty(this)
    })
  }

  broadcastUpdate(p: Participant): void {
    const update = new ParticipantUpdate({ participants: [p.info()] })
    for (const other of this.others(p)) other.send({ case: 'update', value: update })
  }

  trackReady(pub: Publication): void {
    for (const other of this.others(pub.owner)) if (other.autoSubscribe) other.subscribe(pub)
    pub.subscribersChanged()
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
