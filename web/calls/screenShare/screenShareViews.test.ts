import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '@/core/shell/fake-bridge'
import { Select } from '@/ui/select'
import type { CapturableSource } from './nativeShareSources'

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
const upload = vi.hoisted(() => ({ sendDiagnosticsReport: vi.fn() }))
vi.mock('@/core/toast', () => ({ toast }))
vi.mock('@/core/services/diagnostics', () => upload)

const { default: NativeScreenShareModal } = await import('./NativeScreenShareModal.vue')
const { default: ScreenShareErrorReportDialog } = await import('./ScreenShareErrorReportDialog.vue')
const { useScreenShareErrorReport, nativeScreenShareEnded, resetCall } = await import('@/core/calls')

const SOURCES: CapturableSource[] = [
  { sourceType: 'monitor', id: 'monitor:1', title: 'DELL U2720Q', processName: '' },
  { sourceType: 'window', id: 'window:0x2a', title: 'Без имени — Блокнот', processName: 'notepad.exe' },
  { sourceType: 'monitor', id: 'monitor:2', title: 'Generic PnP Monitor', processName: '' },
  { sourceType: 'window', id: 'window:0x3b', title: 'Калькулятор', processName: 'calc.exe' },
]

const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
const text = () => document.body.textContent ?? ''
const tid = (id: string) => `[data-testid="${id}"]`

let fake: FakeBridge | null = null
let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
  fake = null
  document.body.innerHTML = ''
  useScreenShareErrorReport().dismiss()
  vi.clearAllMocks()
})

const WINDOWS =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2'
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2'
const onSystem = (agent: string) => vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)

