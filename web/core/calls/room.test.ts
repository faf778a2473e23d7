import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LocalAudioTrack, LocalVideoTrack, Track } from 'livekit-client'

const chatRequest = vi.hoisted(() => vi.fn())
const resetCall = vi.hoisted(() => vi.fn())
const sounds = vi.hoisted(() => ({ playConnectSound: vi.fn(), stopRingtone: vi.fn() }))
const processors = vi.hoisted(() => [] as { options: unknown; destroy: ReturnType<typeof vi.fn> }[])
const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn() }))
vi.mock('../toast', () => ({ toast: toasts }))

vi.mock('../services/chatClient', () => ({ chatRequest }))
vi.mock('./callReset', () => ({ resetCall, registerCallReset: vi.fn() }))
vi.mock('./callSounds', () => sounds)
vi.mock('livekit-rnnoise-processor', () => ({
  DenoiseTrackProcessor: class {
    destroy = vi.fn(async () => undefined)
    constructor(readonly options: unknown) {
      processors.push(this)
    }
  },
}))

import {
  callConnected,
  callDeafened,
  callDuration,
  callError,
  callMuted,
  callState,
  cameraEnabled,
  followedCallId,
  localCameraTrack,
  micFailed,
  participantsConnected,
  remoteAudioTracks,
  remoteScreenShareAudioTrack,
  remoteScreenShareOwnerId,
  remoteScreenShareVideoTrack,
  remoteVideoTracks,
} from './callState'
import { microphoneRetryRunning } from './microphone'
import {
  connectToRoom,
  ensureMicrophonePermission,
  getCallRoom,
  LOST_ERROR,
  RECONNECTING_TEXT,
  setCallMuted,
  teardownRoom,
  toggleCallDeafen,
  toggleCamera,
  TOKEN_ERROR,
} from './room'
import { setCallRoomFactory, type CallRoom, type RoomHandlers, type CallRoomOptions } from './roomPort'
import { registerVoiceChannel, type VoiceChannelPort } from './voiceChannelSeam'

interface Deferred<T> {
  promise: Promise<T>
  resolve(v: T): void
  reject(e: unknown): void
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function fakeMicTrack(id = 'mic') {
  return {
    id,
    kind: 'audio',
    stop: vi.fn(),
    setProcessor: vi.fn(async () => undefined),
  } as unknown as LocalAudioTrack & { stop: ReturnType<typeof vi.fn>; setProcessor: ReturnType<typeof vi.fn> }
}
const remote = (id: string) => ({ id }) as unknown as Track

/**
 * The room double: it records every microphone call in the order the room carries them out and
 * keeps the microphone's resulting state. `micMode` "auto" answers each enable with a live track;
 * "manual" leaves each enable pending in `pendingMic` for the test to settle.
 */
function makeRoom() {
  let handlers: RoomHandlers | null = null
  const room = {
    options: null as CallRoomOptions | null,
    micMode: 'auto' as 'auto' | 'manual',
    micCalls: [] as boolean[],
    micOn: false,
    micTrack: fakeMicTrack(),
    pendingMic: [] as Deferred<LocalAudioTrack | undefined>[],
    identities: [] as string[],
    cameraTrack: { id: 'cam', stop: vi.fn() } as unknown as LocalVideoTrack,
    cameraFails: false,
    micError: null as unknown,
    emit: () => handlers,
    listen: vi.fn((h: RoomHandlers) => {
      handlers = h
    }),
    removeAllListeners: vi.fn(() => {
      handlers = null
    }),
    connect: vi.fn(async () => handlers?.connected()),
    startAudio: vi.fn(async () => undefined),
    disconnect: vi.fn(async () => undefined),
    remoteIdentities: () => room.identities,
    isMicrophoneLive: () => room.micOn,
    microphoneTrack: () => (room.micOn ? room.micTrack : undefined),
    setMicrophoneEnabled: vi.fn(async (on: boolean) => {
      room.micCalls.push(on)
      if (!on) {
        room.micOn = false
        return undefined
      }
      if (room.micError) throw room.micError
      if (room.micMode === 'manual') {
        const d = deferred<LocalAudioTrack | undefined>()
        room.pendingMic.push(d)
        const track = await d.promise
        room.micOn = !!track
        return track
      }
      room.micOn = true
      return room.micTrack
    }),
    setCameraEnabled: vi.fn(async (on: boolean) => {
      if (room.cameraFails) throw new DOMException('Requested device not found', 'NotFoundError')
      return on ? room.cameraTrack : undefined
    }),
    setScreenShareEnabled: vi.fn(async () => undefined),
    unpublishTrack: vi.fn(async () => undefined),
  }
  return room
}
type FakeRoom = ReturnType<typeof makeRoom>

let rooms: FakeRoom[] = []
let nextRoom: FakeRoom
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.setItem('auth_user_id', 'me')
  rooms = []
  processors.length = 0
  nextRoom = makeRoom()
  setCallRoomFactory((options) => {
    const r = nextRoom
    r.options = options
    rooms.push(r)
    nextRoom = makeRoom()
    return r as unknown as CallRoom
  })
  chatRequest.mockReset().mockResolvedValue({ token: 'tok', url: 'ws://127.0.0.1:7880' })
  resetCall.mockReset()
  toasts.error.mockReset()
  toasts.warning.mockReset()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  registerVoiceChannel(null)
  followedCallId.value = 'c1'
  callState.value = 'active'
  callError.value = null
})

