import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Component } from 'vue'
import { messageFixture } from '@/core/messaging/fixtures'
import { runSessionResets } from '@/core/session/sessionReset'
import { setUserId } from '@/core/session/tokens'

const net = vi.hoisted(() => ({ chatRequest: vi.fn() }))
const upload = vi.hoisted(() => ({ uploadMedia: vi.fn() }))
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/services/chatClient', async (original) => ({ ...(await original<object>()), ...net }))
vi.mock('@/core/services/mediaApi', async (original) => ({ ...(await original<object>()), ...upload }))
vi.mock('@/core/media/mediaCache', () => ({
  getCachedMediaUrl: async (id: string) => `https://cdn.test/${id}`,
}))
vi.mock('@/core/toast', () => ({ toast }))

const { stickerRecents } = await import('@/core/messaging/stickerRecents')
const { useStickerStore } = await import('./stickerStore')
const { packCountText } = await import('./stickerText')
const { default: StickerPicker } = await import('./StickerPicker.vue')
const { default: StickerPackManager } = await import('./StickerPackManager.vue')
const { default: StickerPackPreviewDialog } = await import('./StickerPackPreviewDialog.vue')
const { default: StickerMessageBubble } = await import('./StickerMessageBubble.vue')
const { default: MessageComposer } = await import('@/messenger/composer/MessageComposer.vue')
const { default: MessageBubble } = await import('@/messenger/bubbles/MessageBubble.vue')

const sticker = (id: number, media_id = `m${id}`) => ({ id, media_id, width: 128, height: 128 })
const pack = (id: number, stickers = [sticker(id * 10 + 1)], extra: Record<string, unknown> = {}) => ({
  id,
  name: `Пак ${id}`,
  author_id: 'user-bob',
  stickers,
  installed: true,
  ...extra,
})

const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
const $$ = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)]
const text = () => document.body.textContent ?? ''
const button = (label: string) => $$('button').find((b) => b.textContent?.trim() === label)

/** Answers the installed-pack list with `packs`; every other request succeeds empty. */
function service(packs: unknown[], catalogue: unknown[] = []) {
  net.chatRequest.mockImplementation(async (path: string, o?: { method?: string }) => {
    if (path === '/v1/chat/stickers/packs' && !o?.method) return { packs }
    if (path.startsWith('/v1/chat/stickers/packs/discover')) return { packs: catalogue, next_cursor: null }
    return undefined
  })
}

