import { afterEach, describe, expect, it } from 'vitest'
import {
  claimVoicePlayback,
  pauseVoice,
  playingVoiceId,
  playVoice,
  registerVoice,
  unregisterVoice,
  voiceEnded,
} from './voicePlayback'

const log: string[] = []
const registered: number[] = []

function voice(messageId: number, createdAt: string, play?: () => void | Promise<void>) {
  registered.push(messageId)
  registerVoice({
    messageId,
    createdAt,
    controller: {
      play: play ?? (() => void log.push(`play ${messageId}`)),
      pause: () => void log.push(`pause ${messageId}`),
    },
  })
}

afterEach(() => {
  for (const id of registered.splice(0)) unregisterVoice(id)
  log.length = 0
})

describe('voice playback queue', () => {
  it('plays one at a time and runs through the thread in time order, whatever the mount order', () => {
    voice(3, '2024-05-01T10:03:00Z')
    voice(1, '2024-05-01T10:01:00Z')
    voice(2, '2024-05-01T10:02:00Z')
    voice(1, '2030-01-01T00:00:00Z') // a second register of the same id changes nothing

    playVoice(2)
    playVoice(1)
    expect(log).toEqual(['play 2', 'pause 2', 'play 1'])
    expect(playingVoiceId.value).toBe(1)

    log.length = 0
    voiceEnded(1)
    voiceEnded(2)
    expect(log).toEqual(['play 2', 'play 3'])
    voiceEnded(3)
    expect(playingVoiceId.value).toBeNull()
  })

  it('ignores an end from a voice the queue is not playing', () => {
    voice(1, '2024-05-01T10:01:00Z')
    voice(2, '2024-05-01T10:02:00Z')
    voice(3, '2024-05-01T10:03:00Z')
    playVoice(3)
    voiceEnded(1)
    expect(playingVoiceId.value).toBe(3)
    expect(log).toEqual(['play 3'])
  })

  it('pausing or unmounting the playing voice leaves nothing playing, and unmounting pauses it', () => {
    voice(1, '2024-05-01T10:01:00Z')
    voice(2, '2024-05-01T10:02:00Z')
    playVoice(1)
    pauseVoice(1)
    expect(playingVoiceId.value).toBeNull()

    playVoice(2)
    unregisterVoice(2)
    expect(playingVoiceId.value).toBeNull()
    expect(log).toEqual(['play 1', 'pause 1', 'play 2', 'pause 2'])
    playVoice(2) // gone: nothing to play
    expect(playingVoiceId.value).toBeNull()
  })

  it('a refused play does not leave the voice marked as playing', async () => {
    voice(1, '2024-05-01T10:01:00Z', () => Promise.reject(new Error('NotAllowedError')))
    playVoice(1)
    expect(playingVoiceId.value).toBe(1)
    await Promise.resolve()
    await Promise.resolve()
    expect(playingVoiceId.value).toBeNull()
  })

  it('a claimant outside the queue pauses the queue, and a later queue play pauses the claimant', () => {
    voice(1, '2024-05-01T10:01:00Z')
    playVoice(1)
    const panel = { pause: () => void log.push('pause panel') }
    const release = claimVoicePlayback(panel)
    expect(playingVoiceId.value).toBeNull()
    playVoice(1)
    expect(log).toEqual(['play 1', 'pause 1', 'pause panel', 'play 1'])

    // Once released, the claimant is no longer paused by the queue.
    log.length = 0
    const release2 = claimVoicePlayback(panel)
    release2()
    release()
    playVoice(1)
    expect(log).toEqual(['pause 1', 'play 1'])
  })
})
