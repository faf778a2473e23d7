// The one shared Web Audio context and the call sounds, all served from the application's origin.
export const RINGTONE_URL = '/ringtone.mp3'
export const CONNECT_SOUND_URL = '/call_connect.wav'
export const DISCONNECT_SOUND_URL = '/call_disconnect.wav'

type AudioContextCtor = typeof AudioContext

let context: AudioContext | null = null
let ringtone: HTMLAudioElement | null = null

function contextCtor(): AudioContextCtor | undefined {
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor }
  return w.AudioContext ?? w.webkitAudioContext
}

/** The shared context; the first use also resumes it at the user's first gesture. */
export function getAudioContext(): AudioContext {
  if (context) return context
  const Ctor = contextCtor()
  if (!Ctor) throw new Error('Web Audio API is not available')
  context = new Ctor()
  const resume = () => void resumeAudioContext()
  for (const type of ['pointerdown', 'keydown', 'touchstart'])
    document.addEventListener(type, resume, { passive: true })
  return context
}

export async function resumeAudioContext(): Promise<void> {
  try {
    if (context?.state === 'suspended') await context.resume()
  } catch {
    /* resumed at the next gesture */
  }
}

export function playSound(url: string, volume = 0.3): void {
  try {
    const audio = new Audio(url)
    audio.volume = volume
    audio.addEventListener('ended', () => audio.remove(), { once: true })
    void audio.play()?.catch(() => undefined)
  } catch {
    /* no sound is no failure */
  }
}

export function startRingtone(): void {
  if (ringtone) return
  try {
    const audio = new Audio(RINGTONE_URL)
    audio.loop = true
    audio.volume = 0.25
    ringtone = audio
    void audio.play()?.catch(() => undefined)
  } catch {
    ringtone = null
  }
}

export function stopRingtone(): void {
  const audio = ringtone
  ringtone = null
  if (!audio) return
  try {
    audio.pause()
    audio.currentTime = 0
  } catch {
    /* already gone */
  }
}

export function playConnectSound(): void {
  playSound(CONNECT_SOUND_URL, 0.3)
}

export function playDisconnectSound(): void {
  playSound(DISCONNECT_SOUND_URL, 0.4)
}

/** Tests: drop the shared context. */
export function __resetAudioContextForTests(): void {
  context = null
}
