import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '@/core/shell/fake-bridge'

interface ToastCall {
  kind: 'loading' | 'success' | 'error' | 'dismiss'
  message?: string
  options?: {
    id?: string
    description?: string
    action?: { label: string; onClick: () => void }
    cancel?: { label: string; onClick: () => void }
  }
}

const toasts = vi.hoisted(() => [] as ToastCall[])
vi.mock('@/core/toast', () => {
  const rec = (kind: ToastCall['kind']) => (message?: string, options?: ToastCall['options']) => {
    toasts.push(kind === 'dismiss' ? { kind, options: { id: message } } : { kind, message, options })
  }
  return {
    toast: { loading: rec('loading'), success: rec('success'), error: rec('error'), dismiss: rec('dismiss') },
  }
})
const signed = vi.hoisted(() => vi.fn())
vi.mock('@/core/services/mediaApi', () => ({ getSignedMediaUrl: signed }))

const { formatFileSize, newDownloadId, saveAttachmentToDisk, saveFilters, suggestedFileName } =
  await import('./saveAttachmentToDisk')

const { saveMessageAttachment } = await import('./saveMessageAttachment')

const URL = 'http://127.0.0.1:9/media/m1?sig=abc'
const PICKED = '/home/alice/Документы/report.pdf'
let bridge: FakeBridge

const saveCalls = () => bridge.calls.filter((c) => c.command === 'save_remote_file')
const last = () => toasts[toasts.length - 1]
const downloadId = () => saveCalls()[0].args.downloadId as string
const progress = (fields: Record<string, unknown>) =>
  bridge.deliver('download-progress', {
    download_id: downloadId(),
    downloaded: 0,
    total: 0,
    message: null,
    ...fields,
  })

beforeEach(() => {
  toasts.length = 0
  signed.mockReset().mockResolvedValue({ accessUrl: URL, expiresAt: Date.now() + 3_600_000 })
  bridge = installFakeBridge()
  bridge.handle('plugin:dialog|save', () => PICKED)
  bridge.handle('save_remote_file', () => null)
  bridge.handle('cancel_download', () => null)
  bridge.handle('reveal_in_folder', () => null)
  bridge.handle('plugin:shell|open', () => null)
})
afterEach(() => removeFakeBridge())

describe('helpers', () => {
  it.each([
    ['report.pdf', 'PDF', 'pdf'],
    ['Archive.TAR.GZ', 'GZ', 'gz'],
    ['README', 'Все файлы', '*'],
    ['.bashrc', 'Все файлы', '*'],
    ['trailing.', 'Все файлы', '*'],
  ])('filters of %s', (name, filterName, ext) => {
    expect(saveFilters(name)).toEqual([{ name: filterName, extensions: [ext] }])
  })

  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [2.25 * 1024 * 1024, '2.3 MB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('size %s is %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })

  it('download ids are the time and eight random digits, in base 36', () => {
    expect(newDownloadId()).toMatch(/^[0-9a-z]+-[0-9a-z]{1,8}$/)
    expect(newDownloadId()).not.toBe(newDownloadId())
  })

  it.each([
    ['../../.bashrc', '.bashrc'],
    ['C:\\Windows\\System32\\evil.dll', 'evil.dll'],
    ['/etc/', 'file'],
    ['..', 'file'],
    ['a\u0000b\nc.txt', 'abc.txt'],
    ['фото 1.jpg', 'фото 1.jpg'],
    // Bidirectional controls would show "aexe.txt" for a name that saves as an .exe.
    ['a\u202Etxt.exe', 'atxt.exe'],
    ['\u2067report\u2069.pdf\u200F', 'report.pdf'],
    ['x\u202Dgpj.\u202Cexe\u061C\u200E\u202A\u202B\u2066\u2068', 'xgpj.exe'],
  ])('the dialog starts from %j as %j', (name, expected) => {
    expect(suggestedFileName(name)).toBe(expected)
  })
})

