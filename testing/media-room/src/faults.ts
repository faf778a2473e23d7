import { TrackSource } from '@livekit/protocol'

/**
 * Faults a test can switch on to show how a client copes with what real servers do now and then.
 * None is on unless asked for.
 */
export interface Faults {
  /** The answer to an add-track request (TrackPublished) goes out this much later. */
  trackPublishedDelayMs: number
  /** Sources, as the protocol names them ("SCREEN_SHARE_AUDIO"), whose add-track requests are refused after the client's next offer. */
  refuseTrackSources: string[]
  /** A client resuming after a drop is told there is nothing to resume and must join afresh. */
  refuseResume: boolean
  /** This many of the next signalling handshakes (joins and resumes) are answered 503 before the socket opens. */
  refuseHandshakes: number
}

export const NO_FAULTS: Readonly<Faults> = Object.freeze({ trackPublishedDelayMs: 0, refuseTrackSources: [], refuseResume: false, refuseHandshakes: 0 })

/** A fault setting that cannot be taken; the control API answers it with 400. */
export class FaultError extends Error {}

const SOURCE_NAMES = Object.keys(TrackSource).filter((k) => Number.isNaN(Number(k)))

/** The current settings with the fields of `patch` put over them; every field is checked. */
export function mergeFaults(current: Faults, patch: unknown): Faults {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) throw new FaultError('faults must be a JSON object')
  const next: Faults = { ...current, refuseTrackSources: [...current.refuseTrackSources] }
  for (const [key, value] of Object.entries(patch)) {
    switch (key) {
      case 'trackPublishedDelayMs':
        if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 600_000) {
          throw new FaultError('trackPublishedDelayMs must be a number of milliseconds from 0 to 600000')
        }
        next.trackPublishedDelayMs = value
        break
      case 'refuseTrackSources':
        if (!Array.isArray(value) || value.some((s) => typeof s !== 'string' || !SOURCE_NAMES.includes(s))) {
          throw new FaultError(`refuseTrackSources must be a list of ${SOURCE_NAMES.join(', ')}`)
        }
        next.refuseTrackSources = [...new Set(value as string[])]
        break
      case 'refuseResume':
        if (typeof value !== 'boolean') throw new FaultError('refuseResume must be true or false')
        next.refuseResume = value
        break
      case 'refuseHandshakes':
        if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > 1000) {
          throw new FaultError('refuseHandshakes must be a whole number from 0 to 1000')
        }
        next.refuseHandshakes = value
        break
      default:
        throw new FaultError(`unknown fault: ${key}`)
    }
  }
  return next
}

/** Whether add-track requests of this source are to be refused. */
export function refusesSource(faults: Faults, source: TrackSource): boolean {
  return faults.refuseTrackSources.includes(TrackSource[source] ?? '')
}
