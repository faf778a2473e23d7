// The call store over a capturing socket, with the room, sounds, share and profile sources stubbed.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RealtimeEvent } from '../realtime/connectionManager'
import { runSessionResets } from '../session/sessionReset'
import { setUserId } from '../session/tokens'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import {
  callDeafened,
  callError,
  callMuted,
  callPeerAvatarUrl,
  callPeerName,
  callScreenVisible,
  callState,
  cameraEnabled,
  currentCall,
  incomingWindowFailed,
  isCaller,
  participantProfiles,
  participantsConnected,
  remoteAudioTracks,
  remoteVideoTracks,
} from './callState'
import {
  acceptCall,
  CALL_NOT_STARTED_TEXT,
  handleCallEvent,
  hangUp,
  installCallStore,
  INVITE_ECHO_TIMEOUT_MS,
  NO_CONNECTION_TEXT,
  rejectCall,
  resetCall,
  startCall,
} from './signalling'
import { incomingWindowLabel, INCOMING_ACCEPT_EVENT, INCOMING_REJECT_EVENT } from './incomingWindow'
import type { Track } from 'livekit-client'

const h = vi.hoisted(() => {
  const conn = {
    open: true,
    frames: [] as Array<Record<string, unknown>>,
    sendJson(frame: Record<string, unknown>): boolean {
      if (!conn.open) return false
      conn.frames.push(frame)
      return true
    },
  }
  const names = new Map<string, string>()
  const avatars = new Map<string, string | null>()
  return { conn, names, avatars, profilesGate: null as Promise<void> | null }
})

vi.mock('../realtime/connectionManager', async () => {
  // Like the real module: its sign-out reset closes the socket, and it registers first.
  const { registerSessionReset } = await import('../session/sessionReset')
  registerSessionReset('realtime', () => {
    h.conn.open = false
  })
  return { chatConnection: h.conn }
})
// Like the real modules: the room and the share register their ends with the call's reset.
vi.mock('./room', async () => {
  const teardownRoom = vi.fn()
  const { registerCallReset } = await import('./callReset')
  registerCallReset('room', teardownRoom)
  return {
    connectToRoom: vi.fn(async () => {}),
    teardownRoom,
    ensureMicrophonePermission: vi.fn(async () => {}),
  }
})
vi.mock('./callSounds', () => ({
  startRingtone: vi.fn(),
  stopRingtone: vi.fn(),
  playDisconnectSound: vi.fn(),
}))
vi.mock('./screenShare', async () => {
  const stopNativeCallScreenShare = vi.fn(async () => {})
  const { registerCallReset } = await import('./callReset')
  registerCallReset('native screen share', () => void stopNativeCallScreenShare())
  return { stopNativeCallScreenShare }
})
vi.mock('../toast', () => ({ toast: { error: vi.fn() } }))
vi.mock('../users/userStore', () => ({
  useUserStore: () => ({
    ensureProfiles: async () => {
      await h.profilesGate
    },
    displayName: (id: string, fallback?: string) =>
      h.names.get(id) ?? (fallback === undefined ? id : fallback),
  }),
}))
vi.mock('../media/peerAvatars', () => ({
  ensurePeerAvatars: async () => {},
  getPeerAvatarUrl: (id: string) => h.avatars.get(id) ?? null,
  isPeerAvatarResolved: (id: string) => h.avatars.has(id),
}))

const room = await import('./room')
const sounds = await import('./callSounds')
const share = await import('./screenShare')
const { toast } = await import('../toast')

const ME = 'me'
let nextCallId = 100
const newCallId = () => nextCallId++
const ev = (type: string, payload: unknown = {}) => handleCallEvent({ type, payload } as RealtimeEvent)
const frames = () => h.conn.frames
const actions = () => frames().map((f) => f.action)

