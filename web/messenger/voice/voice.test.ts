import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import type { ChatMessage } from '@/core/messaging/models'
import { messageFixture } from '@/core/messaging/fixtures'

const api = vi.hoisted(() => ({
  markListenedApi: vi.fn(async () => undefined),
  markMessageListenedLocal: vi.fn(async () => undefined),
  requestTranscription: vi.fn(async () => undefined),
}))
const sign = vi.hoisted(() =>
  vi.fn(async (id: string) => ({ accessUrl: `https://media.test/${id}`, expiresAt: 0 })),
)
const toasts = vi.hoisted(() => ({ info: vi.fn(), error: vi.fn() }))
const save = vi.hoisted(() => vi.fn(async () => null))

vi.mock('@/core/messaging', async (original) => ({ ...(await original<object>()), ...api }))
vi.mock('@/core/services/mediaApi', () => ({ getSignedMediaUrl: sign }))
vi.mock('@/core/toast', () => ({ toast: toasts }))
vi.mock('@/messenger/actions/saveAttachmentToDisk', () => ({ saveAttachmentToDisk: save }))
vi.mock('@/core/media/usePeerAvatar', async () => {
  const { computed } = await import('vue')
  return { usePeerAvatar: () => ({ url: computed(() => null), onAvatarError: vi.fn() }) }
})

const { default: VoiceMessage } = await import('./VoiceMessage.vue')
const { default: VoiceMessageBubble } = await import('./VoiceMessageBubble.vue')
const { default: MessageBubble } = await import('../bubbles/MessageBubble.vue')
const { playingVoiceId } = await import('@/core/messaging')
const { TooltipProvider } = await import('@/ui/tooltip')

function voice(fields: Partial<ChatMessage> = {}): ChatMessage {
  return messageFixture({
    id: 51,
    conversationId: 7,
    type: 'voice',
    durationSeconds: 10,
    waveformPeaks: btoa(String.fromCharCode(...Array.from({ length: 40 }, (_, i) => i * 6))),
    createdAt: '2024-05-01T10:00:00Z',
    attachments: [
      { id: 1, mediaId: 'm_voice', type: 'audio', fileName: '', fileSize: 10, mimeType: 'audio/webm' },
    ] as ChatMessage['attachments'],
    ...fields,
  })
}

