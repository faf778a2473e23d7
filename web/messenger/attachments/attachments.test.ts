import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { Attachment } from '@/core/messaging/models'
import { useUploadProgress } from '@/core/messaging/uploadProgress'
import {
  extensionLabel,
  humanReadableSize,
  splitFileName,
  videoFormatLabel,
  videoSizeText,
} from './attachmentText'

const media = vi.hoisted(() => ({ getCachedMediaUrl: vi.fn() }))
const signing = vi.hoisted(() => ({ getSignedMediaUrl: vi.fn() }))
const save = vi.hoisted(() => vi.fn(async () => null))
const plyr = vi.hoisted(() => ({
  created: [] as {
    el: HTMLElement
    options: Record<string, unknown>
    poster?: string
    destroy: () => void
  }[],
}))

vi.mock('@/core/media/mediaCache', () => media)
vi.mock('@/core/services/mediaApi', () => signing)
vi.mock('@/messenger/actions/saveAttachmentToDisk', () => ({ saveAttachmentToDisk: save }))
vi.mock('plyr', () => ({
  default: class {
    poster?: string
    destroy = vi.fn()
    constructor(
      readonly el: HTMLElement,
      readonly options: Record<string, unknown>,
    ) {
      plyr.created.push(this)
    }
  },
}))

const { default: MessageAttachment } = await import('./MessageAttachment.vue')
const { default: ImageViewer } = await import('./ImageViewer.vue')
const { default: VideoPlayer } = await import('./VideoPlayer.vue')

function attachment(fields: Partial<Attachment> = {}): Attachment {
  return {
    id: 1,
    mediaId: 'm1',
    type: 'image',
    fileName: 'photo.jpg',
    fileSize: 2048,
    mimeType: 'image/jpeg',
    isVideoCircle: false,
    ...fields,
  }
}