function invite(callId: number, callerId: string, extra: Record<string, unknown> = {}) {
  const calleeId = callerId === ME ? 'bob' : ME
  ev('call.invite', {
    call_id: callId,
    caller_id: callerId,
    callee_id: calleeId,
    room_name: `call-${callId}`,
    type: 'audio',
    ...extra,
  })
}

/** A ringing incoming call from bob. */
function ringing(extra: Record<string, unknown> = {}): number {
  const id = newCallId()
  invite(id, 'bob', { caller_name: 'Боб', ...extra })
  return id
}

/** An accepted call, connected to its room (the room reports "active"). */
async function active(): Promise<number> {
  const id = ringing()
  acceptCall()
  ev('call.accept', { call_id: id })
  await vi.advanceTimersByTimeAsync(300)
  return id
}

const flush = () => vi.advanceTimersByTimeAsync(0)

beforeAll(() => {
  installCallStore()
})

let clock = Date.UTC(2026, 0, 1)
beforeEach(() => {
  // Each test an hour later, so nothing one test left pending reaches the next.
  clock += 3_600_000
  vi.useFakeTimers({ now: clock })
  setUserId(ME)
  h.conn.open = true
  h.conn.frames = []
  h.names.clear()
  h.avatars.clear()
  h.profilesGate = null
  vi.clearAllMocks()
})

afterEach(() => {
  resetCall()
  removeFakeBridge()
  vi.useRealTimers()
  localStorage.clear()
})

describe('the caller', () => {
  it('invites, learns the id from its own echo without ringing, connects at once on accept, hangs up', async () => {
    startCall('bob', 'video', 'Боб')
    expect(callState.value).toBe('inviting')
    expect(callScreenVisible.value).toBe(true)
    expect(callPeerName.value).toBe('Боб')
    expect(frames()).toEqual([{ action: 'call_invite', payload: { callee_id: 'bob', type: 'video' } }])

    const id = newCallId()
    invite(id, ME, { type: 'video' })
    expect(callState.value).toBe('inviting')
    expect(currentCall.value).toMatchObject({ callId: id, callerId: ME, calleeId: 'bob', type: 'video' })
    expect(isCaller.value).toBe(true)
    expect(sounds.startRingtone).not.toHaveBeenCalled()

    ev('call.accept', { call_id: id })
    expect(callState.value).toBe('inviting') // "active" comes with the room's connection
    await flush()
    expect(room.connectToRoom).toHaveBeenCalledWith(`call-${id}`, 'video')

    hangUp()
    expect(frames().at(-1)).toEqual({ action: 'call_hang_up', payload: { call_id: id } })
    expect(callState.value).toBe('idle')
  })

  it('hanging up before the echo cancels with a frame without payload; the late echo starts no call', async () => {
    startCall('bob')
    hangUp()
    expect(frames()[1]).toStrictEqual({ action: 'call_cancel' })
    expect(callState.value).toBe('idle')

    const stale = newCallId()
    invite(stale, ME)
    expect(callState.value).toBe('idle')
    expect(currentCall.value).toBeNull()

    // Cancelled again, then a new call: the stale echo comes first and is not taken for the new one.
    startCall('bob')
    hangUp()
    startCall('carol')
    invite(newCallId(), ME)
    const mine = newCallId()
    invite(mine, ME, { callee_id: 'carol' })
    expect(currentCall.value?.callId).toBe(mine)
  })

  it('a dropped invite (socket down) fails at once with its toast', () => {
    h.conn.open = false
    startCall('bob')
    expect(callState.value).toBe('idle')
    expect(callScreenVisible.value).toBe(false)
    expect(toast.error).toHaveBeenCalledWith(NO_CONNECTION_TEXT)
  })

  it('an echo that never comes ends the attempt after 15 s, cancelling it at the service', async () => {
    startCall('bob')
    await vi.advanceTimersByTimeAsync(INVITE_ECHO_TIMEOUT_MS - 1)
    expect(callState.value).toBe('inviting')
    await vi.advanceTimersByTimeAsync(1)
    expect(callState.value).toBe('idle')
    expect(actions()).toEqual(['call_invite', 'call_cancel'])
    expect(toast.error).toHaveBeenCalledWith(CALL_NOT_STARTED_TEXT)
  })

  it('an invite from someone else before the own echo becomes the call; the own echo is ignored', async () => {
    startCall('bob', 'audio', 'Боб')
    const theirs = newCallId()
    invite(theirs, 'carol', { callee_id: ME })
    expect(callState.value).toBe('ringing')
    expect(callPeerName.value).toBeNull() // not the own attempt's peer
    expect(callScreenVisible.value).toBe(false)
    invite(newCallId(), ME)
    expect(currentCall.value?.callId).toBe(theirs)
    // The echo time-out belonged to the own attempt: it does not end the ringing call.
    await vi.advanceTimersByTimeAsync(INVITE_ECHO_TIMEOUT_MS)
    expect(callState.value).toBe('ringing')
  })

  it('nothing happens without a signed-in user', () => {
    localStorage.clear()
    startCall('bob')
    expect(callState.value).toBe('idle')
    expect(frames()).toEqual([])
  })
})