describe('NativeScreenShareModal', () => {
  // Sound can be shared only from Windows; most cases run there with a sound source.
  beforeEach(() => onSystem(WINDOWS))

  function shell(sources: CapturableSource[] = SOURCES): FakeBridge {
    fake = installFakeBridge()
    fake.handle('collect_screen_share_diagnostics', () => ({ audioLoopbackOk: true, logTail: [] }))
    fake.handle('list_capturable_windows', () => sources)
    fake.handle('start_native_preview', () => null)
    fake.handle('stop_native_preview', () => null)
    return fake
  }

  async function open(): Promise<VueWrapper> {
    wrapper = mount(NativeScreenShareModal, {
      props: { show: true, 'onUpdate:show': (v: boolean) => wrapper!.setProps({ show: v }) },
      attachTo: document.body,
    })
    await flushPromises()
    return wrapper
  }
  async function reopen(w: VueWrapper) {
    await w.setProps({ show: false })
    await w.setProps({ show: true })
    await flushPromises()
  }
  const previews = () =>
    fake!.calls.filter((c) => c.command.endsWith('native_preview')).map((c) => [c.command, c.args.sourceId])
  function pick(w: VueWrapper, trigger: string, value: string) {
    const select = w.findAllComponents(Select).find((s) => s.find(tid(trigger)).exists())!
    select.vm.$emit('update:modelValue', value)
  }
  async function chooseWindowMode() {
    $<HTMLElement>(`${tid('native-share-mode-window')} button`)!.click()
    await flushPromises()
  }
  const startButton = () => $<HTMLButtonElement>(tid('native-share-start'))!

  it('outside the desktop shell offers nothing and says so', async () => {
    await open()
    expect($(tid('native-share-error'))?.textContent).toBe('Доступно только в десктоп-приложении')
    expect($(tid('native-share-source'))).toBeNull()
    expect(startButton().disabled).toBe(true)
  })

  it("says in Russian that the sources did not load; the shell's words go to the log", async () => {
    fake = installFakeBridge()
    await open()
    expect($(tid('native-share-error'))?.textContent).toBe(
      'Не удалось загрузить источники — закройте окно и откройте его снова',
    )
    expect(console.error).toHaveBeenCalledWith(
      '[native-screen-share] load sources failed:',
      expect.objectContaining({ message: 'Command list_capturable_windows not found' }),
    )
    expect(startButton().disabled).toBe(true)
  })

  it('selects the first monitor and previews it; a preview event shows the still', async () => {
    shell()
    await open()
    expect(previews()).toEqual([
      ['stop_native_preview', undefined],
      ['start_native_preview', 'monitor:1'],
    ])
    expect($(tid('native-share-source'))?.textContent).toContain('Экран: DELL U2720Q')
    expect($('img')).toBeNull()
    expect(text()).toContain('Предпросмотр появится здесь')
    fake!.deliver('native-screen-preview', { data: 'AAAA', sourceId: 'monitor:1' })
    await nextTick()
    expect($<HTMLImageElement>('img[alt="preview"]')?.getAttribute('src')).toBe('data:image/jpeg;base64,AAAA')
  })

  it('switching to windows selects the first window and previews it; a mode without sources cannot start', async () => {
    shell()
    const w = await open()
    await chooseWindowMode()
    expect(previews().at(-1)).toEqual(['start_native_preview', 'window:0x2a'])
    expect($(tid('native-share-source'))?.textContent).toContain('notepad.exe: Без имени — Блокнот')
    expect(text()).toContain('звук выбранного приложения')
    expect(startButton().disabled).toBe(false)

    w.unmount()
    wrapper = null
    document.body.innerHTML = ''
    removeFakeBridge()
    shell(SOURCES.filter((s) => s.sourceType === 'monitor'))
    await open()
    fake!.deliver('native-screen-preview', { data: 'AAAA', sourceId: 'monitor:1' })
    await chooseWindowMode()
    expect($('img')).toBeNull()
    expect(startButton().disabled).toBe(true)
  })

  it('previews one after another and shows only the chosen source; a start in flight at closing is stopped', async () => {
    const bridge = shell()
    // Each preview start answers only when the test lets it.
    const starts: Array<() => void> = []
    bridge.handle(
      'start_native_preview',
      () => new Promise<null>((resolve) => starts.push(() => resolve(null))),
    )
    const w = mount(NativeScreenShareModal, {
      props: { show: true, 'onUpdate:show': (v: boolean) => w.setProps({ show: v }) },
      attachTo: document.body,
    })
    wrapper = w
    await flushPromises()
    expect(previews()).toEqual([
      ['stop_native_preview', undefined],
      ['start_native_preview', 'monitor:1'],
    ])
    pick(w, 'native-share-source', 'monitor:2')
    await flushPromises()
    expect(previews()).toHaveLength(2) // the second waits for the first
    starts.shift()!()
    await flushPromises()
    expect(previews().slice(2)).toEqual([
      ['stop_native_preview', undefined],
      ['start_native_preview', 'monitor:2'],
    ])
    bridge.deliver('native-screen-preview', { data: 'OLD', sourceId: 'monitor:1' })
    await nextTick()
    expect($('img')).toBeNull() // a late still of the first source is not shown under the second
    bridge.deliver('native-screen-preview', { data: 'NEW', sourceId: 'monitor:2' })
    await nextTick()
    expect($<HTMLImageElement>('img[alt="preview"]')?.getAttribute('src')).toBe('data:image/jpeg;base64,NEW')

    bridge.calls.length = 0
    await w.setProps({ show: false })
    starts.shift()!()
    await flushPromises()
    expect(bridge.calls.map((c) => c.command)).toEqual(['stop_native_preview', 'stop_native_preview'])
  })

  it('emits the chosen window with its title, quality "original" and the chosen rate, then closes', async () => {
    shell()
    const w = await open()
    await chooseWindowMode()
    pick(w, 'native-share-source', 'window:0x3b')
    pick(w, 'native-share-fps', '60')
    await flushPromises()
    expect(previews().at(-1)).toEqual(['start_native_preview', 'window:0x3b'])
    startButton().click()
    await flushPromises()
    expect(w.emitted('start')).toEqual([
      [
        {
          sourceId: 'window:0x3b',
          sourceName: 'Калькулятор',
          mode: 'window',
          quality: 'original',
          fps: 60,
          captureAudio: true,
        },
      ],
    ])
    expect((w.props() as { show: boolean }).show).toBe(false)
  })

  const soundBox = () => $(`${tid('native-share-audio')} button`)!
  const soundState = () => ({
    ticked: soundBox().getAttribute('aria-checked') === 'true',
    disabled: soundBox().hasAttribute('disabled'),
    reason: $(tid('native-share-audio-reason'))?.textContent?.trim() ?? null,
  })
  const NO_SOURCE =
    'Звук недоступен: в этой системе нет источника системного звука — демонстрация пойдёт без звука'
  const UNCHECKED =
    'Звук недоступен: не удалось проверить источник системного звука — демонстрация пойдёт без звука'

  it('on Linux the sound option is off and disabled from the first moment, whatever the shell answers', async () => {
    onSystem(LINUX)
    const bridge = shell()
    let answer!: (v: unknown) => void
    bridge.handle('collect_screen_share_diagnostics', () => new Promise((resolve) => (answer = resolve)))
    const w = mount(NativeScreenShareModal, { props: { show: true }, attachTo: document.body })
    wrapper = w
    await flushPromises()
    expect(soundState()).toEqual({ ticked: false, disabled: true, reason: NO_SOURCE })
    // the shell is asked whether this build can share at all; a loopback it reports changes nothing
    answer({ audioLoopbackOk: true, logTail: [], roomClientError: null })
    await flushPromises()
    expect(soundState()).toEqual({ ticked: false, disabled: true, reason: NO_SOURCE })
    startButton().click()
    await flushPromises()
    expect(w.emitted('start')?.[0]?.[0]).toMatchObject({ captureAudio: false })
  })

  it.each([
    [
      'no sound source',
      () => ({ audioLoopbackOk: false, audioLoopbackError: 'device not found', logTail: [] }),
      NO_SOURCE,
    ],
    [
      'a failed diagnostics call',
      () => {
        throw 'A Windows API call failed: EnumWindows'
      },
      UNCHECKED,
    ],
  ])(
    'on Windows, start waits for the shell; %s leaves the sound off and disabled',
    async (_, answer, reason) => {
      const bridge = shell()
      let respond!: () => void
      bridge.handle(
        'collect_screen_share_diagnostics',
        () =>
          new Promise(
            (resolve, reject) =>
              (respond = () => {
                try {
                  resolve(answer())
                } catch (e) {
                  reject(e)
                }
              }),
          ),
      )
      const w = await open()
      expect(soundState().ticked).toBe(true)
      expect(startButton().disabled).toBe(true) // a quick start would ask for sound that may not be there
      respond()
      await flushPromises()
      expect(soundState()).toEqual({ ticked: false, disabled: true, reason })
      startButton().click()
      await flushPromises()
      expect(w.emitted('start')?.[0]?.[0]).toMatchObject({ captureAudio: false })

      // a system with sound keeps it on
      bridge.handle('collect_screen_share_diagnostics', () => ({ audioLoopbackOk: true, logTail: [] }))
      await reopen(w)
      expect(soundState()).toEqual({ ticked: true, disabled: false, reason: null })
      expect(startButton().disabled).toBe(false)
    },
  )

  it('a build without a room client keeps the start off from the opening on, and says why', async () => {
    const bridge = shell()
    let answer!: (v: unknown) => void
    bridge.handle('collect_screen_share_diagnostics', () => new Promise((resolve) => (answer = resolve)))
    const w = await open()
    expect(startButton().disabled).toBe(true) // nothing is started while the shell has not said
    answer({
      audioLoopbackOk: true,
      logTail: [],
      roomClientError: 'media room client is not available in this build',
    })
    await flushPromises()
    expect($(tid('native-share-unavailable'))?.textContent?.trim()).toBe(
      'Демонстрация экрана недоступна в этой версии приложения',
    )
    expect(startButton().disabled).toBe(true)
    startButton().click()
    await flushPromises()
    expect(w.emitted('start')).toBeUndefined()

    // a build that has one
    bridge.handle('collect_screen_share_diagnostics', () => ({
      audioLoopbackOk: true,
      logTail: [],
      roomClientError: null,
    }))
    await reopen(w)
    expect($(tid('native-share-unavailable'))).toBeNull()
    expect(startButton().disabled).toBe(false)
  })

  it("a past share's end is shown until the call that had it is reset", async () => {
    shell()
    nativeScreenShareEnded.value = 'Источник для демонстрации не найден — выберите другой экран или окно'
    const w = await open()
    expect($(tid('native-share-ended'))?.textContent?.trim()).toBe(nativeScreenShareEnded.value)
    resetCall()
    await reopen(w)
    expect($(tid('native-share-ended'))).toBeNull()
  })

  it('closing stops the preview; every opening starts again from the defaults', async () => {
    const bridge = shell()
    const w = await open()
    await chooseWindowMode()
    pick(w, 'native-share-fps', '5')
    $<HTMLElement>(`${tid('native-share-audio')} button`)!.click()
    bridge.deliver('native-screen-preview', { data: 'AAAA', sourceId: 'window:0x2a' })
    await flushPromises()
    expect($(`${tid('native-share-audio')} button`)?.getAttribute('aria-checked')).toBe('false')
    expect($('img')).not.toBeNull()
    bridge.calls.length = 0
    await w.setProps({ show: false })
    await flushPromises()
    expect(bridge.calls.map((c) => c.command)).toEqual(['stop_native_preview'])

    await reopen(w)
    expect(text()).toContain('системный звук')
    expect($('img')).toBeNull()
    startButton().click()
    await flushPromises()
    expect(w.emitted('start')?.at(-1)).toEqual([
      {
        sourceId: 'monitor:1',
        sourceName: 'DELL U2720Q',
        mode: 'screen',
        quality: 'original',
        fps: 30,
        captureAudio: true,
      },
    ])
  })
})