describe('saveAttachmentToDisk in the desktop shell', () => {
  it('downloads into exactly the picked path and follows it in one toast to success', async () => {
    const result = await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'report.pdf', fileSize: 2048 })
    expect(result).toEqual({ filePath: PICKED, fileName: 'report.pdf' })

    const dialog = bridge.calls.find((c) => c.command === 'plugin:dialog|save')!
    expect(dialog.args).toEqual({
      options: {
        title: 'Сохранить файл',
        defaultPath: 'report.pdf',
        filters: [{ name: 'PDF', extensions: ['pdf'] }],
      },
    })
    expect(saveCalls()).toHaveLength(1)
    expect(saveCalls()[0].args).toEqual({ url: URL, path: PICKED, downloadId: expect.any(String) })
    expect(bridge.listenerCount('download-progress')).toBe(1)

    const id = toasts[0].options!.id
    expect(toasts[0]).toMatchObject({
      kind: 'loading',
      message: 'Скачивание report.pdf…',
      options: { description: '2 KB' },
    })

    // No announced length: the percentage comes from the attachment's size.
    progress({ status: 'start' })
    progress({ status: 'progress', downloaded: 1024 })
    expect(last()).toMatchObject({ kind: 'loading', options: { id, description: '50% · 1 KB из 2 KB' } })
    // Another download's events leave this toast alone.
    const before = toasts.length
    bridge.deliver('download-progress', {
      download_id: 'other',
      downloaded: 5,
      total: 10,
      status: 'done',
      message: null,
    })
    expect(toasts).toHaveLength(before)

    progress({ status: 'done', downloaded: 2048 })
    expect(last()).toMatchObject({ kind: 'success', message: 'Сохранено: report.pdf', options: { id } })
    expect(bridge.listenerCount('download-progress')).toBe(0)

    const { action, cancel } = last().options!
    expect([cancel!.label, action!.label]).toEqual(['Открыть папку', 'Открыть'])
    cancel!.onClick()
    action!.onClick()
    await vi.waitFor(() =>
      expect(bridge.calls.slice(-2)).toEqual([
        { command: 'reveal_in_folder', args: { path: PICKED } },
        { command: 'plugin:shell|open', args: { path: PICKED } },
      ]),
    )
  })

  it('an announced length wins; without any length only the bytes are shown', async () => {
    await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.bin', fileSize: 100 })
    progress({ status: 'progress', downloaded: 512, total: 2048 })
    expect(last().options!.description).toBe('25% · 512 B из 2 KB')

    toasts.length = 0
    bridge.calls.length = 0
    await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.bin' })
    expect(toasts[0].options!.description).toBe('')
    progress({ status: 'progress', downloaded: 3072 })
    expect(last().options!.description).toBe('3 KB')
  })

  it('a file name pointing elsewhere only names the file the dialog suggests', async () => {
    bridge.handle(
      'plugin:dialog|save',
      (args) => `/home/alice/${(args.options as { defaultPath: string }).defaultPath}`,
    )
    await saveAttachmentToDisk({ mediaId: 'm1', fileName: '../../../etc/cron.d/job' })
    expect(saveCalls()[0].args.path).toBe('/home/alice/job')
  })

  it('a failed download ends in the error toast and never in success', async () => {
    await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt' })
    const id = toasts[0].options!.id
    progress({ status: 'start' })
    progress({ status: 'error', message: 'HTTP 404' })
    expect(last()).toMatchObject({
      kind: 'error',
      message: 'Не удалось сохранить a.txt',
      options: { id, description: 'HTTP 404' },
    })
    // The error toast carries none of the loading toast's buttons.
    expect(last().options!.cancel).toBeUndefined()
    progress({ status: 'done', downloaded: 10 })
    expect(toasts.some((t) => t.kind === 'success')).toBe(false)
    expect(bridge.listenerCount('download-progress')).toBe(0)

    await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'b.txt' })
    bridge.deliver('download-progress', {
      download_id: saveCalls()[1].args.downloadId,
      downloaded: 0,
      total: 0,
      status: 'error',
      message: null,
    })
    expect(last().options!.description).toBe('Неизвестная ошибка')
  })

  it('cancelling from the toast aborts the download, removes the toast and ignores what still arrives', async () => {
    await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt', fileSize: 10 })
    progress({ status: 'progress', downloaded: 5 })
    const cancel = last().options!.cancel!
    expect(cancel.label).toBe('Отмена')
    cancel.onClick()
    await vi.waitFor(() =>
      expect(bridge.calls.filter((c) => c.command === 'cancel_download')).toEqual([
        { command: 'cancel_download', args: { downloadId: downloadId() } },
      ]),
    )
    expect(last()).toEqual({ kind: 'dismiss', options: { id: toasts[0].options!.id } })
    expect(bridge.listenerCount('download-progress')).toBe(0)
    const count = toasts.length
    progress({ status: 'done', downloaded: 10 })
    expect(toasts).toHaveLength(count)
  })

  it('a cancel that overtakes the start request is sent again once the download is filed', async () => {
    let started!: () => void
    bridge.handle('save_remote_file', () => new Promise<null>((r) => (started = () => r(null))))
    const saving = saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt' })
    await vi.waitFor(() => expect(saveCalls()).toHaveLength(1))
    toasts[0].options!.cancel!.onClick()
    const cancels = () => bridge.calls.filter((c) => c.command === 'cancel_download').length
    await vi.waitFor(() => expect(cancels()).toBe(1))
    started()
    await saving
    await vi.waitFor(() => expect(cancels()).toBe(2))
    expect(toasts.some((t) => t.kind === 'success' || t.kind === 'error')).toBe(false)
  })

  it('a start that fails shows its text, stops listening and reaches the caller', async () => {
    bridge.handle('save_remote_file', () => {
      throw 'invalid args `url` for command `save_remote_file`'
    })
    await expect(saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt' })).rejects.toThrow(/invalid args/)
    expect(last()).toMatchObject({
      kind: 'error',
      message: 'Не удалось сохранить a.txt',
      options: { description: 'invalid args `url` for command `save_remote_file`' },
    })
    expect(bridge.listenerCount('download-progress')).toBe(0)
  })

  it('a cancelled dialog does nothing; a failed signing reaches the caller before any dialog', async () => {
    bridge.handle('plugin:dialog|save', () => null)
    expect(await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt' })).toBeNull()
    expect(saveCalls()).toHaveLength(0)
    expect(toasts).toHaveLength(0)

    bridge.calls.length = 0
    signed.mockRejectedValueOnce(new Error('forbidden'))
    await expect(saveAttachmentToDisk({ mediaId: 'm1', fileName: 'a.txt' })).rejects.toThrow('forbidden')
    expect(bridge.calls).toHaveLength(0)
    expect(toasts).toHaveLength(0)
  })
})

