// The short sound of an incoming message. One at a time: a burst of messages sounds once.
export const MESSAGE_SOUND_URL = '/message.mp3'
export const MESSAGE_SOUND_VOLUME = 0.3

let playing: HTMLAudioElement | null = null

export function playMessageSound(): void {
  if (playing) return
  const audio = new Audio(MESSAGE_SOUND_URL)
  audio.volume = MESSAGE_SOUND_VOLUME
  playing = audio
  const forget = () => {
    if (playing === audio) playing = null
  }
  audio.addEventListener('ended', forget, { once: true })
  audio.addEventListener('error', forget, { once: true })
  // Refused until the page may play sound (no user gesture yet): the next message tries again.
  let started: Promise<void> | undefined
  try {
    started = audio.play()
  } catch {
    forget()
    return
  }
  started?.catch(forget)
}
