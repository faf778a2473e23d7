// Playback of the panel's voice list. It plays outside the thread's queue, so it claims the
// page's voice playback: starting here pauses the thread's voice, and a voice started in the
// thread pauses this one. Unmounting stops it.
import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import { claimVoicePlayback } from '@/core/messaging/voicePlayback'
import { getSignedMediaUrl } from '@/core/services/mediaApi'

export function useVoiceListPlayer() {
  /** The attachment id of the item playing (or being started). */
  const playingId = ref<number | null>(null)
  let audio: HTMLAudioElement | null = null
  let release: (() => void) | null = null
  // Each start; a signing that answers after a later click or a stop starts nothing.
  let attempt = 0

  const owner = { pause: () => stop() }

  function stop(): void {
    attempt++
    playingId.value = null
    if (audio) {
      audio.onended = null
      audio.onerror = null
      audio.pause()
      audio.removeAttribute('src')
      audio = null
    }
    release?.()
    release = null
  }

  async function start(item: { id: number; mediaId: string }): Promise<void> {
    stop()
    const mine = attempt
    playingId.value = item.id
    release = claimVoicePlayback(owner)
    try {
      const { accessUrl } = await getSignedMediaUrl(item.mediaId)
      if (mine !== attempt) return
      const el = new Audio(accessUrl)
      audio = el
      const ended = () => {
        if (audio === el) stop()
      }
      el.onended = ended
      el.onerror = ended
      await el.play()
    } catch {
      // A refused signing or play shows nothing: the item simply does not play.
      if (mine === attempt) stop()
    }
  }

  function toggle(item: { id: number; mediaId: string }): void {
    if (playingId.value === item.id) stop()
    else void start(item)
  }

  if (getCurrentInstance()) onBeforeUnmount(stop)
  return { playingId, toggle, stop }
}
