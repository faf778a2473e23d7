import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { playMessageSound } from './messageSound'
import { handleCallEvent, setCallEventHandler } from './callEvents'

let made: FakeAudio[]
let refuse: boolean

class FakeAudio extends EventTarget {
  volume = 1
  constructor(readonly src: string) {
    super()
    made.push(this)
  }
  play() {
    return refuse ? Promise.reject(new DOMException('no gesture yet', 'NotAllowedError')) : Promise.resolve()
  }
}

beforeEach(() => {
  made = []
  refuse = false
  vi.stubGlobal('Audio', FakeAudio)
})
afterEach(() => {
  made.at(-1)?.dispatchEvent(new Event('ended'))
  vi.unstubAllGlobals()
})

describe('playMessageSound', () => {
  it('plays /message.mp3 quietly, once at a time, and again after it ended', () => {
    playMessageSound()
    playMessageSound()
    expect(made.map((a) => [a.src, a.volume])).toEqual([['/message.mp3', 0.3]])
    made[0]!.dispatchEvent(new Event('ended'))
    playMessageSound()
    expect(made).toHaveLength(2)
  })

  it('a refused start is forgotten at once, so the next message can sound', async () => {
    refuse = true
    playMessageSound()
    await Promise.resolve()
    refuse = false
    playMessageSound()
    expect(made).toHaveLength(2)
  })
})

describe('call events', () => {
  it('go to the installed handler only; a throwing handler does not escape', () => {
    const seen: string[] = []
    handleCallEvent({ type: 'call.invite', payload: {} })
    setCallEventHandler((e) => {
      seen.push(e.type)
      if (e.type === 'call.error') throw new Error('boom')
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    handleCallEvent({ type: 'call.accept', payload: {} })
    handleCallEvent({ type: 'call.error', payload: {} })
    setCallEventHandler(null)
    handleCallEvent({ type: 'call.hang_up', payload: {} })
    expect(seen).toEqual(['call.accept', 'call.error'])
    expect(error).toHaveBeenCalledOnce()
  })
})