async function mountPlayer(message: ChatMessage, isOwn = false) {
  const wrapper = mount(VoiceMessage, { props: { message, isOwn }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  for (const f of [...Object.values(api), sign, toasts.info, toasts.error, save]) f.mockClear()
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('VoiceMessage', () => {
  it('draws one bar per decoded level, at least 10 % high, and shows the whole length', async () => {
    const w = await mountPlayer(voice())
    const bars = w.findAll('[data-testid="voice-bar"]')
    expect(bars).toHaveLength(40)
    expect(bars[0].attributes('style')).toContain('height: 10%')
    expect(bars[39].attributes('style')).toContain(`height: ${Math.round((234 / 255) * 100)}%`)
    expect(w.get('[data-testid="voice-clock"]').text()).toBe('0:10')
    expect(sign).toHaveBeenCalledWith('m_voice')
    expect(w.get('[data-testid="voice-play"]').attributes('disabled')).toBeUndefined()
    w.unmount()
  })

  it('clicking the middle of a 10 s waveform seeks to 5 s and plays', async () => {
    const w = await mountPlayer(voice())
    const row = w.get('[data-testid="voice-waveform"]')
    row.element.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 32 }) as DOMRect
    await row.trigger('click', { clientX: 200 })
    await flushPromises()
    const audio = w.get('audio').element as HTMLAudioElement
    expect(audio.currentTime).toBe(5)
    expect(audio.paused).toBe(false)
    expect(playingVoiceId.value).toBe(51)
    expect(w.get('[data-testid="voice-progress"]').attributes('style')).toContain('width: 50%')
    expect(w.get('[data-testid="voice-clock"]').text()).toBe('0:05')
    w.unmount()
    expect(playingVoiceId.value).toBeNull()
    expect(audio.paused).toBe(true) // nothing keeps playing after unmount
  })

  it("playing another user's unheard message marks it listened once, at once", async () => {
    const w = await mountPlayer(voice())
    expect(w.find('[data-testid="voice-listened"]').exists()).toBe(false)
    await w.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-testid="voice-listened"]').text()).toBe('прослушано')
    expect(api.markMessageListenedLocal).toHaveBeenCalledWith(7, 51)
    expect(api.markListenedApi).toHaveBeenCalledTimes(1)
    await w.get('[data-testid="voice-play"]').trigger('click') // pause
    await w.get('[data-testid="voice-play"]').trigger('click') // play again
    await flushPromises()
    expect(api.markListenedApi).toHaveBeenCalledTimes(1)
    w.unmount()
  })

  it.each([
    ['own', voice(), true],
    ['already listened', voice({ isListened: true }), false],
    ['unsent', voice({ id: 8e15 + 5 }), false],
  ])('an %s message sends no listened request', async (_name, message, isOwn) => {
    const w = await mountPlayer(message, isOwn)
    await w.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    expect(api.markListenedApi).not.toHaveBeenCalled()
    w.unmount()
  })

  it('a failed listened request keeps the local mark', async () => {
    api.markListenedApi.mockRejectedValueOnce(new Error('offline'))
    const w = await mountPlayer(voice())
    await w.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="voice-listened"]').exists()).toBe(true)
    w.unmount()
  })

  it('a source that cannot be signed, or no attachment, leaves the button disabled', async () => {
    sign.mockRejectedValueOnce(new Error('403'))
    const failed = await mountPlayer(voice())
    expect(failed.get('[data-testid="voice-play"]').attributes('disabled')).toBeDefined()
    expect(failed.find('audio').exists()).toBe(false)
    const none = await mountPlayer(voice({ attachments: [] }))
    expect(none.get('[data-testid="voice-play"]').attributes('disabled')).toBeDefined()
    failed.unmount()
    none.unmount()
  })

  it('an unsent message plays its local copy without signing', async () => {
    const w = await mountPlayer(
      voice({
        id: 8e15 + 9,
        attachments: [
          { id: 2, mediaId: '', localUrl: `blob:${location.origin}/x`, type: 'audio' },
        ] as ChatMessage['attachments'],
      }),
      true,
    )
    expect(sign).not.toHaveBeenCalled()
    expect(w.get('audio').attributes('src')).toBe(`blob:${location.origin}/x`)
    w.unmount()
  })

  it('a voice that ends hands playback to the next one by time; the last leaves nothing playing', async () => {
    const later = await mountPlayer(voice({ id: 53, createdAt: '2024-05-01T10:02:00Z' }))
    const first = await mountPlayer(voice({ id: 52, createdAt: '2024-05-01T10:01:00Z' }))
    await first.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    await later.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    const [a1, a2] = [first, later].map((w) => w.get('audio').element as HTMLAudioElement)
    expect([a1.paused, a2.paused]).toEqual([true, false])

    await later.get('[data-testid="voice-play"]').trigger('click') // pause the later one
    await first.get('[data-testid="voice-play"]').trigger('click')
    await flushPromises()
    a1.dispatchEvent(new Event('ended'))
    await flushPromises()
    expect(playingVoiceId.value).toBe(53)
    expect(a2.paused).toBe(false)
    a2.dispatchEvent(new Event('ended'))
    expect(playingVoiceId.value).toBeNull()
    first.unmount()
    later.unmount()
  })
})

function mountBubble(message: ChatMessage, isOwn = false) {
  return mount(
    defineComponent(
      () => () => h(TooltipProvider, null, () => h(VoiceMessageBubble, { message, isOwn, isDirect: true })),
    ),
    { attachTo: document.body },
  )
}