describe('ScreenShareErrorReportDialog', () => {
  const context = {
    owner: 'call',
    roomName: 'r',
    sourceId: 'monitor:1',
    sourceName: 'Экран',
    mode: 'screen',
    fps: 30,
  }
  const { report, reportScreenShareError } = useScreenShareErrorReport()

  async function mountDialog() {
    wrapper = mount(ScreenShareErrorReportDialog, { attachTo: document.body })
    await flushPromises()
  }
  async function typeComment(value: string) {
    const area = $<HTMLTextAreaElement>(tid('screen-share-report-comment'))!
    area.value = value
    area.dispatchEvent(new Event('input'))
    await nextTick()
  }
  const click = async (id: string) => {
    $<HTMLButtonElement>(tid(id))!.click()
    await flushPromises()
  }

  it('opens with a report, has no close button, and a second failure replaces the error and clears the comment', async () => {
    await mountDialog()
    expect($(tid('screen-share-report'))).toBeNull()
    await reportScreenShareError(context, new Error('nothing to capture'))
    await flushPromises()
    expect(text()).toContain('Не удалось начать демонстрацию')
    expect($(tid('screen-share-report-error'))?.textContent?.trim()).toBe('nothing to capture')
    expect(document.body.querySelector('.sr-only')?.textContent).not.toBe('Close')
    await typeComment('нажал кнопку')
    expect(report.value?.comment).toBe('нажал кнопку')

    await reportScreenShareError(context, new Error('timed out waiting for the first capture frame'))
    await flushPromises()
    expect($(tid('screen-share-report-error'))?.textContent?.trim()).toBe(
      'timed out waiting for the first capture frame',
    )
    expect($<HTMLTextAreaElement>(tid('screen-share-report-comment'))!.value).toBe('')
  })

  it('says in Russian what failed, names the system it reports on and closes on Escape', async () => {
    onSystem(LINUX)
    await mountDialog()
    await reportScreenShareError(context, new Error('audio capture failed: device not found'))
    await flushPromises()
    expect($(tid('screen-share-report-reason'))?.textContent).toBe(
      'Звук для демонстрации недоступен в этой системе — начните демонстрацию без звука',
    )
    expect(text()).toContain('Отчёт содержит версию Linux')
    expect(text()).not.toContain('Windows')
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(report.value).toBeNull()
    expect($(tid('screen-share-report'))).toBeNull()
  })

  it('a failed send keeps the typed comment and the dialog; a delivered one thanks and closes', async () => {
    await mountDialog()
    await reportScreenShareError(context, new Error('boom'))
    await flushPromises()
    await typeComment('второй монитор')
    upload.sendDiagnosticsReport.mockRejectedValueOnce(new Error('502'))
    await click('screen-share-report-send')
    expect(toast.error).toHaveBeenCalledWith(
      'Не удалось отправить отчёт. Попробуйте «Скопировать» и отправьте вручную.',
    )
    expect($<HTMLTextAreaElement>(tid('screen-share-report-comment'))!.value).toBe('второй монитор')

    upload.sendDiagnosticsReport.mockResolvedValueOnce(undefined)
    await click('screen-share-report-send')
    expect(upload.sendDiagnosticsReport).toHaveBeenLastCalledWith(
      expect.objectContaining({ comment: 'второй монитор' }),
    )
    expect(toast.success).toHaveBeenCalledWith('Отчёт отправлен, спасибо!')
    expect(report.value).toBeNull()
    expect($(tid('screen-share-report'))).toBeNull()
  })

  it('copies the three-line text without system data and stays open; a refused clipboard says so', async () => {
    const writeText = vi.fn(async (_: string) => undefined)
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    try {
      await mountDialog()
      await reportScreenShareError({ ...context, fps: 60 }, 'nothing to capture')
      await flushPromises()
      await click('screen-share-report-copy')
      expect(writeText).toHaveBeenCalledWith(
        'Отчёт об ошибке Kavronet\nОшибка: nothing to capture\nКонтекст: call | monitor:1 | screen | 60 fps',
      )
      expect(toast.success).toHaveBeenCalledWith('Отчёт скопирован в буфер обмена')
      expect($(tid('screen-share-report'))).not.toBeNull()

      writeText.mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'))
      await click('screen-share-report-copy')
      expect(toast.error).toHaveBeenCalledWith('Не удалось скопировать отчёт')
      await click('screen-share-report-cancel')
      expect(report.value).toBeNull()
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