describe('the callee', () => {
  it('rings, accepts, turns active at once and joins the room 300 ms later', async () => {
    const id = ringing()
    expect(callState.value).toBe('ringing')
    expect(callPeerName.value).toBe('Боб')
    expect(sounds.startRingtone).toHaveBeenCalledTimes(1)
    expect(room.ensureMicrophonePermission).toHaveBeenCalledTimes(1)

    acceptCall()
    expect(frames()).toEqual([{ action: 'call_accept', payload: { call_id: id } }])
    expect(callScreenVisible.value).toBe(true)
    expect(callState.value).toBe('ringing') // until the service confirms

    ev('call.accept', { call_id: id })
    expect(callState.value).toBe('active')
    expect(sounds.stopRingtone).toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(299)
    expect(room.connectToRoom).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(room.connectToRoom).toHaveBeenCalledWith(`call-${id}`, 'audio')
  })

  it('a reset inside the 300 ms, and a new call ringing by then, join no room', async () => {
    const first = ringing()
    ev('call.accept', { call_id: first })
    await vi.advanceTimersByTimeAsync(100)
    ev('call.hang_up', { call_id: first })
    ringing()
    await vi.advanceTimersByTimeAsync(300)
    expect(room.connectToRoom).not.toHaveBeenCalled()
  })

  it('rejects with "rejected" by default; hanging up while ringing sends a hang-up; no call, no frame', () => {
    let id = ringing()
    rejectCall()
    expect(frames().at(-1)).toEqual({ action: 'call_reject', payload: { call_id: id, reason: 'rejected' } })
    expect(callState.value).toBe('idle')

    id = ringing()
    hangUp()
    expect(frames().at(-1)).toEqual({ action: 'call_hang_up', payload: { call_id: id } })

    h.conn.frames = []
    rejectCall()
    acceptCall()
    hangUp()
    expect(frames()).toEqual([])
  })

  it('a second invite while ringing or active is ignored', async () => {
    const id = ringing()
    invite(newCallId(), 'carol')
    expect(currentCall.value?.callId).toBe(id)
    resetCall()
    const running = await active()
    invite(newCallId(), 'carol')
    expect(currentCall.value?.callId).toBe(running)
    expect(callState.value).toBe('active')
  })
})