afterEach(() => {
  teardownRoom()
  callMuted.value = false
  callDeafened.value = false
  cameraEnabled.value = false
  callConnected.value = false
  participantsConnected.value = new Map()
  remoteScreenShareVideoTrack.value = null
  remoteScreenShareAudioTrack.value = null
  remoteScreenShareOwnerId.value = null
  setCallRoomFactory(null)
  localStorage.clear()
  vi.useRealTimers()
})

async function joined(type: 'audio' | 'video' = 'audio'): Promise<FakeRoom> {
  const done = connectToRoom('room-1', type)
  await flush()
  await done
  return rooms[rooms.length - 1]
}

describe('connectToRoom', () => {
  it('asks for the token of the room, joins with the options and goes active on connect', async () => {
    callState.value = 'inviting'
    nextRoom.identities = ['bob', 'bob-screen']
    const room = await joined()
    expect(chatRequest).toHaveBeenCalledWith('/v1/voice/token', expect.objectContaining({ method: 'POST' }))
    const body = JSON.parse(chatRequest.mock.calls[0][1].body)
    expect(body.room).toBe('room-1')
    expect(typeof body.device_id).toBe('string')
    expect(room.connect).toHaveBeenCalledWith('ws://127.0.0.1:7880', 'tok')
    expect(room.options).toMatchObject({
      adaptiveStream: true,
      dynacast: true,
      audioCaptureDefaults: {
        noiseSuppression: false,
        echoCancellation: true,
        autoGainControl: true,
        deviceId: 'default',
      },
      publishDefaults: { videoCodec: 'h264', videoEncoding: { maxBitrate: 4_000_000, maxFramerate: 30 } },
    })
    expect(callState.value).toBe('active')
    expect(callConnected.value).toBe(true)
    expect(sounds.stopRingtone).toHaveBeenCalled()
    expect(sounds.playConnectSound).toHaveBeenCalledTimes(1)
    expect([...participantsConnected.value.keys()]).toEqual(['bob'])
    expect(room.micCalls).toEqual([true])
    await vi.advanceTimersByTimeAsync(3000)
    expect(callDuration.value).toBe(3)
  })

  it('is single-flight: a second call while joining or joined does nothing', async () => {
    const token = deferred<unknown>()
    chatRequest.mockReturnValueOnce(token.promise)
    const first = connectToRoom('room-1', 'audio')
    await connectToRoom('room-1', 'audio')
    token.resolve({ token: 'tok', url: 'ws://127.0.0.1:7880' })
    await flush()
    await first
    await connectToRoom('room-1', 'audio')
    expect(rooms).toHaveLength(1)
    expect(chatRequest).toHaveBeenCalledTimes(1)
  })

  it('creates no room when the call is reset or replaced while the token is asked for', async () => {
    for (const interrupt of [() => teardownRoom(), () => (followedCallId.value = 'c2')]) {
      followedCallId.value = 'c1'
      const token = deferred<unknown>()
      chatRequest.mockReturnValueOnce(token.promise)
      const attempt = connectToRoom('room-1', 'audio')
      await flush()
      interrupt()
      token.resolve({ token: 'tok', url: 'ws://127.0.0.1:7880' })
      await flush()
      await attempt
      expect(rooms).toHaveLength(0)
      expect(callError.value).toBeNull()
    }
  })

  it('a token without url fails visibly, tears down and keeps the call', async () => {
    chatRequest.mockResolvedValueOnce({ token: 'tok' })
    await joined()
    expect(callError.value).toBe(TOKEN_ERROR)
    expect(getCallRoom()).toBeNull()
    expect(callState.value).toBe('active')
  })

  it('carries the voice channel mute and deafen over, leaves it and keeps the microphone off', async () => {
    const disconnectVoice = vi.fn(async () => undefined)
    const port: VoiceChannelPort = {
      isJoined: () => true,
      voiceMuted: () => true,
      voiceDeafened: () => true,
      toggleVoiceMute: vi.fn(),
      toggleVoiceDeafen: vi.fn(),
      setVoiceMuted: vi.fn(),
      disconnectVoice,
    }
    registerVoiceChannel(async () => port)
    const room = await joined()
    expect(disconnectVoice).toHaveBeenCalled()
    expect([callMuted.value, callDeafened.value]).toEqual([true, true])
    expect(room.micCalls).toEqual([])
    // undeafening keeps the mute the user had in the channel
    toggleCallDeafen()
    await flush()
    expect(callMuted.value).toBe(true)
    expect(room.micOn).toBe(false)
  })

  it('a video call turns the camera on; a missing camera leaves an audio call and says why', async () => {
    const room = await joined('video')
    expect(cameraEnabled.value).toBe(true)
    expect(localCameraTrack.value).toBe(room.cameraTrack)
    teardownRoom()
    nextRoom.cameraFails = true
    await joined('video')
    expect(getCallRoom()).not.toBeNull()
    expect(callError.value).toBeNull()
    expect(localCameraTrack.value).toBeNull()
    expect(cameraEnabled.value).toBe(false)
    expect(toasts.error).toHaveBeenCalledWith('Камера не найдена — подключите камеру и попробуйте снова')
  })

  it("a join that fails in the library's words shows a Russian line", async () => {
    nextRoom.connect.mockRejectedValueOnce(new Error('could not establish signal connection: timed out'))
    await joined()
    expect(callError.value).toBe(
      'Ошибка подключения — проверьте интернет, завершите звонок и попробуйте снова',
    )
    expect(console.error).toHaveBeenCalledWith('[call] joining the call room failed:', expect.any(Error))
  })
})

