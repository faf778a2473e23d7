// The joined voice channel of a community, as the call store and the hotkeys need it. A call and a
// voice channel never run at once; the voice-channel store registers itself here when it loads,
// so this layer needs no import of it.
import { registerSessionReset } from '../session/sessionReset'

export interface VoiceChannelPort {
  /** A channel is joined, or a join is under way (a call that starts must end that one too). */
  isJoined(): boolean
  voiceMuted(): boolean
  voiceDeafened(): boolean
  toggleVoiceMute(): void
  toggleVoiceDeafen(): void
  setVoiceMuted(muted: boolean): void
  disconnectVoice(): Promise<void>
}

let port: VoiceChannelPort | null = null
let loader: (() => Promise<VoiceChannelPort>) | null = null

/** The voice-channel store's registration: the port itself, or how to load it on demand. */
export function registerVoiceChannel(
  next: VoiceChannelPort | (() => Promise<VoiceChannelPort>) | null,
): void {
  if (typeof next === 'function') {
    loader = next
    port = null
  } else {
    port = next
    loader = null
  }
}

/** The voice channel if its store is loaded (no load is started). */
export function voiceChannel(): VoiceChannelPort | null {
  return port
}

/** The voice channel, loading its store when it registered a loader; null when none exists. */
export async function loadVoiceChannel(): Promise<VoiceChannelPort | null> {
  if (!port && loader) port = await loader()
  return port
}

// Sign-out leaves the joined voice channel, whatever the store does with its own lists.
registerSessionReset('voice-channel', () => port?.disconnectVoice(), { first: true })
