import { VideoQuality, type TrackInfo, type UpdateTrackSettings } from '@livekit/protocol'
import type { SinkSettings } from './forwarder.ts'

/** Simulcast layer names as clients send them, and the quality each stands for. */
const RID_OF: Record<number, string> = { [VideoQuality.LOW]: 'q', [VideoQuality.MEDIUM]: 'h', [VideoQuality.HIGH]: 'f' }
export const QUALITY_OF: Record<string, VideoQuality> = { q: VideoQuality.LOW, h: VideoQuality.MEDIUM, f: VideoQuality.HIGH }

/** What a subscriber asked of one track (UpdateTrackSettings); nothing asked: the best, not paused. */
export interface TrackSettings {
  disabled: boolean
  quality: VideoQuality
  width: number
  height: number
}

export const DEFAULT_SETTINGS: TrackSettings = { disabled: false, quality: VideoQuality.HIGH, width: 0, height: 0 }

export function settingsOf(u: UpdateTrackSettings): TrackSettings {
  return { disabled: u.disabled, quality: u.quality, width: u.width, height: u.height }
}

/**
 * The layer of this track a subscriber with these settings gets: by the size it shows the track
 * at when it says so (the smallest layer that covers it, else the largest), else by the quality it
 * names (that one when published, else the best one below, else the smallest above). A track
 * without simulcast has one layer for everyone ('').
 */
export function sinkSettings(track: TrackInfo, s: TrackSettings): SinkSettings {
  const paused = s.disabled || s.quality === VideoQuality.OFF
  const layers = track.layers.filter((l) => RID_OF[l.quality] !== undefined).sort((a, b) => a.quality - b.quality)
  if (!track.simulcast || layers.length < 2) return { paused, layer: '' }
  if (s.width > 0 && s.height > 0) {
    const covers = layers.find((l) => l.width >= s.width && l.height >= s.height)
    return { paused, layer: RID_OF[(covers ?? layers[layers.length - 1]!).quality]! }
  }
  const atOrBelow = layers.filter((l) => l.quality <= s.quality)
  const pick = atOrBelow[atOrBelow.length - 1] ?? layers[0]!
  return { paused, layer: RID_OF[pick.quality]! }
}
