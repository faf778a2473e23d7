import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { messageFixture } from '@/core/messaging/fixtures'
import MessageComposer from '../composer/MessageComposer.vue'

// Just enough of the browser's capture for the composer: a stream whose track can be stopped, a
// recorder that hands one chunk on stop, and an analyser that hears a steady tone.
const tracks: { stopped: boolean }[] = []
let refuse: Error | null = null
// Set by a test: the microphone is granted only when the test says so.
let grant: Promise<void> | null = null

class FakeRecorder {
  static isTypeSupported = (t: string) => t === 'audio/webm;codecs=opus'
  state = 'inactive'
  ondataavailable: ((e: { data: Blob }) => void) | null = null
  onstop: (() => void) | null = null
  onerror: (() => void) | null = null
  start() {
    this.state = 'recording'
  }
  stop() {
    this.state = 'inactive'
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob(['voice']) })
      this.onstop?.()
    })
  }
}

class FakeAudioContext {
  destination = {}
  node = (extra: object = {}) => ({ connect() {}, disconnect() {}, ...extra })
  createMediaStreamSource = () => this.node()
  createAnalyser = () =>
    this.node({ frequencyBinCount: 128, getByteTimeDomainData: (a: Uint8Array) => a.fill(160) })
  createGain = () => this.node({ gain: { value: 1 } })
  close = async () => undefined
}

beforeEach(() => {
  vi.useFakeTimers()
  tracks.length = 0
  refuse = null
  grant = null
  vi.stubGlobal('MediaRecorder', FakeRecorder)
  vi.stubGlobal('AudioContext', FakeAudioContext)
  vi.stubGlobal('navigator', {
    ...navigator,
    mediaDevices: {
      getUserMedia: async () => {
        if (grant) await grant
        if (refuse) throw refuse
        const track = { stopped: false, stop: () => void (track.stopped = true) }
        tracks.push(track)
        return { getTracks: () => [track] }
      },
    },
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function mountComposer(replyId: number | null = null) {
  const onSendVoice = vi.fn(async () => true)
  const wrapper = mount(MessageComposer, {
    props: {
      onSendVoice,
      replyToMessage: replyId ? messageFixture({ id: replyId, content: 'вопрос' }) : null,
    },
  })
  return { wrapper, onSendVoice }
}

const live = () => tracks.filter((t) => !t.stopped).length

describe('composer voice recording', () => {
  it('the recorder panel replaces the control row; stop-and-send hands the recording to the page', async () => {
    const { wrapper, onSendVoice } = mountComposer(9)
    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper.get('[data-testid="voice-recorder-clock"]').text()).toBe('0:02')

    await wrapper.get('[data-testid="voice-recorder-send"]').trigger('click')
    await flushPromises()
    expect(onSendVoice).toHaveBeenCalledTimes(1)
    const [blob, duration, peaks, mime, reply] = onSendVoice.mock.calls[0] as unknown as [
      Blob,
      number,
      string,
      string,
      number,
    ]
    expect([blob.size, mime, reply]).toEqual([5, 'audio/webm', 9])
    expect(duration).toBeCloseTo(2, 1)
    expect(atob(peaks)).toHaveLength(40)
    expect(wrapper.emitted('cancel-reply')).toHaveLength(1)
    expect(wrapper.find('[data-testid="voice-recorder"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(true)
    expect(live()).toBe(0)
  })

  it('while the microphone is asked for the row stays; the panel says "Запись" with the time, cancel and stop', async () => {
    let granted!: () => void
    grant = new Promise((resolve) => (granted = resolve))
    const { wrapper } = mountComposer()
    const mic = () => wrapper.get('[data-testid="composer-voice"]')
    await mic().trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="voice-recorder"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(true)
    expect([mic().attributes('disabled'), mic().attributes('aria-busy')]).toEqual(['', 'true'])
    await mic().trigger('click')
    granted()
    await flushPromises()
    expect(tracks).toHaveLength(1) // a second click while waiting asked for nothing more

    const panel = wrapper.get('[data-testid="voice-recorder"]')
    expect(panel.attributes('data-state')).toBe('recording')
    expect(panel.text()).toContain('Запись')
    expect(panel.text()).toContain('0:00')
    expect(panel.get('[data-testid="voice-recorder-cancel"]').attributes('aria-label')).toBe('Отменить запись')
    expect(panel.get('[data-testid="voice-recorder-send"]').attributes('aria-label')).toBe(
      'Остановить и отправить',
    )
    wrapper.unmount()
  })

  it('a recording ended by the 5-minute limit is sent by the next stop-and-send', async () => {
    const { wrapper, onSendVoice } = mountComposer()
    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(301_000)
    expect(live()).toBe(0)
    const send = wrapper.get('[data-testid="voice-recorder-send"]')
    expect(send.attributes('disabled')).toBeUndefined()
    await send.trigger('click')
    await flushPromises()
    expect(onSendVoice).toHaveBeenCalledTimes(1)
    expect((onSendVoice.mock.calls[0] as unknown[])[1]).toBeGreaterThanOrEqual(300)
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(true)
  })

  it('cancel sends nothing and gives the microphone back, as does leaving the page', async () => {
    const { wrapper, onSendVoice } = mountComposer()
    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-testid="voice-recorder-cancel"]').trigger('click')
    expect(live()).toBe(0)
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(true)

    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    expect(live()).toBe(1)
    wrapper.unmount()
    expect(live()).toBe(0)
    expect(onSendVoice).not.toHaveBeenCalled()
  })

  it('a refused microphone is a red line under the bar, cleared by the next try', async () => {
    refuse = Object.assign(new Error(''), { name: 'NotAllowedError' })
    const { wrapper } = mountComposer()
    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="composer-voice-error"]').text()).toBe(
      'Нет доступа к микрофону — разрешите его в настройках системы и попробуйте снова',
    )
    expect(wrapper.find('[data-testid="composer-input"]').exists()).toBe(true)
    refuse = null
    await wrapper.get('[data-testid="composer-voice"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="composer-voice-error"]').exists()).toBe(false)
    wrapper.unmount()
  })
})