describe('microphone', () => {
  it('a missing or refused microphone is said once and the call goes on listening', async () => {
    for (const [error, text] of [
      [
        new DOMException('Requested device not found', 'NotFoundError'),
        'Микрофон не найден — подключите микрофон и попробуйте снова',
      ],
      [new DOMException('Permission denied', 'NotAllowedError'), /^Нет доступа к микрофону/],
    ] as const) {
      toasts.warning.mockReset()
      nextRoom.micError = error
      const room = await joined()
      expect(getCallRoom()).toBe(room)
      expect(callError.value).toBeNull()
      expect(micFailed.value).toBe(false)
      expect(callMuted.value).toBe(true)
      expect(microphoneRetryRunning()).toBe(false)
      await vi.advanceTimersByTimeAsync(30_000)
      expect(room.micCalls).toEqual([true])
      expect(toasts.warning).toHaveBeenCalledTimes(1)
      expect(toasts.warning.mock.calls[0]![0]).toMatch(text)
      // the button tries again when the person asks
      room.micError = null
      setCallMuted(false)
      await flush()
      expect(room.micOn).toBe(true)
      teardownRoom()
      callMuted.value = false
    }
  })

  it('a busy microphone is retried', async () => {
    nextRoom.micError = new DOMException('Could not start audio source', 'NotReadableError')
    const room = await joined()
    expect(micFailed.value).toBe(true)
    expect(microphoneRetryRunning()).toBe(true)
    room.micError = null
    await vi.advanceTimersByTimeAsync(3_000)
    expect(room.micOn).toBe(true)
    expect(micFailed.value).toBe(false)
    expect(toasts.warning).not.toHaveBeenCalled()
  })

  it('waits 25 s for the first enable after a teardown and 8 s for later ones', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await vi.advanceTimersByTimeAsync(24_999)
    expect(micFailed.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await attempt
    expect(micFailed.value).toBe(true)
    const room = rooms[0]
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    expect(micFailed.value).toBe(false)

    setCallMuted(true)
    await flush()
    setCallMuted(false)
    await vi.advanceTimersByTimeAsync(7_999)
    expect(micFailed.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(micFailed.value).toBe(true)
    // the same track answering late is a success
    room.pendingMic[1].resolve(room.micTrack)
    await flush()
    expect(micFailed.value).toBe(false)

    teardownRoom()
    nextRoom.micMode = 'manual'
    const again = connectToRoom('room-1', 'audio')
    await vi.advanceTimersByTimeAsync(8_000)
    expect(micFailed.value).toBe(false)
    await vi.advanceTimersByTimeAsync(17_000)
    await again
    expect(micFailed.value).toBe(true)
  })

  it('a timed-out enable never overlaps the retry, and its late track is taken with a suppressor', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await vi.advanceTimersByTimeAsync(25_000)
    await attempt
    const room = rooms[0]
    expect(microphoneRetryRunning()).toBe(true)
    await vi.advanceTimersByTimeAsync(9_000)
    expect(room.setMicrophoneEnabled).toHaveBeenCalledTimes(1)
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    // no retry requests were queued up behind it either
    expect(room.setMicrophoneEnabled).toHaveBeenCalledTimes(1)
    expect(microphoneRetryRunning()).toBe(false)
    expect(micFailed.value).toBe(false)
    expect(room.micTrack.setProcessor).toHaveBeenCalledTimes(1)
    expect(processors[0].options).toEqual({ workletCDNURL: `${window.location.origin}/` })
  })

  it('the late track of a torn-down room is stopped, never published', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await vi.advanceTimersByTimeAsync(25_000)
    await attempt
    const room = rooms[0]
    teardownRoom()
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    expect(room.micTrack.stop).toHaveBeenCalled()
    expect(room.micTrack.setProcessor).not.toHaveBeenCalled()
  })

  it('a failed enable retries every 3 s while active and unmuted; a muted user gets no retries', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await flush()
    const room = rooms[0]
    room.pendingMic[0].reject(new Error('NotReadableError'))
    await flush()
    await attempt
    expect(micFailed.value).toBe(true)
    // the first step runs at once
    expect(room.setMicrophoneEnabled).toHaveBeenCalledTimes(2)
    room.pendingMic[1].resolve(undefined)
    await vi.advanceTimersByTimeAsync(3_000)
    expect(room.setMicrophoneEnabled).toHaveBeenCalledTimes(3)
    room.pendingMic[2].resolve(undefined)
    await flush()

    setCallMuted(true)
    await flush()
    const afterMute = room.setMicrophoneEnabled.mock.calls.length
    await vi.advanceTimersByTimeAsync(12_000)
    expect(room.micCalls.slice(afterMute)).toEqual([])
    expect(micFailed.value).toBe(false)
  })

  it('a mute while the enable is pending leaves the microphone off', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await flush()
    const room = rooms[0]
    setCallMuted(true)
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    await attempt
    expect(callMuted.value).toBe(true)
    expect(room.micOn).toBe(false)
    expect(micFailed.value).toBe(false)
  })

  it('mute, unmute while an enable is pending ends with the microphone on', async () => {
    nextRoom.micMode = 'manual'
    const attempt = connectToRoom('room-1', 'audio')
    await flush()
    const room = rooms[0]
    setCallMuted(true)
    setCallMuted(false)
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    await attempt
    expect(room.micOn).toBe(true)
    expect(callMuted.value).toBe(false)
  })

  it.each([
    { name: 'deafen, undeafen', before: false, steps: ['deafen', 'undeafen'], muted: false },
    { name: 'muted, deafen, undeafen', before: true, steps: ['deafen', 'undeafen'], muted: true },
    {
      name: 'deafen, unmute, undeafen',
      before: false,
      steps: ['deafen', 'unmute', 'undeafen'],
      muted: false,
    },
    {
      name: 'muted, deafen, unmute, undeafen',
      before: true,
      steps: ['deafen', 'unmute', 'undeafen'],
      muted: false,
    },
    {
      name: 'deafen, unmute, mute, undeafen',
      before: false,
      steps: ['deafen', 'unmute', 'mute', 'undeafen'],
      muted: true,
    },
  ])('$name leaves the microphone as shown', async ({ before, steps, muted }) => {
    const room = await joined()
    if (before) setCallMuted(true)
    for (const step of steps) {
      if (step === 'deafen' || step === 'undeafen') toggleCallDeafen()
      else setCallMuted(step === 'mute')
      await flush()
    }
    expect(callDeafened.value).toBe(false)
    expect(callMuted.value).toBe(muted)
    expect(room.micOn).toBe(!muted)
  })

  it('after a reconnection a lost microphone is asked for again and a new track gets its own suppressor', async () => {
    const room = await joined()
    const first = room.micTrack
    expect(first.setProcessor).toHaveBeenCalledTimes(1)
    room.micOn = false
    room.micTrack = fakeMicTrack('mic-2')
    room.emit()!.reconnected()
    await flush()
    expect(room.micCalls).toEqual([true, true])
    expect(room.micTrack.setProcessor).toHaveBeenCalledTimes(1)
    expect(processors).toHaveLength(2)
    expect(processors[0].destroy).toHaveBeenCalled()
  })

  it('a reconnection that gets no microphone starts the retry; muted, it asks for nothing', async () => {
    const room = await joined()
    room.micOn = false
    room.micMode = 'manual'
    room.emit()!.reconnected()
    await flush()
    room.pendingMic[0].resolve(undefined)
    await flush()
    expect(microphoneRetryRunning()).toBe(true)

    setCallMuted(true)
    await flush()
    const calls = room.micCalls.length
    room.emit()!.reconnected()
    await vi.advanceTimersByTimeAsync(6_000)
    expect(room.micCalls.length).toBe(calls)
  })
})