describe('VoiceMessageBubble', () => {
  it('shows the transcript, and the control hides and shows it while the pointer is over the message', async () => {
    const w = mountBubble(voice({ transcript: '  привет\nмир ' }))
    await flushPromises()
    expect(w.get('[data-testid="voice-transcript"]').text()).toBe('привет\nмир')
    expect(w.find('[data-testid="voice-transcript-control"]').exists()).toBe(false)
    await w.get('[data-testid="voice-bubble"]').trigger('pointerenter')
    const toggle = w.get('[data-testid="voice-transcript-toggle"]')
    expect(toggle.text()).toBe('Скрыть')
    await toggle.trigger('click')
    expect(w.find('[data-testid="voice-transcript"]').exists()).toBe(false)
    expect(w.get('[data-testid="voice-transcript-toggle"]').text()).toBe('Текст')
    w.unmount()
  })

  it('asks for a transcript once at a time and reports the answer as a toast', async () => {
    const w = mountBubble(voice())
    await flushPromises()
    await w.get('[data-testid="voice-bubble"]').trigger('pointerenter')
    let finish!: () => void
    api.requestTranscription.mockImplementationOnce(
      () => new Promise<undefined>((r) => (finish = () => r(undefined))),
    )
    await w.get('[data-testid="voice-transcript-request"]').trigger('click')
    await w.get('[data-testid="voice-transcript-request"]').trigger('click')
    finish()
    await flushPromises()
    expect(api.requestTranscription).toHaveBeenCalledTimes(1)
    expect(api.requestTranscription).toHaveBeenCalledWith(7, 51)
    expect(toasts.info).toHaveBeenCalledWith('Транскрипция будет готова через несколько секунд')

    api.requestTranscription.mockRejectedValueOnce(new Error(''))
    await w.get('[data-testid="voice-transcript-request"]').trigger('click')
    await flushPromises()
    expect(toasts.error).toHaveBeenCalledWith('Транскрипция недоступна')
    w.unmount()
  })

  it("one's own message without a transcript has no control; a failed one is drawn destructive", async () => {
    const w = mountBubble(voice({ status: 'failed' }), true)
    await flushPromises()
    await w.get('[data-testid="voice-bubble"]').trigger('pointerenter')
    expect(w.find('[data-testid="voice-transcript-control"]').exists()).toBe(false)
    expect(w.get('[data-slot="bubble"]').attributes('data-variant')).toBe('destructive')
    expect(w.get('[data-testid="status"]').attributes('data-status')).toBe('failed')
    w.unmount()
  })
})

describe('a voice message in the thread', () => {
  it('gets the voice bubble, whose menu has no copy or edit and saves the audio as "voice.webm"', async () => {
    const events: unknown[][] = []
    const m = voice({
      attachments: [
        { id: 1, mediaId: 'm_voice', type: 'audio', fileName: '', fileSize: 10, mimeType: 'audio/webm' },
      ] as ChatMessage['attachments'],
    })
    const w = mount(
      defineComponent(
        () => () =>
          h(TooltipProvider, null, () =>
            h(MessageBubble, {
              message: m,
              isOwn: true,
              isDirect: true,
              onReact: (...a: unknown[]) => events.push(['react', ...a]),
            }),
          ),
      ),
      { attachTo: document.body },
    )
    await flushPromises()
    expect(w.find('[data-testid="voice-bubble"]').exists()).toBe(true)
    await w.get('#msg-51').trigger('contextmenu')
    await flushPromises()
    const items = [...document.querySelectorAll<HTMLElement>('[role=menuitem]')]
    expect(items.map((b) => b.dataset.item)).toEqual(['save', 'reply', 'forward', 'delete'])
    document.querySelector<HTMLElement>('[data-reaction]')!.click()
    expect(events[0]?.[1]).toBe(m)
    await w.get('#msg-51').trigger('contextmenu')
    await flushPromises()
    document.querySelector<HTMLElement>('[data-item=save]')!.click()
    expect(save).toHaveBeenCalledWith({
      mediaId: 'm_voice',
      fileName: 'voice.webm',
      fileSize: 10,
      mimeType: 'audio/webm',
    })
    w.unmount()
  })
})