describe('events act only on the call they name', () => {
  it.each([
    ['call.hang_up', {}, true],
    ['call.hang_up', { call_id: 'same' }, true],
    ['call.hang_up', { call_id: 3 }, false],
    ['call.reject', { call_id: 3 }, false],
    ['call.timeout', { call_id: 'same' }, true],
    ['call.busy', { callee_id: 'bob', reason: 'busy' }, true],
    ['call.error', { call_id: 3, reason: 'no_such_call' }, false],
    ['call.error', { call_id: null, reason: 'already_in_call' }, true],
    ['call.error', { call_id: 'same' }, true],
    ['call.ringing', { call_id: 'same' }, false],
  ])('%s %j ends the ringing call: %s', (type, payload, ends) => {
    const id = ringing()
    ev(type, 'call_id' in payload && payload.call_id === 'same' ? { ...payload, call_id: id } : payload)
    expect(callState.value).toBe(ends ? 'idle' : 'ringing')
  })

  it('an accept naming another call changes nothing', async () => {
    ringing()
    ev('call.accept', { call_id: 3 })
    await vi.advanceTimersByTimeAsync(300)
    expect(callState.value).toBe('ringing')
    expect(sounds.stopRingtone).not.toHaveBeenCalled()
    expect(room.connectToRoom).not.toHaveBeenCalled()
  })

  it('late events of an ended call never touch the next one, even before its echo', async () => {
    const old = await active()
    hangUp()
    startCall('carol')
    for (const type of ['call.hang_up', 'call.timeout', 'call.error', 'call.accept'])
      ev(type, { call_id: old })
    await flush()
    expect(callState.value).toBe('inviting')
    expect(room.connectToRoom).toHaveBeenCalledTimes(1) // the old call's own join only
  })

  it('a call ended here counts again when it invites this user anew', () => {
    const id = ringing()
    rejectCall()
    invite(id, 'bob', { participants: ['bob', 'carol', ME] })
    expect(callState.value).toBe('ringing')
    ev('call.hang_up', { call_id: id })
    expect(callState.value).toBe('idle')
  })

  it('a call error that ends a call says so', () => {
    ringing()
    ev('call.error', { call_id: null })
    expect(toast.error).toHaveBeenCalledWith('Ошибка звонка')
  })
})

describe('reset', () => {
  it.each([
    ['an active call hung up', async () => (await active(), hangUp()), true],
    ['a rejected call', async () => (ringing(), rejectCall()), false],
    ['a cancelled call', async () => (startCall('bob'), hangUp()), false],
    ['a timed-out call', async () => ev('call.timeout', { call_id: ringing() }), false],
  ])('%s: disconnect sound %s', async (_name, run, sound) => {
    await run()
    expect(callState.value).toBe('idle')
    expect(sounds.playDisconnectSound).toHaveBeenCalledTimes(sound ? 1 : 0)
  })

  it('returns every value to its initial state and ends the media', async () => {
    await active()
    callMuted.value = true
    callDeafened.value = true
    cameraEnabled.value = true
    callError.value = 'Переподключение…'
    participantsConnected.value = new Map([['bob', true]])
    remoteAudioTracks.value = new Map([['bob', {} as Track]])
    resetCall()
    expect(callState.value).toBe('idle')
    expect(currentCall.value).toBeNull()
    expect([callMuted.value, callDeafened.value, cameraEnabled.value, callScreenVisible.value]).toEqual([
      false,
      false,
      false,
      false,
    ])
    expect([callError.value, callPeerName.value, callPeerAvatarUrl.value]).toEqual([null, null, null])
    expect(
      participantsConnected.value.size + remoteAudioTracks.value.size + participantProfiles.value.size,
    ).toBe(0)
    expect(room.teardownRoom).toHaveBeenCalled()
    expect(share.stopNativeCallScreenShare).toHaveBeenCalled()
  })

  it('sign-out ends a running call while the socket is still open', async () => {
    const id = await active()
    await runSessionResets()
    expect(frames().at(-1)).toEqual({ action: 'call_hang_up', payload: { call_id: id } })
    expect(h.conn.open).toBe(false)
    expect(callState.value).toBe('idle')
    expect(room.teardownRoom).toHaveBeenCalled()
    expect(share.stopNativeCallScreenShare).toHaveBeenCalled()
  })
})

