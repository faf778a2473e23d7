import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { USER_ID_KEY } from '../session/tokens'
import { useUserStore } from '../users/userStore'

const token = vi.hoisted(() => ({ fetchVoiceToken: vi.fn() }))
const upload = vi.hoisted(() => ({ sendDiagnosticsReport: vi.fn() }))
const roomRef = vi.hoisted(() => ({ room: null as unknown }))
const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn() }))
vi.mock('../toast', () => ({ toast: toasts }))
vi.mock('../services/communityApi', async (original) => ({ ...(await original<object>()), ...token }))
vi.mock('../services/diagnostics', () => upload)
vi.mock('./room', () => ({ getCallRoom: () => roomRef.room }))

const { isScreenShareIdentity, screenShareIdentityFor, screenShareOwnerIdentity, screenShareOwnerOf } =
  await import('./screenShareIdentity')
const {
  captureDisplayMedia,
  screenShareBitrate,
  startNativeCallScreenShare,
  startNativeScreenShare,
  stopNativeCallScreenShare,
  stopNativeScreenShare,
  toggleCallScreenShare,
  NATIVE_OTHER_CONTEXT,
  NATIVE_ONLY_IN_DESKTOP,
} = await import('./screenShare')
const { formatScreenShareReport, useScreenShareErrorReport } = await import('./screenShareReport')
const state = await import('./callState')
import type { NativeScreenShareRequest } from './types'

const START = 'start_native_screen_share'
const STOP = 'stop_native_screen_share'
const DIAG = 'collect_screen_share_diagnostics'

/** An answer the test gives when it chooses. */
function held<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const request = (over: Partial<NativeScreenShareRequest> = {}): NativeScreenShareRequest => ({
  owner: 'call',
  roomName: 'room-1',
  sourceId: 'monitor:1',
  sourceName: 'Экран 1',
  mode: 'screen',
  ...over,
})

const invoked = (command: string) => fake.calls.filter((c) => c.command === command)
const { report, dismiss, send, setComment } = useScreenShareErrorReport()

let fake: FakeBridge

