import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { ChatMessage } from '@/core/messaging'
import { runSessionResets } from '@/core/session/sessionReset'
import MessageComposer from './MessageComposer.vue'
import { composerDraft, discardDraft } from './composerDrafts'
import { messageFixture } from '@/core/messaging/fixtures'
import {
  extensionLabel,
  MAX_FILE_BYTES,
  TOO_MANY_FILES_ERROR,
  usePendingAttachments,
} from './usePendingAttachments'

let urls: number
beforeEach(() => {
  urls = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:preview-${++urls}`)
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined)
})

/** A file that claims a size without holding the bytes. */
function file(name: string, type = 'application/pdf', size = 10): File {
  const f = new File(['x'], name, { type })
  Object.defineProperty(f, 'size', { value: size })
  return f
}
const files = (n: number, prefix = 'f') => Array.from({ length: n }, (_, i) => file(`${prefix}${i}.pdf`))

function message(fields: Partial<ChatMessage> = {}): ChatMessage {
  return messageFixture({
    id: 41,
    senderName: '  Борис  ',
    content: 'исходный текст',
    createdAt: '2025-01-01T10:00:00Z',
    ...fields,
  })
}

describe('pending attachments', () => {
  it('takes at most 10 files and reports the limit once, dropping the rest of the pick', () => {
    const p = usePendingAttachments()
    expect(p.addFiles(files(12))).toEqual({ added: 10, errors: [TOO_MANY_FILES_ERROR] })
    expect(TOO_MANY_FILES_ERROR).toBe('Можно прикрепить не более 10 файлов')
    expect(p.pending.value.map((i) => i.name)).toEqual(files(10).map((f) => f.name))
    expect(p.canAddMore.value).toBe(false)
    expect(p.addFiles([file('ещё.pdf')])).toEqual({ added: 0, errors: [TOO_MANY_FILES_ERROR] })
  })

  it('attaches outside a secure context too, where crypto.randomUUID is missing', () => {
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) })
    try {
      const p = usePendingAttachments()
      expect(p.addFiles(files(3))).toEqual({ added: 3, errors: [] })
      const ids = p.pending.value.map((i) => i.id)
      expect(new Set(ids).size).toBe(3)
      for (const id of ids)
        expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('accepts exactly 30 MB, refuses one byte more by name and still adds the rest', () => {
    const p = usePendingAttachments()
    const result = p.addFiles([
      file('ровно.pdf', 'application/pdf', MAX_FILE_BYTES),
      file('большой.mp4', 'video/mp4', MAX_FILE_BYTES + 1),
      file('после.txt', 'text/plain'),
    ])
    expect(result).toEqual({ added: 2, errors: ['большой.mp4 превышает 30 МБ'] })
    expect(p.pending.value.map((i) => i.name)).toEqual(['ровно.pdf', 'после.txt'])
  })

  it('types each file by MIME, previews only pictures and videos, and revokes the previews it made', () => {
    const p = usePendingAttachments()
    p.addFiles([
      file('a.png', 'image/png'),
      file('b.webm', 'video/webm'),
      file('c.ogg', 'audio/ogg'),
      file('d.bin', ''),
    ])
    const items = p.pending.value
    expect(items.map((i) => [i.type, i.previewUrl, i.progress, i.status])).toEqual([
      ['image', 'blob:preview-1', 0, 'pending'],
      ['video', 'blob:preview-2', 0, 'pending'],
      ['audio', '', 0, 'pending'],
      ['file', '', 0, 'pending'],
    ])
    expect(new Set(items.map((i) => i.id)).size).toBe(4)

    p.remove(items[0].id)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-1')
    p.remove('unknown')
    expect(p.pending.value).toHaveLength(3)
    p.clear()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-2')
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(2)
    expect(p.hasPending.value).toBe(false)
  })

  it.each([
    ['отчёт.final.docx', 'DOCX'],
    ['README', 'FILE'],
    ['trailing.', 'FILE'],
    ['.env', 'ENV'],
  ])('%s is labelled %s', (name, label) => {
    expect(extensionLabel(name)).toBe(label)
  })
})

type Props = InstanceType<typeof MessageComposer>['$props']
let wrapper: VueWrapper | undefined

function setup(props: Props = {}) {
  const onSendAttachments = vi.fn(async () => undefined)
  wrapper = mount(MessageComposer, {
    props: { onSendAttachments, ...props },
    attachTo: document.body,
  })
  const w = wrapper
  const field = () => w.get<HTMLTextAreaElement>('[data-testid="composer-input"]')
  const button = (id: string) => w.find<HTMLButtonElement>(`[data-testid="composer-${id}"]`)
  return {
    w,
    onSendAttachments,
    field,
    button,
    errors: () => w.findAll('[data-testid="composer-error"]').map((e) => e.text()),
    pendingNames: () => w.findAll('[data-testid="composer-pending-item"]').map((e) => e.attributes('title')),
    type: (text: string) => field().setValue(text),
    async press(key: string, init: KeyboardEventInit = {}) {
      const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init })
      field().element.dispatchEvent(e)
      await flushPromises()
      return e
    },
    async pick(list: File[]) {
      const input = w.get<HTMLInputElement>('[data-testid="composer-file-input"]')
      Object.defineProperty(input.element, 'files', { value: list, configurable: true })
      let value = list.length ? `C:\\fakepath\\${list[0].name}` : ''
      Object.defineProperty(input.element, 'value', {
        get: () => value,
        set: (v: string) => (value = v),
        configurable: true,
      })
      await input.trigger('change')
      await flushPromises()
      return input.element
    },
    async paste(list: File[]) {
      const e = new Event('paste', { cancelable: true, bubbles: true })
      Object.defineProperty(e, 'clipboardData', { value: { files: list } })
      field().element.dispatchEvent(e)
      await flushPromises()
      return e
    },
    async drag(kind: 'dragover' | 'drop', list: File[], types = ['Files']) {
      const e = new Event(kind, { cancelable: true, bubbles: true })
      Object.defineProperty(e, 'dataTransfer', { value: { types, files: list, dropEffect: 'none' } })
      field().element.dispatchEvent(e)
      await flushPromises()
      return e
    },
  }
}
const focused = (c: ReturnType<typeof setup>) => document.activeElement === c.field().element

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('MessageComposer sending', () => {
  it('Enter sends the trimmed text with the reply id and clears; Shift+Enter is a line break', async () => {
    const c = setup({ replyToMessage: message() })
    await c.type('  привет  ')
    const shifted = await c.press('Enter', { shiftKey: true })
    expect(shifted.defaultPrevented).toBe(false)
    expect(c.w.emitted('send')).toBeUndefined()

    const enter = await c.press('Enter')
    expect(enter.defaultPrevented).toBe(true)
    expect(c.w.emitted('send')).toEqual([['привет', 41]])
    expect(c.w.emitted('cancel-reply')).toHaveLength(1)
    expect(c.field().element.value).toBe('')
    expect(focused(c)).toBe(true)
  })

  it('Enter on an empty field with nothing pending does nothing, and a composing IME keeps its Enter', async () => {
    const c = setup()
    await c.type('   ')
    await c.press('Enter')
    await c.type('слово')
    await c.press('Enter', { isComposing: true })
    expect(c.w.emitted('send')).toBeUndefined()
    expect(c.w.emitted('cancel-reply')).toBeUndefined()
  })

  it('the action button is the microphone until there is something to send', async () => {
    const c = setup()
    expect(c.button('send').exists()).toBe(false)
    expect(c.button('voice').element.disabled).toBe(true) // no voice handler
    await c.type('текст')
    expect(c.button('voice').exists()).toBe(false)
    await c.button('send').trigger('click')
    expect(c.w.emitted('send')).toEqual([['текст', null]])
    expect(c.button('voice').exists()).toBe(true)

    await c.pick([file('a.pdf')])
    expect(c.button('send').exists()).toBe(true) // files alone can be sent
  })

  it('pending files go to the attachment handler with the caption and reply id, cleared before it answers', async () => {
    let settle: (v: unknown) => void = () => undefined
    const onSendAttachments = vi.fn(() => new Promise((r) => (settle = r)))
    const c = setup({ onSendAttachments, replyToMessage: message() })
    const picked = [file('фото.png', 'image/png'), file('отчёт.pdf')]
    await c.pick(picked)
    await c.type(' подпись ')
    await c.press('Enter')

    expect(onSendAttachments).toHaveBeenCalledWith('подпись', picked, 41)
    expect(c.w.emitted('send')).toBeUndefined()
    expect(c.pendingNames()).toEqual([])
    expect(c.field().element.value).toBe('')
    expect(c.w.emitted('cancel-reply')).toHaveLength(1)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-1')
    settle(true)
  })

  it('files alone are sent without a caption; a rejecting handler leaves the composer cleared', async () => {
    const onSendAttachments = vi.fn(async () => Promise.reject(new Error('upload failed')))
    const c = setup({ onSendAttachments })
    await c.pick([file('a.pdf')])
    await c.button('send').trigger('click')
    await flushPromises()
    expect(onSendAttachments).toHaveBeenCalledWith('', [expect.any(File)], null)
    expect(c.pendingNames()).toEqual([])
    expect(c.errors()).toEqual([])
  })

  it('a disabled bar is inert and focuses again when enabled with autofocus', async () => {
    const c = setup({ disabled: true, autofocus: true, onSendSticker: vi.fn() })
    expect(c.field().element.disabled).toBe(true)
    expect(focused(c)).toBe(false)
    for (const id of ['attach', 'voice', 'sticker']) expect(c.button(id).element.disabled).toBe(true)
    await c.drag('drop', [file('a.pdf')])
    expect(c.pendingNames()).toEqual([])

    await c.w.setProps({ disabled: false })
    await flushPromises()
    expect(focused(c)).toBe(true)
    expect(c.button('attach').element.disabled).toBe(false)
  })

  it('autofocus focuses on mount; without it the field is left alone', async () => {
    const c = setup({ autofocus: true })
    await flushPromises()
    expect(focused(c)).toBe(true)
    c.w.unmount()
    const d = setup()
    await flushPromises()
    expect(focused(d)).toBe(false)
  })

  it('grows the field with its content from 36 px up to 144 px', async () => {
    const c = setup()
    const el = c.field().element
    let content = 20
    Object.defineProperty(el, 'scrollHeight', { get: () => content, configurable: true })
    await c.type('a')
    expect(el.style.height).toBe('36px')
    content = 90
    await c.type('a\nb\nc')
    expect(el.style.height).toBe('90px')
    content = 400
    await c.type('a\n'.repeat(20))
    expect(el.style.height).toBe('144px')
  })
})

describe('MessageComposer files', () => {
  it('a pick shows the limit errors inline, empties the input and focuses; the next addition replaces them', async () => {
    const c = setup()
    const input = await c.pick([...files(11), file('огромный.zip', 'application/zip', MAX_FILE_BYTES + 1)])
    expect(c.pendingNames()).toHaveLength(10)
    expect(c.errors()).toEqual([TOO_MANY_FILES_ERROR])
    expect(input.value).toBe('')
    expect(focused(c)).toBe(true)
    expect(c.button('attach').element.disabled).toBe(true)

    c.w.findAll('[data-testid="composer-pending-remove"]')[0].trigger('click')
    await flushPromises()
    expect(c.errors()).toEqual([]) // removing clears them
    await c.pick([file('огромный.zip', 'application/zip', MAX_FILE_BYTES + 1)])
    expect(c.errors()).toEqual(['огромный.zip превышает 30 МБ'])
    await c.pick([file('ok.txt', 'text/plain')])
    expect(c.errors()).toEqual([])
    expect(c.pendingNames()).toHaveLength(10)
  })

  it('shows pictures as previews and other files as labelled boxes with their size', async () => {
    const c = setup()
    await c.pick([file('кот.jpg', 'image/jpeg'), file('клип.mp4', 'video/mp4'), file('архив.zip', '', 1536)])
    const items = c.w.findAll('[data-testid="composer-pending-item"]')
    expect(items.map((i) => i.attributes('data-type'))).toEqual(['image', 'video', 'file'])
    expect(items[0].get('img').attributes('src')).toBe('blob:preview-1')
    expect(items[1].get('video').attributes('src')).toBe('blob:preview-2')
    expect(items[2].get('[data-testid="composer-pending-ext"]').text()).toBe('ZIP')
    expect(items[2].get('[data-testid="composer-pending-size"]').text()).toBe('1.5 KB')
    c.w.unmount() // previews do not outlive the composer
    expect(vi.mocked(URL.revokeObjectURL).mock.calls).toEqual([['blob:preview-1'], ['blob:preview-2']])
  })

  it('a pasted file is attached instead of inserted; a text paste is left to the field', async () => {
    const c = setup()
    const shot = await c.paste([file('image.png', 'image/png')])
    expect(shot.defaultPrevented).toBe(true)
    expect(c.pendingNames()).toEqual(['image.png'])
    const text = await c.paste([])
    expect(text.defaultPrevented).toBe(false)
    // all refused: nothing was added, so the paste goes on as usual
    const refused = await c.paste([file('big.png', 'image/png', MAX_FILE_BYTES + 1)])
    expect(refused.defaultPrevented).toBe(false)
    expect(c.errors()).toEqual(['big.png превышает 30 МБ'])
  })

  it('dropped files are attached; a drag without files is not taken over', async () => {
    const c = setup()
    const over = await c.drag('dragover', [])
    expect(over.defaultPrevented).toBe(true)
    const drop = await c.drag('drop', [file('a.pdf'), file('b.pdf')])
    expect(drop.defaultPrevented).toBe(true)
    expect(c.pendingNames()).toEqual(['a.pdf', 'b.pdf'])
    expect(focused(c)).toBe(true)
    const textDrag = await c.drag('dragover', [], ['text/plain'])
    expect(textDrag.defaultPrevented).toBe(false)
  })

  it('without an attachment handler the clip is disabled and pasted or dropped files are ignored', async () => {
    const c = setup({ onSendAttachments: undefined })
    expect(c.button('attach').element.disabled).toBe(true)
    expect((await c.paste([file('image.png', 'image/png')])).defaultPrevented).toBe(false)
    expect((await c.drag('dragover', [])).defaultPrevented).toBe(false)
    expect((await c.drag('drop', [file('a.pdf')])).defaultPrevented).toBe(false)
    expect(c.pendingNames()).toEqual([])
  })
})

describe('MessageComposer reply and edit bars', () => {
  it('the reply bar names the trimmed sender and the preview; its close raises cancel-reply', async () => {
    const c = setup()
    await c.w.setProps({ replyToMessage: message({ type: 'image', content: '  ' }) })
    await flushPromises()
    expect(focused(c)).toBe(true)
    const bar = c.w.get('[data-testid="composer-reply-bar"]')
    expect(bar.get('[data-testid="composer-bar-title"]').text()).toBe('Борис')
    expect(bar.get('[data-testid="composer-bar-preview"]').text()).toBe('Фото')
    await bar.get('[data-testid="composer-bar-close"]').trigger('click')
    expect(c.w.emitted('cancel-reply')).toHaveLength(1)

    await c.w.setProps({ replyToMessage: message({ senderName: '' }) })
    expect(c.w.get('[data-testid="composer-reply-bar"] [data-testid="composer-bar-title"]').text()).toBe(
      'Сообщение',
    )
  })

  it('edit mode fills the field; Enter submits the edit, not a message, and keeps the pending files', async () => {
    const c = setup()
    await c.pick([file('a.pdf')])
    await c.w.setProps({ editingMessage: message() })
    await flushPromises()
    expect(c.field().element.value).toBe('исходный текст')
    expect(focused(c)).toBe(true)
    const bar = c.w.get('[data-testid="composer-edit-bar"]')
    expect(bar.get('[data-testid="composer-bar-title"]').text()).toBe('Редактирование')
    expect(bar.get('[data-testid="composer-bar-preview"]').text()).toBe('исходный текст')

    await c.type(' исправлено ')
    await c.press('Enter')
    expect(c.w.emitted('edit-submit')).toEqual([['исправлено']])
    expect(c.w.emitted('cancel-edit')).toHaveLength(1)
    expect(c.w.emitted('send')).toBeUndefined()
    expect(c.onSendAttachments).not.toHaveBeenCalled()
    expect(c.field().element.value).toBe('')
    expect(c.pendingNames()).toEqual(['a.pdf'])
  })

  it('an emptied edit does not submit; the bar close empties the field and raises cancel-edit', async () => {
    const c = setup({ editingMessage: message({ content: null, type: 'file' }) })
    await flushPromises()
    expect(c.field().element.value).toBe('')
    expect(c.w.get('[data-testid="composer-edit-bar"] [data-testid="composer-bar-preview"]').text()).toBe(
      'Файл',
    )
    await c.press('Enter')
    expect(c.w.emitted('edit-submit')).toBeUndefined()
    expect(c.w.find('[data-testid="composer-edit-bar"]').exists()).toBe(true)

    await c.type('черновик')
    await c.w.get('[data-testid="composer-edit-bar"] [data-testid="composer-bar-close"]').trigger('click')
    expect(c.field().element.value).toBe('')
    expect(c.w.emitted('cancel-edit')).toHaveLength(1)
  })

  it('both bars may show at once; the sticker button exists only with its handler', async () => {
    const c = setup({ editingMessage: message(), replyToMessage: message({ id: 7 }) })
    expect(c.w.find('[data-testid="composer-edit-bar"]').exists()).toBe(true)
    expect(c.w.find('[data-testid="composer-reply-bar"]').exists()).toBe(true)
    expect(c.button('sticker').exists()).toBe(false)
    await c.w.setProps({ onSendSticker: vi.fn(), onSendVoice: vi.fn() })
    expect(c.button('sticker').attributes('title')).toBe('Стикеры')
    await c.type('')
    expect(c.button('voice').element.disabled).toBe(false)
  })
})

describe('MessageComposer drafts', () => {
  afterEach(() => runSessionResets())

  it('each conversation keeps its own text and files; an edit shows over the draft and ends with the chat', async () => {
    const c = setup({ conversationId: 1 })
    await c.type('для Бориса')
    await c.pick([file('a.png', 'image/png')])
    await c.w.setProps({ conversationId: 3 })
    expect(c.field().element.value).toBe('')
    expect(c.pendingNames()).toEqual([])
    await c.type('для Карины')
    await c.press('Enter')
    expect(c.w.emitted('send')).toEqual([['для Карины', null]])
    expect(c.onSendAttachments).not.toHaveBeenCalled()

    await c.w.setProps({ conversationId: 1 })
    expect(c.field().element.value).toBe('для Бориса')
    expect(c.pendingNames()).toEqual(['a.png'])
    // the bar is gone and comes back (another page): the draft is still there, previews alive
    c.w.unmount()
    expect(URL.revokeObjectURL).not.toHaveBeenCalled()
    const again = setup({ conversationId: 1 })
    expect(again.field().element.value).toBe('для Бориса')
    expect(again.pendingNames()).toEqual(['a.png'])

    await again.w.setProps({ editingMessage: message() })
    await flushPromises()
    expect(again.field().element.value).toBe('исходный текст')
    await again.type('правка')
    await again.w.setProps({ editingMessage: null })
    expect(again.field().element.value).toBe('для Бориса')
    expect(composerDraft(1).text).toBe('для Бориса')
  })

  it('a refused edit comes back with the typed text and the reason', async () => {
    const c = setup({
      conversationId: 1,
      editingMessage: message(),
      editText: 'мой текст',
      editError: 'Нельзя',
    })
    await flushPromises()
    expect(c.field().element.value).toBe('мой текст')
    expect(c.w.get('[data-testid="composer-edit-bar"] [data-testid="composer-bar-error"]').text()).toBe(
      'Нельзя',
    )
  })

  it('a discarded draft and a sign-out release the previews of the files', async () => {
    const c = setup({ conversationId: 1 })
    await c.pick([file('a.png', 'image/png')])
    await c.w.setProps({ conversationId: 2 })
    await c.pick([file('b.png', 'image/png')])
    discardDraft(1)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-1')
    await runSessionResets()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-2')
    expect(c.pendingNames()).toEqual([])
    expect(composerDraft(2).attachments).toEqual([])
  })
})