beforeEach(() => {
  media.getCachedMediaUrl.mockReset()
  signing.getSignedMediaUrl.mockReset().mockResolvedValue({ accessUrl: 'https://m/poster.jpg', expiresAt: 0 })
  save.mockReset()
  plyr.created.length = 0
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('size and name texts', () => {
  it('a name splits before its extension; labels upper-case the extension', () => {
    const long = 'quarterly-report-final-v2.pdf'.padStart(30, 'x')
    expect(splitFileName(long)).toEqual({ stem: long.slice(0, -4), extension: '.pdf' })
    expect(splitFileName('.bashrc')).toEqual({ stem: '.bashrc', extension: '' })
    expect(splitFileName('readme')).toEqual({ stem: 'readme', extension: '' })
    expect(extensionLabel(long)).toBe('PDF')
    expect(extensionLabel('readme')).toBe('README')
    expect(extensionLabel('')).toBe('FILE')
  })

  it.each([
    [0, '0 B', ''],
    [1023, '1023 B', '1023 Б'],
    [1024, '1.0 KB', '1 КБ'],
    [1536, '1.5 KB', '1.5 КБ'],
    [5 * 1024 * 1024, '5.0 MB', '5 МБ'],
    [3 * 1024 ** 3, '3072.0 MB', '3 ГБ'],
  ])('%i bytes: file row %s, video caption %s', (bytes, row, caption) => {
    expect(humanReadableSize(bytes)).toBe(row)
    expect(videoSizeText(bytes)).toBe(caption)
  })

  it('video format: the extension, else the MIME subtype', () => {
    expect(videoFormatLabel('clip.mov', 'video/quicktime')).toBe('MOV')
    expect(videoFormatLabel('clip', 'video/mp4')).toBe('MP4')
    expect(videoFormatLabel('', '')).toBe('')
  })
})

describe('MessageAttachment', () => {
  it('an image loads its thumbnail, falling back to the full picture; two failures show "Ошибка"', async () => {
    media.getCachedMediaUrl.mockRejectedValueOnce(new Error('x')).mockResolvedValueOnce('https://m/full.jpg')
    const ok = mount(MessageAttachment, { props: { attachment: attachment({ width: 400, height: 200 }) } })
    expect(ok.find('[data-testid=attachment-loading]').attributes('style')).toContain(
      'aspect-ratio: 400 / 200',
    )
    await flushPromises()
    expect(media.getCachedMediaUrl.mock.calls).toEqual([
      ['m1', 'thumbnail'],
      ['m1', 'full'],
    ])
    expect(ok.find('img').attributes('src')).toBe('https://m/full.jpg')

    media.getCachedMediaUrl.mockRejectedValue(new Error('x'))
    const bad = mount(MessageAttachment, { props: { attachment: attachment() } })
    await flushPromises()
    expect(bad.find('[data-testid=attachment-failed]').text()).toBe('Ошибка')
  })

  it('a picture address of another scheme counts as a failure', async () => {
    media.getCachedMediaUrl.mockResolvedValue('javascript:alert(1)')
    const w = mount(MessageAttachment, { props: { attachment: attachment() } })
    await flushPromises()
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('[data-testid=attachment-failed]').exists()).toBe(true)
  })

  it('while uploading the picture is blurred with the registry percentage; without an entry its own fields', async () => {
    const uploads = useUploadProgress()
    const localUrl = `blob:${window.location.origin}/p1`
    uploads.register('cm-1', [{ fileName: 'a.jpg', fileSize: 1, mimeType: 'image/jpeg', localUrl }])
    uploads.updateProgress('cm-1', 0, 42)
    const a = attachment({ mediaId: '', localUrl, uploadStatus: 'uploading', uploadProgress: 5 })
    const w = mount(MessageAttachment, {
      props: { attachment: a, clientMessageId: 'cm-1', attachmentIndex: 0 },
    })
    await flushPromises()
    expect(media.getCachedMediaUrl).not.toHaveBeenCalled()
    expect(w.find('img').attributes('src')).toBe(localUrl)
    expect(w.find('img').classes()).toContain('blur-md')
    expect(w.find('[data-testid=upload-progress]').text()).toBe('42%')
    uploads.cleanup('cm-1')
    await flushPromises()
    expect(w.find('[data-testid=upload-progress]').text()).toBe('5%')
  })

  it('an upload at 100 % shows that it is finishing; a failed send shows a failed mark, not a percentage', async () => {
    const uploads = useUploadProgress()
    const localUrl = `blob:${window.location.origin}/p2`
    uploads.register('cm-2', [{ fileName: 'a.jpg', fileSize: 1, mimeType: 'image/jpeg', localUrl }])
    uploads.updateProgress('cm-2', 0, 100)
    const a = attachment({ mediaId: '', localUrl, uploadStatus: 'uploading', uploadProgress: 0 })
    const w = mount(MessageAttachment, {
      props: { attachment: a, clientMessageId: 'cm-2', attachmentIndex: 0 },
    })
    await flushPromises()
    expect(w.get('[data-testid=upload-progress]').text()).toBe('Завершение…')
    uploads.cleanup('cm-2')
    await w.setProps({ sendFailed: true })
    expect(w.find('[data-testid=upload-progress]').exists()).toBe(false)
    expect(w.get('[data-testid=upload-failed]').text()).toBe('Не отправлено')
    expect(w.find('img').classes()).toContain('blur-md')
  })

  it('a click on a picture opens the viewer on the full picture; a failed lookup opens nothing', async () => {
    media.getCachedMediaUrl
      .mockResolvedValueOnce('https://m/thumb.jpg')
      .mockResolvedValueOnce('https://m/full.jpg')
    const w = mount(MessageAttachment, { props: { attachment: attachment() }, attachTo: document.body })
    await flushPromises()
    await w.find('img').trigger('click')
    await flushPromises()
    expect(document.querySelector('[data-testid=image-viewer] img')?.getAttribute('src')).toBe(
      'https://m/full.jpg',
    )
    document.querySelector<HTMLElement>('[aria-label=close]')!.click()
    await flushPromises()
    expect(document.querySelector('[data-testid=image-viewer]')).toBeNull()

    media.getCachedMediaUrl.mockRejectedValueOnce(new Error('gone'))
    await w.find('img').trigger('click')
    await flushPromises()
    expect(document.querySelector('[data-testid=image-viewer]')).toBeNull()
    expect(w.find('[data-testid=attachment-failed]').exists()).toBe(true)
  })

  it('a file row shows name, label and size and saves on click; its right-click menu saves too and the event goes on', async () => {
    media.getCachedMediaUrl.mockResolvedValue('https://m/f')
    const a = attachment({ type: 'file', fileName: 'отчёт.pdf', fileSize: 1536, mimeType: 'application/pdf' })
    const w = mount(MessageAttachment, { props: { attachment: a }, attachTo: document.body })
    await flushPromises()
    expect(w.find('[data-testid=attachment-file]').text()).toBe('отчёт.pdfPDF · 1.5 KB')

    // a long name is shown whole, to be cut by its box, and its tooltip names the file in full
    const long = 'Квартальный отчёт отдела продаж за третий квартал 2025 года (итоговый).pdf'
    const other = mount(MessageAttachment, { props: { attachment: { ...a, fileName: long } } })
    await flushPromises()
    const name = other.find('[data-testid=attachment-name]')
    expect([name.attributes('title'), name.text()]).toEqual([long, long])
    expect(name.findAll('span').map((part) => part.text())).toEqual([long.slice(0, -4), '.pdf'])
    other.unmount()
    await w.find('[data-testid=attachment-file]').trigger('click')
    const expected = { mediaId: 'm1', fileName: 'отчёт.pdf', fileSize: 1536, mimeType: 'application/pdf' }
    expect(save).toHaveBeenLastCalledWith(expected)

    const row = vi.fn()
    document.body.addEventListener('contextmenu', row)
    await w.find('[data-testid=attachment-file]').trigger('contextmenu', { clientX: 50, clientY: 60 })
    expect(row).toHaveBeenCalledTimes(1)
    expect((row.mock.calls[0][0] as MouseEvent).defaultPrevented).toBe(true)
    const menu = document.querySelector<HTMLElement>('[data-testid=attachment-menu]')!
    expect(menu.style.left).toBe('50px')
    expect(menu.textContent).toContain('Сохранить как')
    save.mockClear()
    menu.querySelector('button')!.click()
    await flushPromises()
    expect(save).toHaveBeenCalledWith(expected)
    expect(document.querySelector('[data-testid=attachment-menu]')).toBeNull()
    document.body.removeEventListener('contextmenu', row)
  })

  it('a portrait video sits in a 20rem box without the height limit; its poster is the signed thumbnail', async () => {
    media.getCachedMediaUrl.mockResolvedValue('https://m/v.mp4')
    const a = attachment({
      type: 'video',
      fileName: 'v',
      mimeType: 'video/mp4',
      width: 720,
      height: 1280,
      thumbnailMediaId: 't1',
    })
    const w = mount(MessageAttachment, { props: { attachment: a } })
    await flushPromises()
    expect(signing.getSignedMediaUrl).toHaveBeenCalledWith('t1', true)
    const box = w.find('.w-80')
    expect(box.attributes('style')).toContain('--kavr-video-max-height: none')
    expect(w.find('video').attributes('src')).toBe('https://m/v.mp4')
    expect(w.find('video').attributes('poster')).toBe('https://m/poster.jpg')
  })
})

describe('ImageViewer', () => {
  async function open() {
    const w = mount(ImageViewer, {
      props: { src: 'https://m/p.jpg', visible: true },
      attachTo: document.body,
    })
    await flushPromises()
    const layer = document.querySelector<HTMLElement>('[data-testid=image-viewer]')!
    const img = () => layer.querySelector('img')!.style.transform
    return { w, layer, img }
  }
  const wheel = (el: HTMLElement, deltaY: number) =>
    el.dispatchEvent(new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true }))
  const mouse = (el: HTMLElement, type: string, x: number, y: number) =>
    el.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }))

  it('the wheel zooms between 1 and 5 only', async () => {
    const { layer, img } = await open()
    wheel(layer, 100)
    await flushPromises()
    expect(img()).toContain('scale(1)')
    for (let i = 0; i < 12; i++) wheel(layer, -100)
    await flushPromises()
    expect(img()).toContain('scale(5)')
  })

  it('at scale 1 a click zooms to 1.5 and no drag starts; above 1 a drag pans and its click does not zoom', async () => {
    const { layer, img } = await open()
    mouse(layer, 'mousedown', 0, 0)
    mouse(layer, 'mousemove', 50, 50)
    await flushPromises()
    expect(img()).toBe('translate(0px, 0px) scale(1)')
    layer.click()
    await flushPromises()
    expect(img()).toBe('translate(0px, 0px) scale(1.5)')
    mouse(layer, 'mousedown', 10, 10)
    mouse(layer, 'mousemove', 40, 30)
    mouse(layer, 'mouseup', 40, 30)
    layer.click()
    await flushPromises()
    expect(img()).toBe('translate(30px, 20px) scale(1.5)')
    // zooming back out to 1 re-centres the picture
    document.querySelector<HTMLElement>('[aria-label="zoom out"]')!.click()
    await flushPromises()
    expect(img()).toBe('translate(0px, 0px) scale(1)')
  })

  it('only Escape and the close button close it; showing it again resets the zoom', async () => {
    const { w, layer } = await open()
    layer.click()
    layer.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(w.emitted('close')).toHaveLength(1)
    await w.setProps({ visible: false })
    await w.setProps({ visible: true })
    await flushPromises()
    expect(document.querySelector<HTMLElement>('[data-testid=image-viewer] img')!.style.transform).toContain(
      'scale(1)',
    )
  })
})