describe('room events', () => {
  it('a lost room shows the error and resets after 10 s; a reconnection in between cancels it', async () => {
    const room = await joined()
    room.emit()!.reconnecting()
    expect(callError.value).toBe(RECONNECTING_TEXT)
    room.emit()!.disconnected()
    expect(callError.value).toBe(LOST_ERROR)
    expect(callConnected.value).toBe(false)
    await vi.advanceTimersByTimeAsync(5_000)
    room.emit()!.disconnected() // replaces the timer, never doubles it
    await vi.advanceTimersByTimeAsync(9_999)
    expect(resetCall).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(resetCall).toHaveBeenCalledTimes(1)

    resetCall.mockClear()
    room.emit()!.disconnected()
    room.emit()!.reconnected()
    await vi.advanceTimersByTimeAsync(20_000)
    expect(resetCall).not.toHaveBeenCalled()
    expect(callError.value).toBeNull()
    expect(callConnected.value).toBe(true)
  })

  it('a teardown leaves the room without taking the lost-connection road', async () => {
    const room = await joined()
    const handlers = room.emit()!
    teardownRoom()
    expect(room.removeAllListeners).toHaveBeenCalled()
    expect(room.disconnect).toHaveBeenCalled()
    handlers.disconnected()
    await vi.advanceTimersByTimeAsync(20_000)
    expect(resetCall).not.toHaveBeenCalled()
    expect(callError.value).toBeNull()
    expect(room.micTrack.stop).toHaveBeenCalled()
  })

  it.each([
    { identity: 'bob', kind: 'audio', source: 'microphone', lands: 'voice:bob' },
    { identity: 'bob', kind: 'video', source: 'camera', lands: 'camera:bob' },
    { identity: 'bob', kind: 'video', source: 'screen_share', lands: 'share-video:bob' },
    { identity: 'bob', kind: 'audio', source: 'screen_share_audio', lands: 'share-audio' },
    { identity: 'bob-screen', kind: 'video', source: 'screen_share', lands: 'share-video:bob' },
    { identity: 'bob-screen', kind: 'audio', source: 'microphone', lands: 'share-audio' },
    { identity: 'me', kind: 'audio', source: 'microphone', lands: 'nowhere' },
    { identity: 'me-screen', kind: 'video', source: 'screen_share', lands: 'nowhere' },
    { identity: 'me-screen', kind: 'audio', source: 'screen_share_audio', lands: 'nowhere' },
    { identity: 'me-screen', kind: 'audio', source: 'microphone', lands: 'nowhere' },
    { identity: 'me-screen', kind: 'video', source: 'unknown', lands: 'nowhere' },
  ] as const)(
    'a $kind $source track of "$identity" lands in $lands',
    async ({ identity, kind, source, lands }) => {
      const room = await joined()
      const track = remote('t1')
      room.emit()!.trackSubscribed({ identity, kind, source, track })
      const found: string[] = []
      for (const [id, t] of remoteAudioTracks.value) if (t === track) found.push(`voice:${id}`)
      for (const [id, t] of remoteVideoTracks.value) if (t === track) found.push(`camera:${id}`)
      if (remoteScreenShareVideoTrack.value === track)
        found.push(`share-video:${remoteScreenShareOwnerId.value}`)
      if (remoteScreenShareAudioTrack.value === track) found.push('share-audio')
      expect(found).toEqual(lands === 'nowhere' ? [] : [lands])
    },
  )

  it('an unsubscription clears only the track that is shown', async () => {
    const room = await joined()
    const share = remote('share')
    const voice = remote('voice')
    room
      .emit()!
      .trackSubscribed({ identity: 'bob-screen', kind: 'video', source: 'screen_share', track: share })
    room.emit()!.trackSubscribed({ identity: 'bob', kind: 'audio', source: 'microphone', track: voice })
    // the user's own share ending does not hide bob's
    room.emit()!.trackUnsubscribed({
      identity: 'me-screen',
      kind: 'video',
      source: 'screen_share',
      track: remote('own'),
    })
    expect(remoteScreenShareVideoTrack.value).toBe(share)
    room
      .emit()!
      .trackUnsubscribed({ identity: 'bob-screen', kind: 'video', source: 'screen_share', track: share })
    room.emit()!.trackUnsubscribed({ identity: 'bob', kind: 'audio', source: 'microphone', track: voice })
    expect(remoteScreenShareVideoTrack.value).toBeNull()
    expect(remoteScreenShareOwnerId.value).toBeNull()
    expect(remoteAudioTracks.value.size).toBe(0)
  })

  it('participants come and go, screen participants are not counted', async () => {
    const room = await joined()
    room.emit()!.participantConnected('carol')
    room.emit()!.participantConnected('carol-screen')
    expect([...participantsConnected.value.keys()]).toEqual(['carol'])
    room.emit()!.participantDisconnected('carol')
    expect(participantsConnected.value.size).toBe(0)
  })
})

