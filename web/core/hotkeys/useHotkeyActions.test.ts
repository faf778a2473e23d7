import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import type { VoiceChannelPort } from '../calls'
import { callDeafened, callMuted, callState, playSound, setCallMuted, toggleCallMute } from '../calls'
import { __resetHotkeyEngineForTests } from './hotkeyEngine'
import { pushToTalkPressed, setPushToTalkEnabled, setPushToTalkTailMs } from './pushToTalk'
import { SOUND_OFF_URL, SOUND_ON_URL, useHotkeyActions } from './useHotkeyActions'

// The call store as the hotkeys see it: mute needs a room, deafen flips without one and forces mute.
const fake = vi.hoisted(() => ({ room: false, voice: null as VoiceChannelPort | null }))
vi.mock('../calls', async () => {
  const { ref } = await import('vue')
  const callState = ref('idle')
  const callMuted = ref(false)
  const callDeafened = ref(false)
  let muteBeforeDeafen = false
  const setCallMuted = vi.fn((muted: boolean) => {
    if (fake.room) callMuted.value = muted
  })
  return {
    callState,
    callMuted,
    callDeafened,
    setCallMuted,
    toggleCallMute: vi.fn(() => fake.room && setCallMuted(!callMuted.value)),
    toggleCallDeafen: vi.fn(() => {
      callDeafened.value = !callDeafened.value
      if (callDeafened.value) muteBeforeDeafen = callMuted.value
      callMuted.value = callDeafened.value || muteBeforeDeafen
    }),
    playSound: vi.fn(),
    voiceChannel: () => fake.voice,
  }
})

function voiceChannel({ refuses = false } = {}) {
  const state = { muted: false, deafened: false }
  fake.voice = {
    isJoined: () => true,
    voiceMuted: () => state.muted,
    voiceDeafened: () => state.deafened,
    toggleVoiceMute: () => {
      if (!refuses) state.muted = !state.muted
    },
    toggleVoiceDeafen: () => {
      state.deafened = !state.deafened
    },
    setVoiceMuted: (muted) => {
      state.muted = muted
    },
    disconnectVoice: async () => {},
  }
  return state
}

function inCall({ room = true, muted = false, deafened = false } = {}) {
  callState.value = 'active'
  fake.room = room
  callMuted.value = muted
  callDeafened.value = deafened
}

const keys = {
  mic: { key: 'm', code: 'KeyM', ctrlKey: true },
  deafen: { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true },
  talk: { key: 'v', code: 'KeyV', altKey: true },
}
function down(init: KeyboardEventInit): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { cancelable: true, ...init }))
}
function up(init: KeyboardEventInit): void {
  window.dispatchEvent(new KeyboardEvent('keyup', init))
}
const sounds = () => vi.mocked(playSound).mock.calls

