import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { Track } from 'livekit-client'
import BoostedAudioTrack from './BoostedAudioTrack.vue'
import { __resetAudioContextForTests } from './callSounds'
import { __resetVolumesForTests, setUserScreenShareVolume, setUserVoiceVolume } from './volumes'

vi.mock('../db/db', () => ({ getDb: async () => ({ execute: async () => ({}), select: async () => [] }) }))

function fakeTrack() {
  return { attach: vi.fn(), detach: vi.fn(), setVolume: vi.fn() }
}

/** A context that records the gain node it builds. */
function installContext() {
  const gains: {
    gain: { value: number }
    connect: ReturnType<typeof vi.fn>
    disconnect: ReturnType<typeof vi.fn>
  }[] = []
  class FakeContext {
    state = 'running'
    destination = {}
    resume = vi.fn(async () => undefined)
    createMediaElementSource() {
      return { connect: vi.fn(), disconnect: vi.fn() }
    }
    createGain() {
      const node = { gain: { value: 1 }, connect: vi.fn(), disconnect: vi.fn() }
      gains.push(node)
      return node
    }
  }
  vi.stubGlobal('AudioContext', FakeContext)
  return gains
}

function render(track = fakeTrack(), props: Record<string, unknown> = {}) {
  const wrapper = mount(BoostedAudioTrack, {
    props: { track: track as unknown as Track, userId: 'bob', ...props },
  })
  return { wrapper, track, el: wrapper.find('audio').element as HTMLAudioElement }
}

beforeEach(() => {
  __resetVolumesForTests()
  __resetAudioContextForTests()
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
})
afterEach(() => vi.unstubAllGlobals())

describe('BoostedAudioTrack', () => {
  it('renders the marked audio element and attaches the track; a new track replaces it', async () => {
    const { wrapper, track, el } = render()
    expect(el.hasAttribute('data-livekit-audio')).toBe(true)
    expect(el.dataset.userId).toBe('bob')
    expect(track.attach).toHaveBeenCalledWith(el)
    const next = fakeTrack()
    await wrapper.setProps({ track: next as unknown as Track })
    expect(track.detach).toHaveBeenCalledWith(el)
    expect(next.attach).toHaveBeenCalledWith(el)
    wrapper.unmount()
    expect(next.detach).toHaveBeenCalledWith(el)
  })

  it('plays 150 % through a gain of 1.5; deafening silences it and undeafening brings 150 % back', async () => {
    const gains = installContext()
    setUserVoiceVolume('bob', 150)
    const { wrapper, track, el } = render()
    expect(gains).toHaveLength(1)
    expect(gains[0].gain.value).toBe(1.5)
    expect(el.volume).toBe(1)
    expect(track.setVolume).toHaveBeenLastCalledWith(1)

    await wrapper.setProps({ deafened: true })
    expect(track.setVolume).toHaveBeenLastCalledWith(0)
    expect(gains[0].gain.value).toBe(1)

    await wrapper.setProps({ deafened: false })
    expect(gains[0].gain.value).toBe(1.5)
    expect(gains).toHaveLength(1)
  })

  it('without a usable audio context plays at 100 %', () => {
    vi.stubGlobal('AudioContext', undefined)
    vi.stubGlobal('webkitAudioContext', undefined)
    setUserVoiceVolume('bob', 150)
    const { track, el } = render()
    expect(el.volume).toBe(1)
    expect(track.setVolume).toHaveBeenLastCalledWith(1)
  })

  it('at or below 100 % uses the track volume and follows the stored value of its kind', async () => {
    setUserScreenShareVolume('bob', 40)
    const { track, el } = render(fakeTrack(), { volumeType: 'screen-share' })
    expect(track.setVolume).toHaveBeenLastCalledWith(0.4)
    expect(el.volume).toBeCloseTo(0.4)
    setUserScreenShareVolume('bob', 0)
    await nextTick()
    expect(track.setVolume).toHaveBeenLastCalledWith(0)
  })
})
