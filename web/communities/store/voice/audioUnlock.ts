// The browser plays a room's sound only after a gesture of the person: while the room cannot play,
// every pointer, key or touch asks it again. One listener set at a time, for one room.
import { resumeAudioContext } from '@/core/calls'
import type { VoiceRoom } from './voiceRoomPort'

const GESTURES = ['pointerdown', 'keydown', 'touchstart'] as const

export function createAudioUnlock(isHeld: (room: VoiceRoom) => boolean) {
  let installed: { room: VoiceRoom; remove(): void } | null = null

  function installVoiceAudioUnlock(room: VoiceRoom): void {
    removeVoiceAudioUnlock()
    const onGesture = async () => {
      if (!isHeld(room)) return
      await room.startAudio().catch(() => undefined)
      await resumeAudioContext()
      if (room.canPlaybackAudio() && installed?.room === room) removeVoiceAudioUnlock()
    }
    const listener = () => void onGesture()
    for (const type of GESTURES) document.addEventListener(type, listener, true)
    installed = {
      room,
      remove: () => {
        for (const type of GESTURES) document.removeEventListener(type, listener, true)
      },
    }
  }

  function removeVoiceAudioUnlock(room?: VoiceRoom): void {
    if (!installed || (room && installed.room !== room)) return
    installed.remove()
    installed = null
  }

  return { installVoiceAudioUnlock, removeVoiceAudioUnlock }
}