describe('camera', () => {
  it('toggles the camera and its self view; a failure turns it back off and says why', async () => {
    const room = await joined()
    await toggleCamera()
    expect(cameraEnabled.value).toBe(true)
    expect(localCameraTrack.value).toBe(room.cameraTrack)
    await toggleCamera()
    expect(cameraEnabled.value).toBe(false)
    expect(localCameraTrack.value).toBeNull()
    room.cameraFails = true
    await toggleCamera()
    expect(cameraEnabled.value).toBe(false)
    expect(localCameraTrack.value).toBeNull()
    expect(toasts.error).toHaveBeenCalledWith('Камера не найдена — подключите камеру и попробуйте снова')
  })
})

describe('ensureMicrophonePermission', () => {
  it('opens the microphone once to ask, stops it at once, and after a success never again', async () => {
    const stop = vi.fn()
    const getUserMedia = vi
      .fn()
      .mockRejectedValueOnce(new Error('NotAllowedError'))
      .mockResolvedValue({ getTracks: () => [{ stop }] })
    vi.stubGlobal('navigator', {
      permissions: { query: vi.fn(async () => ({ state: 'prompt' })) },
      mediaDevices: { getUserMedia },
    })
    await ensureMicrophonePermission()
    await ensureMicrophonePermission()
    await ensureMicrophonePermission()
    expect(getUserMedia).toHaveBeenCalledTimes(2)
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true })
    expect(stop).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })
})