beforeEach(() => {
  localStorage.setItem(USER_ID_KEY, 'u1')
  setActivePinia(createPinia())
  fake = installFakeBridge()
  fake.handle(START, () => null)
  fake.handle(STOP, () => null)
  fake.handle(DIAG, () => {
    throw 'command collect_screen_share_diagnostics is not available in this build'
  })
  token.fetchVoiceToken.mockResolvedValue({ token: 'tok', url: 'ws://127.0.0.1:7880' })
  upload.sendDiagnosticsReport.mockResolvedValue(undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(async () => {
  await stopNativeScreenShare()
  dismiss()
  state.currentCall.value = null
  state.callError.value = null
  state.callScreenShareEnabled.value = false
  state.localScreenSharePublication.value = null
  roomRef.room = null
  removeFakeBridge()
  localStorage.clear()
  vi.useRealTimers()
})

describe('screen identities and bitrate', () => {
  it.each([
    [1920, 1080, 60, 6_220_800],
    [1280, 720, 30, 1_500_000],
    [3840, 2160, 60, 10_000_000],
  ])('screenShareBitrate(%i, %i, %i) = %i', (w, h, fps, bps) =>
    expect(screenShareBitrate(w, h, fps)).toBe(bps),
  )

  it('tells screen identities and their owners; the own share has none', () => {
    expect(screenShareIdentityFor('u2')).toBe('u2-screen')
    expect(isScreenShareIdentity('u2-screen')).toBe(true)
    expect(isScreenShareIdentity('u2')).toBe(false)
    expect(screenShareOwnerIdentity('u2-screen')).toBe('u2')
    expect(screenShareOwnerIdentity('u2')).toBe('u2')
    expect(screenShareOwnerOf('u2-screen')).toBe('u2')
    expect(screenShareOwnerOf('u2')).toBe('u2')
    expect(screenShareOwnerOf('u1-screen')).toBeNull()
    expect(screenShareOwnerOf('')).toBeNull()
  })
})

describe('captureDisplayMedia', () => {
  function stubDisplayMedia(impl: (c: DisplayMediaStreamOptions) => Promise<MediaStream>) {
    const getDisplayMedia = vi.fn(impl)
    vi.stubGlobal('navigator', { mediaDevices: { getDisplayMedia } })
    return getDisplayMedia
  }
  const track = (kind: string) => ({ kind, stop: vi.fn() }) as unknown as MediaStreamTrack
  const stream = (...tracks: MediaStreamTrack[]) =>
    ({
      getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
      getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    }) as unknown as MediaStream
  afterEach(() => vi.unstubAllGlobals())

  it('refuses the native mode and a browser without display capture', async () => {
    await expect(captureDisplayMedia('native')).rejects.toThrow('native capture is handled separately')
    vi.stubGlobal('navigator', { mediaDevices: {} })
    await expect(captureDisplayMedia('screen')).rejects.toThrow('getDisplayMedia не поддерживается')
  })

  it.each([
    ['screen', 'monitor'],
    ['window', 'window'],
    ['tab', 'browser'],
  ] as const)(
    'mode %s asks for the surface %s at the given rate, with raw stereo sound',
    async (mode, surface) => {
      const v = track('video')
      const gdm = stubDisplayMedia(async () => stream(v))
      expect(await captureDisplayMedia(mode, 30)).toEqual({ videoTrack: v, audioTrack: undefined })
      const asked = gdm.mock.calls[0]![0]
      expect(asked.video).toMatchObject({
        displaySurface: surface,
        frameRate: { ideal: 30 },
        width: { ideal: 1920 },
      })
      expect(asked.audio).toMatchObject({
        echoCancellation: false,
        autoGainControl: false,
        channelCount: { ideal: 2 },
      })
    },
  )

  it('sound only: falls back to a 1×1 video dropped at once, but never asks again after the user said no', async () => {
    const v = track('video')
    const a = track('audio')
    const gdm = stubDisplayMedia(async (c) => {
      if (c.video === false) throw new TypeError('video is required')
      return stream(v, a)
    })
    expect(await captureDisplayMedia('audio')).toEqual({ audioTrack: a })
    expect(gdm.mock.calls[1]![0].video).toEqual({ width: 1, height: 1 })
    expect(v.stop).toHaveBeenCalled()

    const denied = stubDisplayMedia(async () => {
      throw new DOMException('denied', 'NotAllowedError')
    })
    await expect(captureDisplayMedia('audio')).rejects.toThrow('denied')
    expect(denied).toHaveBeenCalledTimes(1)
  })
})

describe("the call's browser share", () => {
  function roomDouble() {
    const track = { mediaStreamTrack: new EventTarget() }
    const publication = { track }
    return {
      publication,
      setScreenShareEnabled: vi.fn(async () => publication),
      unpublishTrack: vi.fn(async () => undefined),
    }
  }

  it('publishes with the share options, then unpublishes the same track; nothing without a room', async () => {
    await toggleCallScreenShare()
    expect(state.callScreenShareEnabled.value).toBe(false)

    const room = roomDouble()
    roomRef.room = room
    await toggleCallScreenShare()
    expect(room.setScreenShareEnabled).toHaveBeenCalledWith(
      true,
      {
        audio: { echoCancellation: true, noiseSuppression: false, autoGainControl: false },
        resolution: { width: 1920, height: 1080, frameRate: 60 },
        contentHint: 'motion',
      },
      {
        videoCodec: 'h264',
        simulcast: false,
        degradationPreference: 'maintain-framerate',
        screenShareEncoding: { maxBitrate: 6_220_800, maxFramerate: 60 },
      },
    )
    expect(state.callScreenShareEnabled.value).toBe(true)
    expect(state.localScreenSharePublication.value).toBe(room.publication)

    await toggleCallScreenShare()
    expect(room.unpublishTrack).toHaveBeenCalledWith(room.publication.track)
    expect(state.callScreenShareEnabled.value).toBe(false)
    expect(state.localScreenSharePublication.value).toBeNull()
  })

  it('a refusal leaves it off; a share stopped from outside turns it off', async () => {
    const room = roomDouble()
    roomRef.room = room
    room.setScreenShareEnabled.mockRejectedValueOnce(new Error('Permission denied'))
    await expect(toggleCallScreenShare()).rejects.toThrow('Permission denied')
    expect(state.callScreenShareEnabled.value).toBe(false)

    await toggleCallScreenShare()
    room.publication.track.mediaStreamTrack.dispatchEvent(new Event('ended'))
    expect(state.callScreenShareEnabled.value).toBe(false)
    expect(state.localScreenSharePublication.value).toBeNull()
  })

  it('a call torn down while the picker is open records nothing', async () => {
    const room = roomDouble()
    const picked = held<typeof room.publication>()
    room.setScreenShareEnabled.mockReturnValueOnce(picked.promise)
    roomRef.room = room
    const toggled = toggleCallScreenShare()
    roomRef.room = null
    picked.resolve(room.publication)
    await toggled
    expect(state.callScreenShareEnabled.value).toBe(false)
    expect(state.localScreenSharePublication.value).toBeNull()
  })
})

describe('the native share', () => {
  it.each([
    ['screen', 'system', true],
    ['window', 'app', true],
    ['audio', 'app', false],
  ] as const)('mode %s sends audioMode %s and captureVideo %s', async (mode, audioMode, captureVideo) => {
    await startNativeScreenShare(request({ mode }))
    expect(invoked(START)[0]!.args).toEqual({
      url: 'ws://127.0.0.1:7880',
      token: 'tok',
      sourceId: 'monitor:1',
      captureVideo,
      captureAudio: true,
      audioMode,
      captureQuality: 'medium',
      captureFps: 30,
    })
  })

  it("asks a token for the user's screen identity under its display name and records the share", async () => {
    useUserStore().ingestDisplay('u1', 'Алиса')
    await startNativeScreenShare(
      request({ owner: 'voice', roomName: 'ch-7', mode: 'window', captureAudio: false }),
    )
    expect(token.fetchVoiceToken).toHaveBeenCalledWith('ch-7', 'u1-screen', '\u2068Алиса\u2069 (экран)', [
      'screen_share',
      'screen_share_audio',
    ])
    expect(state.nativeScreenShareState.value).toEqual({
      owner: 'voice',
      roomName: 'ch-7',
      sourceId: 'monitor:1',
      sourceName: 'Экран 1',
      mode: 'window',
      captureAudio: false,
    })
    expect(state.nativeCallScreenShareActive.value).toBe(false)
  })

  it('outside the shell it fails at once; without a user it fails with a report', async () => {
    removeFakeBridge()
    await expect(startNativeScreenShare(request())).rejects.toThrow(NATIVE_ONLY_IN_DESKTOP)
    expect(report.value).toBeNull()
    fake = installFakeBridge()
    localStorage.removeItem(USER_ID_KEY)
    await expect(startNativeScreenShare(request())).rejects.toThrow('not authenticated')
    expect(report.value?.error).toBe('not authenticated')
    expect(fake.calls.map((c) => c.command)).not.toContain(START)
  })

  it('a share of one owner refuses the other owner without a report; the same owner is a no-op', async () => {
    await startNativeScreenShare(request({ owner: 'voice' }))
    await expect(startNativeScreenShare(request({ owner: 'call' }))).rejects.toThrow(NATIVE_OTHER_CONTEXT)
    await startNativeScreenShare(request({ owner: 'voice', sourceId: 'window:0x2a' }))
    expect(invoked(START)).toHaveLength(1)
    expect(state.nativeScreenShareState.value?.sourceId).toBe('monitor:1')
    expect(report.value).toBeNull()
  })

  it('overlapping starts: the other owner is refused, the same owner joins the one in flight', async () => {
    const answer = held()
    fake.handle(START, () => answer.promise)
    const first = startNativeScreenShare(request({ owner: 'call' }))
    await expect(startNativeScreenShare(request({ owner: 'voice' }))).rejects.toThrow(NATIVE_OTHER_CONTEXT)
    const joined = startNativeScreenShare(request({ owner: 'call' }))
    await vi.waitFor(() => expect(invoked(START)).toHaveLength(1))
    answer.resolve(null)
    await Promise.all([first, joined])
    expect(invoked(START)).toHaveLength(1)
    expect(state.nativeCallScreenShareActive.value).toBe(true)
  })

  it('a failed start stops what the native side began, reports the error and fails with it', async () => {
    fake.handle(START, () => {
      throw 'audio capture failed: device not found'
    })
    await expect(startNativeScreenShare(request({ fps: 60 }))).rejects.toThrow(
      'audio capture failed: device not found',
    )
    expect(invoked(STOP)).toHaveLength(1)
    expect(state.nativeScreenShareState.value).toBeNull()
    expect(report.value).toMatchObject({
      error: 'audio capture failed: device not found',
      context: {
        owner: 'call',
        roomName: 'room-1',
        sourceId: 'monitor:1',
        sourceName: 'Экран 1',
        mode: 'screen',
        fps: 60,
      },
      system: undefined,
      comment: '',
      sent: false,
      sending: false,
      failed: false,
    })
  })

  it('a failed token request reports without asking the native side for anything', async () => {
    token.fetchVoiceToken.mockRejectedValueOnce(new Error('Нет доступа к комнате'))
    await expect(startNativeScreenShare(request())).rejects.toThrow('Нет доступа к комнате')
    expect(invoked(START)).toHaveLength(0)
    expect(invoked(STOP)).toHaveLength(0)
    expect(report.value?.error).toBe('Нет доступа к комнате')
  })

  it('stop without a record invokes nothing; a failing stop still clears the record', async () => {
    await stopNativeScreenShare()
    expect(invoked(STOP)).toHaveLength(0)
    await startNativeScreenShare(request())
    fake.handle(STOP, () => {
      throw 'capture stop failed'
    })
    await stopNativeScreenShare()
    expect(invoked(STOP)).toHaveLength(1)
    expect(state.nativeScreenShareState.value).toBeNull()
  })

  it('stopNativeCallScreenShare leaves a voice-owned share running', async () => {
    await startNativeScreenShare(request({ owner: 'voice' }))
    await stopNativeCallScreenShare()
    expect(invoked(STOP)).toHaveLength(0)
    expect(state.nativeScreenShareState.value?.owner).toBe('voice')
  })

  it('a call-owned start that answers after the hang-up is stopped and records nothing', async () => {
    state.currentCall.value = {
      callId: 9,
      callerId: 'u1',
      calleeId: 'u2',
      roomName: 'room-9',
      type: 'audio',
      participants: [],
    }
    const answer = held()
    fake.handle(START, () => answer.promise)
    const started = startNativeCallScreenShare('monitor:1', 'Экран 1', 'screen')
    await vi.waitFor(() => expect(invoked(START)).toHaveLength(1))
    // the call's reset
    state.currentCall.value = null
    const stopped = stopNativeCallScreenShare()
    answer.resolve(null)
    await Promise.all([started, stopped])
    expect(invoked(STOP)).toHaveLength(1)
    expect(state.nativeScreenShareState.value).toBeNull()
    expect(state.callError.value).toBeNull()
    expect(report.value).toBeNull()
  })

  it('a share that ends by itself clears its record and says why on the call; a build without a client is remembered', async () => {
    state.currentCall.value = {
      callId: 7,
      callerId: 'u1',
      calleeId: 'u2',
      roomName: 'room-7',
      type: 'audio',
      participants: [],
    }
    await startNativeCallScreenShare('window:0x2a', 'Блокнот', 'window')
    expect(state.nativeScreenShareState.value?.owner).toBe('call')
    fake.deliver('native-screen-share-ended', { reason: 'the connection to the media room was lost' })
    const lost = 'Связь с комнатой прервалась — демонстрация остановлена, начните её снова'
    expect(state.nativeScreenShareState.value).toBeNull()
    expect(state.callError.value).toBe(lost)
    expect(state.nativeScreenShareEnded.value).toBe(lost)
    expect(invoked(STOP)).toHaveLength(0) // the native side has stopped it already

    await startNativeCallScreenShare('window:0x2a', 'Блокнот', 'window')
    expect(state.nativeScreenShareEnded.value).toBeNull()
    fake.deliver('native-screen-share-ended', { reason: 'the shared window was closed' })
    expect(state.callError.value).toBe('Источник для демонстрации не найден — выберите другой экран или окно')
    fake.deliver('native-screen-share-ended', { reason: 'the shared window was closed' })
    expect(state.nativeScreenShareState.value).toBeNull() // a second word changes nothing

    fake.handle(START, () => {
      throw 'media room client is not available in this build'
    })
    await startNativeCallScreenShare('window:0x2a', 'Блокнот', 'window')
    expect(state.nativeScreenShareUnavailable.value).toBe(
      'Демонстрация экрана недоступна в этой версии приложения',
    )
    state.nativeScreenShareUnavailable.value = null
  })

  it("why a past share ended is forgotten with the call's reset and at sign-out, never shown in a later call", async () => {
    const { resetCall } = await import('./callReset')
    const { runSessionResets } = await import('../session/sessionReset')
    const ended = (reason: string) => fake.deliver('native-screen-share-ended', { reason })
    for (const forget of [resetCall, runSessionResets]) {
      state.currentCall.value = {
        callId: 8,
        callerId: 'u1',
        calleeId: 'u2',
        roomName: 'room-8',
        type: 'audio',
        participants: [],
      }
      await startNativeCallScreenShare('window:0x2a', 'Блокнот', 'window')
      ended('the shared window was closed')
      expect(state.nativeScreenShareEnded.value).toBe(
        'Источник для демонстрации не найден — выберите другой экран или окно',
      )
      await forget()
      expect(state.nativeScreenShareEnded.value, forget.name).toBeNull()
    }
  })

  it('asked as the dialog opens, the shell says whether this build can share at all', async () => {
    const { checkNativeShareSystem } = await import('./screenShare')
    fake.handle(DIAG, () => ({
      audioLoopbackOk: false,
      logTail: [],
      roomClientError: 'media room client is not available in this build',
    }))
    expect((await checkNativeShareSystem())?.roomClientError).toBe(
      'media room client is not available in this build',
    )
    expect(state.nativeScreenShareUnavailable.value).toBe(
      'Демонстрация экрана недоступна в этой версии приложения',
    )
    fake.handle(DIAG, () => ({ audioLoopbackOk: true, logTail: [], roomClientError: null }))
    await checkNativeShareSystem()
    expect(state.nativeScreenShareUnavailable.value).toBeNull()
    // no answer at all (an older shell, a time-out) keeps what was known
    state.nativeScreenShareUnavailable.value = 'x'
    fake.handle(DIAG, () => {
      throw 'command collect_screen_share_diagnostics is not available in this build'
    })
    expect(await checkNativeShareSystem()).toBeUndefined()
    expect(state.nativeScreenShareUnavailable.value).toBe('x')
    state.nativeScreenShareUnavailable.value = null
  })

  it('a start after a cancelled one waits until its share is stopped', async () => {
    const answer = held()
    fake.handle(START, () => answer.promise)
    void startNativeScreenShare(request({ owner: 'call' }))
    await vi.waitFor(() => expect(invoked(START)).toHaveLength(1))
    void stopNativeScreenShare()
    fake.handle(START, () => null)
    const next = startNativeScreenShare(request({ owner: 'voice' }))
    answer.resolve(null)
    await next
    expect(fake.calls.map((c) => c.command).filter((c) => c === START || c === STOP)).toEqual([
      START,
      STOP,
      START,
    ])
    expect(state.nativeScreenShareState.value?.owner).toBe('voice')
  })

  it("a call's failed start is said on its status line in Russian, the engine's words in the log", async () => {
    state.currentCall.value = {
      callId: 3,
      callerId: 'u1',
      calleeId: 'u2',
      roomName: 'room-3',
      type: 'audio',
      participants: [],
    }
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.handle(START, () => {
      throw 'timed out waiting for the first capture frame'
    })
    await startNativeCallScreenShare('window:0x2a', 'Блокнот', 'window', 'original', 60, false)
    expect(invoked(START)[0]!.args).toMatchObject({
      captureFps: 60,
      captureQuality: 'original',
      captureAudio: false,
    })
    expect(state.callError.value).toBe('Не удалось начать нативный захват экрана')
    expect(logged.mock.calls.some((c) => c.join(' ').includes('[call] startNativeScreenShare failed:'))).toBe(
      true,
    )
    expect(toasts.error).not.toHaveBeenCalled()

    // a cause the person can act on has its own words (the share's sound here); our own Russian as it is
    for (const [thrown, text] of [
      ['audio capture failed: device not found', /^Звук для демонстрации недоступен.*без звука$/],
      [new Error('Уже идёт нативная демонстрация экрана в другом контексте'), /^Уже идёт нативная/],
    ] as const) {
      fake.handle(START, () => {
        throw thrown
      })
      await startNativeCallScreenShare('monitor:1', 'Экран 1', 'screen')
      expect(state.callError.value).toMatch(text)
    }

    // the next start that works takes the failure off the line
    fake.handle(START, () => null)
    await startNativeCallScreenShare('monitor:1', 'Экран 1', 'screen')
    expect(state.nativeScreenShareState.value?.owner).toBe('call')
    expect(state.callError.value).toBeNull()
  })
})

describe('the error report', () => {
  const system = {
    osProduct: 'Windows 11 Pro',
    osBuild: '22631',
    osDisplayVersion: '23H2',
    rdpSession: false,
    audioLoopbackOk: false,
    audioLoopbackError: null,
    logTail: ['[native_capture] a', '[native_capture] b'],
    sourceCount: 4,
    monitorCount: 1,
  }
  const context = {
    owner: 'call',
    roomName: 'room-1',
    sourceId: 'monitor:1',
    sourceName: 'Экран 1',
    mode: 'screen',
    fps: 30,
  }

  it('waits at most 3 s for the diagnostics: then the report has no system part', async () => {
    vi.useFakeTimers()
    fake.handle(DIAG, () => new Promise(() => undefined))
    const { reportScreenShareError } = useScreenShareErrorReport()
    let done = false
    void reportScreenShareError(context, new Error('boom')).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(2999)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
    expect(report.value?.system).toBeUndefined()
    expect(formatScreenShareReport(report.value!)).not.toContain('ОС:')
  })

  it('formats three lines without comment and system data, and every part with them', async () => {
    const { reportScreenShareError } = useScreenShareErrorReport()
    await reportScreenShareError({ ...context, fps: undefined }, 'nothing to capture')
    expect(formatScreenShareReport(report.value!).split('\n')).toEqual([
      'Отчёт об ошибке Kavronet',
      'Ошибка: nothing to capture',
      'Контекст: call | monitor:1 | screen |  fps',
    ])

    fake.handle(DIAG, () => system)
    await reportScreenShareError(context, new Error('boom'))
    setComment('нажал «Начать»')
    expect(formatScreenShareReport(report.value!)).toBe(
      [
        'Отчёт об ошибке Kavronet',
        'Ошибка: boom',
        'Контекст: call | monitor:1 | screen | 30 fps',
        'Комментарий: нажал «Начать»',
        'ОС: Windows 11 Pro 23H2 (build 22631)',
        'RDP-сессия: нет',
        'Звук (loopback): ошибка: неизвестно',
        'Лог:',
        '[native_capture] a',
        '[native_capture] b',
      ].join('\n'),
    )
  })

  it('sends the body in its key order with the version, once at a time; a failure keeps the report', async () => {
    fake.handle(DIAG, () => system)
    fake.handle('plugin:app|version', () => '0.10.0')
    const { reportScreenShareError } = useScreenShareErrorReport()
    await reportScreenShareError(context, new Error('boom'))
    setComment('ой')
    const delivered = held()
    upload.sendDiagnosticsReport.mockReturnValueOnce(delivered.promise)
    const first = send()
    expect(await send()).toBe(false)
    expect(report.value?.sending).toBe(true)
    await vi.waitFor(() => expect(upload.sendDiagnosticsReport).toHaveBeenCalledTimes(1))
    delivered.reject(new Error('502'))
    expect(await first).toBe(false)
    expect(report.value).toMatchObject({ failed: true, sending: false, sent: false, comment: 'ой' })

    expect(await send()).toBe(true)
    expect(report.value).toMatchObject({ sent: true, sending: false, failed: false })
    const body = upload.sendDiagnosticsReport.mock.calls[1]![0] as Record<string, unknown>
    expect(Object.keys(body)).toEqual([
      'error',
      'owner',
      'room_name',
      'source_id',
      'source_name',
      'mode',
      'fps',
      'comment',
      'client_ts',
      'os_product',
      'os_build',
      'os_display_version',
      'rdp_session',
      'audio_loopback_ok',
      'audio_loopback_error',
      'log_tail',
      'app_version',
    ])
    expect(body).toMatchObject({
      error: 'boom',
      comment: 'ой',
      audio_loopback_error: null,
      app_version: '0.10.0',
    })
  })

  it('without a report send answers false; an answer for a replaced report leaves the new one alone', async () => {
    expect(await send()).toBe(false)
    const { reportScreenShareError } = useScreenShareErrorReport()
    await reportScreenShareError(context, new Error('first'))
    const delivered = held()
    upload.sendDiagnosticsReport.mockReturnValueOnce(delivered.promise)
    const first = send()
    await reportScreenShareError(context, new Error('second'))
    delivered.resolve(undefined)
    expect(await first).toBe(true)
    expect(report.value).toMatchObject({ error: 'second', sent: false, sending: false })
  })
})