describe('header and participants', () => {
  it('shows the other side: the callee for the caller, with its name and avatar once loaded', async () => {
    h.names.set('bob', 'Борис')
    h.avatars.set('bob', 'blob:bob')
    startCall('bob')
    invite(newCallId(), ME)
    await flush()
    expect(callPeerName.value).toBe('Борис')
    expect(callPeerAvatarUrl.value).toBe('blob:bob')
    expect(participantProfiles.value.get('bob')).toEqual({ name: 'Борис', avatarUrl: 'blob:bob' })
  })

  it('in a group call joins and leaves keep the header; in two, it follows who is left', async () => {
    h.names.set('carol', 'Кэрол')
    const id = ringing({ participants: ['bob', ME, 'dave'] })
    await flush()
    expect(callPeerName.value).toBe('Боб') // the inviter's name stays
    ev('call.participant_joined', { call_id: id, user_id: 'carol' })
    ev('call.participant_left', { call_id: id, user_id: 'dave' })
    await flush()
    expect(callPeerName.value).toBe('Боб')
    expect(currentCall.value?.participants).toEqual(['bob', ME, 'carol'])

    participantsConnected.value = new Map([['bob', true]])
    remoteVideoTracks.value = new Map([['bob', {} as Track]])
    ev('call.participant_left', { call_id: id, user_id: 'bob' })
    await flush()
    expect(callPeerName.value).toBe('Кэрол')
    expect(participantsConnected.value.has('bob')).toBe(false)
    expect(remoteVideoTracks.value.has('bob')).toBe(false)
    expect(participantProfiles.value.has('bob')).toBe(false)

    ev('call.participant_left', { call_id: id, user_id: 'carol' })
    expect([callPeerName.value, callPeerAvatarUrl.value]).toEqual([null, null])
  })

  it('participant events of another call are ignored', () => {
    const id = ringing()
    ev('call.participant_joined', { call_id: id + 1, user_id: 'carol' })
    expect(currentCall.value?.participants).toEqual(['bob', ME])
  })

  it('a profile that answers after the call ended writes nothing into the next call', async () => {
    let open!: () => void
    h.profilesGate = new Promise<void>((r) => (open = r))
    h.names.set('bob', 'Борис')
    const first = ringing()
    ev('call.hang_up', { call_id: first })
    h.profilesGate = null
    ringing({ caller_id: 'carol', caller_name: 'Кэрол' })
    open()
    await flush()
    expect(participantProfiles.value.has('bob')).toBe(false)
    expect(callPeerName.value).toBe('Кэрол')
  })
})

