import type { RTCPeerConnection } from 'werift'
import { LOOPBACK } from './peer.ts'

/**
 * Sends a connection's own ICE candidates one by one, as they are gathered, the way real servers
 * do: never inside the description. Candidates gathered while a description is being made wait
 * until that description has gone out, so that the client never gets one for a description it
 * does not have yet.
 */
export class CandidateTrickle {
  private held: string[] | null = null

  constructor(
    pc: RTCPeerConnection,
    private readonly send: (candidateInit: string) => void,
  ) {
    pc.onIceCandidate.subscribe((candidate) => {
      if (!candidate) return
      const init = candidate.toJSON()
      // The host's other addresses come up too (bound to loopback all the same); they are not sent.
      if (!init.candidate || init.candidate.split(' ')[4] !== LOOPBACK) return
      const text = JSON.stringify({ candidate: init.candidate, sdpMid: init.sdpMid, sdpMLineIndex: init.sdpMLineIndex })
      if (this.held) this.held.push(text)
      else this.send(text)
    })
  }

  /** A description is being made: its candidates wait for it. */
  hold(): void {
    this.held ??= []
  }

  /** The description has been sent (or given up): the waiting candidates follow it. */
  release(): void {
    const held = this.held ?? []
    this.held = null
    for (const c of held) this.send(c)
  }
}