describe('VideoPlayer', () => {
  it('creates the player with its controls, the shipped sprite and the ratio; destroys it on unmount', async () => {
    const w = mount(VideoPlayer, {
      props: {
        src: 'https://m/v.mp4',
        poster: 'https://m/p.jpg',
        mediaStyle: { width: '400px', maxWidth: '100%', maxHeight: '16rem', aspectRatio: '16 / 9' },
        fileName: 'clip.webm',
        fileSize: 1536,
        width: 1920,
        height: 1080,
        mimeType: 'video/webm',
        durationSeconds: 75.9,
      },
    })
    await flushPromises()
    expect(plyr.created).toHaveLength(1)
    const p = plyr.created[0]
    expect(p.options).toMatchObject({
      controls: [
        'play-large',
        'play',
        'progress',
        'current-time',
        'duration',
        'mute',
        'volume',
        'fullscreen',
      ],
      fullscreen: { enabled: true },
      iconUrl: '/plyr.svg',
      ratio: '1920:1080',
    })
    expect(p.poster).toBe('https://m/p.jpg')
    await w.setProps({ poster: 'https://m/p2.jpg' })
    expect(p.poster).toBe('https://m/p2.jpg')
    expect(w.find('video').attributes('style')).toBe('aspect-ratio: 16 / 9;')
    expect(w.find('[data-testid=video-caption]').text()).toBe('clip.webm · 1920×1080 · 1:15 · WEBM · 1.5 КБ')
    w.unmount()
    expect(p.destroy).toHaveBeenCalled()
  })

  it('no caption while blurred; a bare video names itself "Видео"; no ratio without dimensions', async () => {
    const blurred = mount(VideoPlayer, { props: { src: 'x', blur: true, fileName: 'a.mp4' } })
    expect(blurred.find('[data-testid=video-caption]').exists()).toBe(false)
    expect(blurred.find('video').classes()).toContain('blur-md')
    const bare = mount(VideoPlayer, {
      props: { src: 'x', mimeType: 'video/mp4', mediaStyle: { width: '1px' } },
    })
    await flushPromises()
    expect(bare.find('[data-testid=video-caption]').text()).toBe('Видео · MP4')
    expect(bare.find('video').attributes('style')).toBeUndefined()
    expect(plyr.created.at(-1)!.options.ratio).toBeUndefined()
  })
})