describe('the incoming-call window (desktop shell)', () => {
  let fake: FakeBridge
  const commands = () => fake.calls.map((c) => c.command)
  const labelsOf = (command: string) =>
    fake.calls.filter((c) => c.command === command).map((c) => c.args.label as string | undefined)

  beforeEach(() => {
    fake = installFakeBridge('main')
    for (const c of ['show', 'set_focus', 'set_always_on_top', 'destroy', 'close'])
      fake.handle(`plugin:window|${c}`, () => null)
    fake.handle('plugin:webview|create_webview_window', () => null)
  })

  it('opens "incoming-call-<ms>" with the caller in its query, on top and undecorated', async () => {
    ringing({ participants: ['bob', ME, 'carol'] })
    await flush()
    const create = fake.calls.find((c) => c.command === 'plugin:webview|create_webview_window')
    expect(create?.args.options).toEqual({
      label: `incoming-call-${String(Date.now())}`,
      url: `${window.location.origin}/incoming-call?name=%D0%91%D0%BE%D0%B1&id=bob&group=true&inviter=%D0%91%D0%BE%D0%B1`,
      title: 'Входящий звонок',
      width: 360,
      height: 340,
      visible: true,
      alwaysOnTop: true,
      decorations: false,
      center: true,
      resizable: false,
      skipTaskbar: true,
    })
    expect(commands()).toEqual(
      expect.arrayContaining([
        'plugin:window|show',
        'plugin:window|set_focus',
        'plugin:window|set_always_on_top',
      ]),
    )
  })

  it('accept from the window answers only for the current caller, then brings the main window up', async () => {
    const id = ringing()
    await flush()
    const label = incomingWindowLabel()
    fake.deliver(INCOMING_ACCEPT_EVENT, { callerId: 'carol' })
    expect(frames()).toEqual([])
    fake.deliver(INCOMING_ACCEPT_EVENT, { callerId: 'bob' })
    await flush()
    expect(frames()).toEqual([{ action: 'call_accept', payload: { call_id: id } }])
    expect(labelsOf('plugin:window|destroy')).toEqual([label])
    expect(labelsOf('plugin:window|show').at(-1)).toBe('main')
    expect(labelsOf('plugin:window|set_focus').at(-1)).toBe('main')
  })

  it('reject from the window sends "rejected"; the reset removes the listeners', async () => {
    const id = ringing()
    await flush()
    fake.deliver(INCOMING_REJECT_EVENT, { callerId: 'bob' })
    expect(frames()).toEqual([{ action: 'call_reject', payload: { call_id: id, reason: 'rejected' } }])
    await flush()
    expect(fake.listenerCount(INCOMING_ACCEPT_EVENT) + fake.listenerCount(INCOMING_REJECT_EVENT)).toBe(0)
  })

  it('every ended call destroys its window: five calls leave none behind', async () => {
    const created: string[] = []
    const alive = new Set<string>()
    fake.handle('plugin:webview|create_webview_window', (a) => {
      const label = (a.options as { label: string }).label
      created.push(label)
      alive.add(label)
    })
    fake.handle('plugin:window|destroy', (a) => void alive.delete(a.label as string))
    for (let i = 0; i < 5; i++) {
      ev('call.timeout', { call_id: ringing() })
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(created).toHaveLength(5)
    expect(alive.size).toBe(0)
  })

  it('a shell without destroy gets a close request instead', async () => {
    fake.handle('plugin:window|destroy', () => {
      throw 'Command plugin:window|destroy not found'
    })
    ringing()
    await flush()
    const label = incomingWindowLabel()
    rejectCall()
    await flush()
    expect(labelsOf('plugin:window|close')).toEqual([label])
  })

  it('a window still being made when the call ends is destroyed once it exists', async () => {
    let made!: () => void
    fake.handle('plugin:webview|create_webview_window', () => new Promise<void>((r) => (made = r)))
    const id = ringing()
    await flush()
    const label = incomingWindowLabel()
    ev('call.hang_up', { call_id: id })
    await flush()
    made()
    await flush()
    expect(labelsOf('plugin:window|destroy').filter((l) => l === label).length).toBeGreaterThanOrEqual(1)
    expect(labelsOf('plugin:window|show')).toEqual([])
    expect(incomingWindowLabel()).toBeNull()
  })

  it('a second invite of the same call replaces the window after 200 ms', async () => {
    const id = ringing()
    await flush()
    const first = incomingWindowLabel()
    await vi.advanceTimersByTimeAsync(5)
    invite(id, 'bob', { caller_name: 'Боб' })
    await vi.advanceTimersByTimeAsync(199)
    expect(labelsOf('plugin:window|destroy')).toEqual([first])
    expect(fake.calls.filter((c) => c.command === 'plugin:webview|create_webview_window')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.calls.filter((c) => c.command === 'plugin:webview|create_webview_window')).toHaveLength(2)
    expect(incomingWindowLabel()).not.toBe(first)
  })

  it('a window that cannot be made is logged and hands over to the in-app card', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('plugin:webview|create_webview_window', () => {
      throw 'no display'
    })
    ringing()
    await flush()
    expect(incomingWindowFailed.value).toBe(true)
    expect(err).toHaveBeenCalledWith('[call] failed to create incoming call window:', expect.any(Error))
  })

  it('a window destroyed by the shell is forgotten', async () => {
    ringing()
    await flush()
    fake.deliver('kavro://window-destroyed', { label: incomingWindowLabel() })
    expect(incomingWindowLabel()).toBeNull()
  })
})