describe('saveMessageAttachment', () => {
  const attachment = (fields: Record<string, unknown>) => ({
    id: 1,
    mediaId: 'm1',
    type: 'file',
    fileName: '',
    fileSize: 0,
    mimeType: '',
    isVideoCircle: false,
    ...fields,
  })

  it.each([
    ['voice', [attachment({ type: 'audio' })], 'voice.webm'],
    ['sticker', [attachment({ type: 'sticker' })], 'sticker.png'],
    [
      'text',
      [
        attachment({ mediaId: '', fileName: 'a.txt' }),
        attachment({ localUrl: 'blob:x', fileName: 'b.txt' }),
        attachment({ fileName: 'c.txt' }),
      ],
      'c.txt',
    ],
  ])('a %s message saves its first stored attachment as %s', async (type, attachments, name) => {
    await saveMessageAttachment({ type: type as 'text', attachments: attachments as never })
    expect(bridge.calls[0].args).toMatchObject({ options: { defaultPath: name } })
  })

  it('a message with nothing stored saves nothing', async () => {
    expect(
      await saveMessageAttachment({
        type: 'text',
        attachments: [attachment({ localUrl: 'blob:x' })] as never,
      }),
    ).toBeNull()
    expect(bridge.calls).toHaveLength(0)
    expect(signed).not.toHaveBeenCalled()
  })
})

describe('saveAttachmentToDisk in a browser', () => {
  // The signed address is another origin, whose download name the browser would ignore: the bytes
  // are fetched and saved from an object URL of this page's own.
  const bytes = new TextEncoder().encode('%PDF-1.4 отчёт')
  let clicked: Array<{ href: string; download: string; attached: boolean }>
  let saved: Map<string, Blob>

  beforeEach(() => {
    removeFakeBridge()
    clicked = []
    saved = new Map()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download, attached: document.body.contains(this) })
    })
    vi.spyOn(globalThis.URL, 'createObjectURL').mockImplementation((blob) => {
      const url = `blob:http://127.0.0.1/${String(saved.size + 1)}`
      saved.set(url, blob as Blob)
      return url
    })
    vi.spyOn(globalThis.URL, 'revokeObjectURL').mockImplementation(() => undefined)
  })
  afterEach(() => vi.restoreAllMocks())

  it('saves the fetched bytes under the attachment name, with no dialog or toast', async () => {
    const fetched = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(bytes, { status: 200 }))
    expect(await saveAttachmentToDisk({ mediaId: 'm1', fileName: 'фото.jpg' })).toBeNull()
    expect(fetched).toHaveBeenCalledWith(URL)
    expect(clicked).toEqual([{ href: 'blob:http://127.0.0.1/1', download: 'фото.jpg', attached: true }])
    expect(new Uint8Array(await saved.get('blob:http://127.0.0.1/1')!.arrayBuffer())).toEqual(bytes)
    expect(document.querySelector('a[download]')).toBeNull()
    expect(toasts).toHaveLength(0)
  })

  it.each([
    ['an error answer', () => Promise.resolve(new Response('нет', { status: 403 })), 'HTTP 403'],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('%s ends in the error toast and saves nothing', async (_, answer, description) => {
    vi.spyOn(globalThis, 'fetch').mockImplementation(answer)
    await expect(saveAttachmentToDisk({ mediaId: 'm1', fileName: 'фото.jpg' })).rejects.toThrow(description)
    expect(clicked).toEqual([])
    expect(toasts).toEqual([
      { kind: 'error', message: 'Не удалось сохранить фото.jpg', options: { description } },
    ])
  })
})