let wrapper: VueWrapper | null = null
function mountActions(): void {
  wrapper = mount(defineComponent({ setup: () => (useHotkeyActions(), () => null) }))
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.clearAllMocks()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  localStorage.clear()
  __resetHotkeyEngineForTests()
  Object.assign(fake, { room: false, voice: null })
  callState.value = 'idle'
  callMuted.value = false
  callDeafened.value = false
  setPushToTalkEnabled(false)
  setPushToTalkTailMs(200)
  mountActions()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('toggles and their sounds', () => {
  it('in a call each toggle plays the sound of the state it reached', () => {
    inCall()
    down(keys.mic)
    down(keys.mic)
    down(keys.deafen)
    expect(callMuted.value).toBe(true)
    down(keys.deafen)
    expect([callMuted.value, callDeafened.value]).toEqual([false, false])
    expect(sounds()).toEqual([
      [SOUND_OFF_URL, 0.3],
      [SOUND_ON_URL, 0.3],
      [SOUND_OFF_URL, 0.3],
      [SOUND_ON_URL, 0.3],
    ])
  })

  it('a toggle that changes nothing plays nothing', () => {
    // A call still ringing has no room: mute cannot change.
    inCall({ room: false })
    down(keys.mic)
    expect(toggleCallMute).toHaveBeenCalledTimes(1)
    // A voice channel whose store refuses the change.
    callState.value = 'idle'
    voiceChannel({ refuses: true })
    down(keys.mic)
    // Neither a call nor a voice channel.
    fake.voice = null
    down(keys.mic)
    down(keys.deafen)
    expect(toggleCallMute).toHaveBeenCalledTimes(1)
    expect(sounds()).toEqual([])
  })

  it('without a call the joined voice channel is toggled', () => {
    const voice = voiceChannel()
    down(keys.mic)
    down(keys.deafen)
    expect(voice).toEqual({ muted: true, deafened: true })
    expect(sounds()).toEqual([
      [SOUND_OFF_URL, 0.3],
      [SOUND_OFF_URL, 0.3],
    ])
    expect(toggleCallMute).not.toHaveBeenCalled()
  })

  it('a held key toggles once', () => {
    inCall()
    down(keys.deafen)
    for (let i = 0; i < 5; i++) down({ ...keys.deafen, repeat: true })
    expect(callDeafened.value).toBe(true)
    expect(sounds()).toHaveLength(1)
  })
})

describe('push-to-talk', () => {
  it('a press within the release delay keeps the microphone open until 200 ms after the last release', () => {
    setPushToTalkEnabled(true)
    inCall({ muted: true })
    down(keys.talk)
    expect(callMuted.value).toBe(false)
    up(keys.talk)
    vi.advanceTimersByTime(150)
    down(keys.talk)
    vi.advanceTimersByTime(100)
    expect(callMuted.value).toBe(false)
    up(keys.talk)
    vi.advanceTimersByTime(199)
    expect([callMuted.value, pushToTalkPressed.value]).toEqual([false, true])
    vi.advanceTimersByTime(1)
    expect([callMuted.value, pushToTalkPressed.value]).toEqual([true, false])
    expect(vi.mocked(setCallMuted).mock.calls).toEqual([[false], [true]])
    expect(sounds()).toEqual([])
  })

  it('a delay of 0 closes at once; blur ends it like a release', () => {
    setPushToTalkEnabled(true)
    setPushToTalkTailMs(0)
    inCall({ muted: true })
    down(keys.talk)
    up({ key: 'Alt', code: 'AltLeft' })
    expect(callMuted.value).toBe(true)
    down(keys.talk)
    window.dispatchEvent(new Event('blur'))
    expect([callMuted.value, pushToTalkPressed.value]).toEqual([true, false])
  })

  it.each<[string, () => void]>([
    ['the mode is off', () => inCall({ muted: true })],
    ['the call is deafened', () => (setPushToTalkEnabled(true), inCall({ muted: true, deafened: true }))],
    ['neither a call nor a voice channel', () => setPushToTalkEnabled(true)],
  ])('does nothing while %s', (_name, arrange) => {
    arrange()
    down(keys.talk)
    up(keys.talk)
    vi.runAllTimers()
    expect(setCallMuted).not.toHaveBeenCalled()
    expect(pushToTalkPressed.value).toBe(false)
  })

  it('in a voice channel it opens and closes the channel microphone', () => {
    setPushToTalkEnabled(true)
    const voice = voiceChannel()
    voice.muted = true
    down(keys.talk)
    expect(voice.muted).toBe(false)
    up(keys.talk)
    vi.advanceTimersByTime(200)
    expect(voice.muted).toBe(true)
  })

  it('switching the mode during a call closes the microphone, and opening it again respects deafen', () => {
    inCall()
    setPushToTalkEnabled(true)
    expect(callMuted.value).toBe(true)
    setPushToTalkEnabled(false)
    expect(callMuted.value).toBe(false)
    setPushToTalkEnabled(true)
    down(keys.deafen)
    setPushToTalkEnabled(false)
    expect(callMuted.value).toBe(true)
  })

  it('switching the mode cancels a running release delay', () => {
    setPushToTalkEnabled(true)
    inCall({ muted: true })
    down(keys.talk)
    up(keys.talk)
    setPushToTalkEnabled(false)
    vi.runAllTimers()
    expect([callMuted.value, pushToTalkPressed.value]).toEqual([false, false])
  })

  it('a call that connected open stays open through the first press and closes at its release', () => {
    setPushToTalkEnabled(true)
    inCall({ muted: false })
    down(keys.talk)
    expect(callMuted.value).toBe(false)
    up(keys.talk)
    vi.advanceTimersByTime(200)
    expect(callMuted.value).toBe(true)
  })

  it('unmounting cancels the release delay and leaves the keys without effect', () => {
    setPushToTalkEnabled(true)
    inCall({ muted: true })
    down(keys.talk)
    up(keys.talk)
    wrapper!.unmount()
    wrapper = null
    vi.runAllTimers()
    expect(pushToTalkPressed.value).toBe(false)
    expect(callMuted.value).toBe(false)
    down(keys.mic)
    down(keys.talk)
    expect(vi.mocked(setCallMuted).mock.calls).toEqual([[false]])
  })
})