let wrapper: VueWrapper | null = null
async function show(component: Component, props: Record<string, unknown>) {
  wrapper = mount(component, { props, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(async () => {
  setActivePinia(createPinia())
  await runSessionResets()
  setUserId('user-alice')
  stickerRecents.value = []
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

describe('StickerPicker', () => {
  it('with no installed packs offers the manager and no recent section, even with recent ids stored', async () => {
    service([])
    stickerRecents.value = ['m11']
    const w = await show(StickerPicker, { open: true, onSendSticker: vi.fn() })
    expect($('[data-testid="sticker-picker-empty"]')?.textContent).toContain('Нет установленных стикерпаков')
    expect($('[data-testid="sticker-section-recent"]')).toBeNull()
    button('Управление стикерами')!.click()
    expect(w.emitted('manage')).toHaveLength(1)
    expect(w.emitted('update:open')).toEqual([[false]])
  })

  it('shows recent stickers found in installed packs only, then one section per pack', async () => {
    service([pack(1, [sticker(11), sticker(12)]), pack(2)])
    stickerRecents.value = ['m12', 'm-of-an-uninstalled-pack', 'm21']
    await show(StickerPicker, { open: true, onSendSticker: vi.fn() })
    const recent = $$('[data-testid="sticker-section-recent"] button[data-testid^="sticker-"]')
    expect(recent.map((b) => b.dataset.testid)).toEqual(['sticker-12', 'sticker-21'])
    expect($$('section').map((s) => s.dataset.testid)).toEqual([
      'sticker-section-recent',
      'sticker-section-pack-1',
      'sticker-section-pack-2',
    ])
    expect($('[data-testid="sticker-pack-count"]')?.textContent).toBe('2 пака')
  })

  it('sends one sticker at a time and closes after it; a failed send leaves it open', async () => {
    service([pack(1, [sticker(11), sticker(12)])])
    let finish!: (ok: boolean) => void
    const send = vi.fn(
      () => new Promise<boolean>((res, rej) => (finish = (ok) => (ok ? res(true) : rej(new Error('x'))))),
    )
    const w = await show(StickerPicker, { open: true, onSendSticker: send })
    $<HTMLButtonElement>('[data-testid="sticker-11"]')!.click()
    await flushPromises()
    expect($$('[data-testid^="sticker-1"]').every((b) => (b as HTMLButtonElement).disabled)).toBe(true)
    $<HTMLButtonElement>('[data-testid="sticker-12"]')!.click()
    finish(false)
    await flushPromises()
    expect(send).toHaveBeenCalledTimes(1)
    expect(send.mock.calls[0]).toEqual([expect.objectContaining({ id: 11, media_id: 'm11' })])
    expect(w.emitted('update:open')).toBeUndefined()
    expect($<HTMLButtonElement>('[data-testid="sticker-12"]')!.disabled).toBe(false)

    $<HTMLButtonElement>('[data-testid="sticker-12"]')!.click()
    finish(true)
    await flushPromises()
    expect(w.emitted('update:open')).toEqual([[false]])
  })

  it.each([
    [1, '1 пак'],
    [2, '2 пака'],
    [5, '5 паков'],
    [11, '11 паков'],
    [21, '21 пак'],
    [22, '22 пака'],
    [112, '112 паков'],
  ])('counts %i packs as "%s"', (n, words) => {
    expect(packCountText(n)).toBe(words)
  })
})

describe('StickerPackManager', () => {
  it('disables adding to a full own pack, and enables it again once a sticker is removed', async () => {
    const stickers = Array.from({ length: 120 }, (_, i) => sticker(100 + i))
    service([pack(1, stickers, { author_id: 'user-alice', sticker_count: 120 })])
    await show(StickerPackManager, { show: true })
    const add = () => $<HTMLButtonElement>('[data-testid="pack-add"]')!
    expect(add().disabled).toBe(true)
    expect(add().title).toBe('Достигнут лимит 120 стикеров')
    expect($('[data-testid="pack-line"]')?.textContent?.trim()).toBe('120 стикеров · Автор')

    $<HTMLButtonElement>('[data-testid="sticker-remove-100"]')!.click()
    await flushPromises()
    expect(toast.success).toHaveBeenCalledWith('Стикер удалён')
    expect(add().disabled).toBe(false)
    expect(add().title).toBe('Добавить стикеры')
    expect($('[data-testid="pack-line"]')?.textContent?.trim()).toBe('119 стикеров · Автор')
  })

  it('offers no add or delete on packs of others, and names built-in packs after the brand', async () => {
    service([pack(1, [sticker(11)], { is_builtin: true, author_id: 'system' }), pack(2)])
    await show(StickerPackManager, { show: true })
    expect($$('[data-testid="pack-add"], [data-testid="pack-delete"]')).toEqual([])
    expect($$('[data-testid="pack-line"]').map((l) => l.textContent?.trim())).toEqual([
      '1 стикер · Kavronet',
      '1 стикер · Автор',
    ])
  })

  it('creates nothing without a name, and a pack from the chosen pictures in their order', async () => {
    service([])
    await show(StickerPackManager, { show: true })
    $<HTMLButtonElement>('[data-testid="sticker-tab-create"]')!.dispatchEvent(new MouseEvent('mousedown'))
    await flushPromises()
    const input = $<HTMLInputElement>('[data-testid="sticker-create-input"]')!
    const files = [
      new File(['a'], 'a.png', { type: 'image/png' }),
      new File(['b'], 'b.png', { type: 'image/png' }),
    ]
    Object.defineProperty(input, 'files', { value: files, configurable: true })
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    expect($$('[data-testid="sticker-create-previews"] img')).toHaveLength(2)

    $<HTMLButtonElement>('[data-testid="sticker-create-submit"]')!.click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Введите название пака')
    expect(upload.uploadMedia).not.toHaveBeenCalled()

    upload.uploadMedia.mockImplementation(async (f: File) => ({
      media_id: `up-${f.name}`,
      width: 64,
      height: 64,
    }))
    net.chatRequest.mockResolvedValueOnce(pack(9, [sticker(91, 'up-a.png'), sticker(92, 'up-b.png')]))
    const name = $<HTMLInputElement>('[data-testid="sticker-create-name"]')!
    name.value = '  Мой пак '
    name.dispatchEvent(new Event('input'))
    $<HTMLButtonElement>('[data-testid="sticker-create-submit"]')!.click()
    await flushPromises()
    const [path, options] = net.chatRequest.mock.calls.at(-1)!
    expect(path).toBe('/v1/chat/stickers/packs')
    expect(JSON.parse(options.body)).toEqual({
      name: 'Мой пак',
      stickers: [
        { media_id: 'up-a.png', emoji: '', width: 64, height: 64 },
        { media_id: 'up-b.png', emoji: '', width: 64, height: 64 },
      ],
    })
    expect(toast.success).toHaveBeenCalledWith('Пак создан')
    expect($('[data-testid="sticker-create-previews"]')).toBeNull()
    expect(name.value).toBe('')
  })
})

describe('StickerPackPreviewDialog', () => {
  it.each([
    ['own, even when built in', { author_id: 'user-alice', is_builtin: true }, 'Это ваш пак', true],
    ['built in', { author_id: 'system', is_builtin: true }, 'Встроенный пак', true],
    ['installed', { installed: true }, 'Удалить пак', false],
    ['not installed', { installed: false }, 'Добавить стикеры', false],
  ])('a pack %s shows "%s"', async (_, extra, label, disabled) => {
    service([])
    const { normalizePack } = await import('./stickerModels')
    await show(StickerPackPreviewDialog, { show: true, pack: normalizePack(pack(3, [sticker(31)], extra)) })
    const action = $<HTMLButtonElement>('[data-testid="sticker-preview-action"]')!
    expect(action.textContent?.trim()).toBe(label)
    expect(action.disabled).toBe(disabled)
  })
})

describe('StickerMessageBubble', () => {
  const received = () =>
    messageFixture({
      id: 50,
      type: 'sticker',
      senderId: 'user-bob',
      senderName: 'Борис Петров',
      content: null,
      attachments: [
        {
          id: 1,
          mediaId: 'seed-sticker-2-1',
          type: 'sticker',
          fileName: '',
          fileSize: 0,
          mimeType: 'image/png',
          width: 400,
          height: 128,
          isVideoCircle: false,
        },
      ],
    })

  it('fetches the pack of a sticker nobody loaded by its media id and shows it', async () => {
    service([])
    net.chatRequest.mockImplementationOnce(async () =>
      pack(2, [sticker(21, 'seed-sticker-2-1')], { installed: false, name: 'Смайлики' }),
    )
    await show(StickerMessageBubble, { message: received(), isOwn: false, isDirect: true })
    const image = $('[data-testid="sticker-bubble-picture"] [data-testid="sticker-image"]')!
    // Too wide for the bubble: the fallback side; the height is its own.
    expect([image.style.width, image.style.height]).toEqual(['160px', '128px'])
    $<HTMLButtonElement>('[data-testid="sticker-bubble-picture"]')!.click()
    await flushPromises()
    expect(net.chatRequest).toHaveBeenCalledWith('/v1/chat/stickers/packs/by-sticker/seed-sticker-2-1')
    expect($('[data-testid="sticker-preview-name"]')?.textContent).toBe('Смайлики')
    expect(useStickerStore().discover.map((p) => p.id)).toEqual([2])
    expect(text()).toContain('Добавить стикеры')
  })

  it('is the bubble of sticker messages; its reaction goes up with the message', async () => {
    service([])
    const message = {
      ...received(),
      reactions: [{ emoji: 'heart', count: 1, userIds: ['user-bob'], self: false }],
    }
    const w = await show(MessageBubble, { message, isOwn: false, isDirect: true })
    expect($('[data-testid="sticker-bubble"]')).not.toBeNull()
    expect($('[data-testid="message-text"]')).toBeNull()
    $<HTMLButtonElement>('[data-testid="reaction-chip"]')!.click()
    expect(w.emitted('react')).toEqual([[message, 'heart']])
  })

  it('shows the failure in the preview when the pack cannot be found', async () => {
    service([])
    net.chatRequest.mockRejectedValueOnce(new Error(''))
    await show(StickerMessageBubble, { message: received(), isOwn: false, isDirect: true })
    $<HTMLButtonElement>('[data-testid="sticker-bubble-picture"]')!.click()
    await flushPromises()
    expect($('[data-testid="sticker-preview-error"]')?.textContent?.trim()).toBe('Не удалось найти пак')
  })
})

describe("the composer's sticker slots", () => {
  it('toggles the picker, sends through the handler keeping the reply, and opens the manager from it', async () => {
    service([pack(1, [sticker(11)])])
    const send = vi.fn(async () => true)
    const replyTo = messageFixture({ id: 5, content: 'вопрос' })
    const w = await show(MessageComposer, { onSendSticker: send, replyToMessage: replyTo })
    const toggle = () => $<HTMLButtonElement>('[data-testid="composer-sticker"]')!.click()
    toggle()
    await flushPromises()
    $<HTMLButtonElement>('[data-testid="sticker-11"]')!.click()
    await flushPromises()
    expect(send).toHaveBeenCalledWith({ media_id: 'm11', width: 128, height: 128 })
    expect($('[data-testid="sticker-picker"]')).toBeNull()
    expect(w.emitted('cancel-reply')).toBeUndefined()

    toggle()
    await flushPromises()
    $<HTMLElement>('[data-testid="sticker-picker-layer"]')!.click()
    await flushPromises()
    expect($('[data-testid="sticker-picker"]')).toBeNull()

    toggle()
    await flushPromises()
    $<HTMLButtonElement>('[data-testid="sticker-picker-manage"]')!.click()
    await flushPromises()
    expect($('[data-testid="sticker-picker"]')).toBeNull()
    expect($('[data-testid="sticker-pack-manager"]')).not.toBeNull()
  })
})
