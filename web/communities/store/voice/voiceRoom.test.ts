import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent } from 'vue'
import { mount } from '@vue/test-utils'
import type { LocalAudioTrack } from 'livekit-client'
import type { RealtimeEvent } from '@/core/realtime/connectionManager'
import { runSessionResets } from '@/core/session/sessionReset'
import { deferred, fakeTrack, VoiceRoomDouble } from './voiceRoomDouble'
import { setVoiceRoomFactory, type VoiceRoomOptions } from './voiceRoomPort'

const api = vi.hoisted(() => ({
  fetchCommunities: vi.fn(),
  fetchCommunity: vi.fn(),
  fetchChannels: vi.fn(),
  fetchRoles: vi.fn(),
  fetchMembers: vi.fn(),
  fetchChannelOverrides: vi.fn(),
  fetchVoiceToken: vi.fn(),
  getDeviceId: () => 'device-1',
}))
const realtime = vi.hoisted(() => ({
  listeners: [] as Array<(e: RealtimeEvent) => void>,
  calls: [] as string[],
}))
const calls = vi.hoisted(() => ({
  hangUp: vi.fn(),
  playConnectSound: vi.fn(),
  playDisconnectSound: vi.fn(),
  loadUserVolumes: vi.fn(async () => undefined),
  resumeAudioContext: vi.fn(async () => undefined),
  playSound: vi.fn(),
  captureDisplayMedia: vi.fn(),
  startNativeScreenShare: vi.fn(),
  stopNativeScreenShare: vi.fn(),
}))
const users = vi.hoisted(() => ({ ingestUserFields: vi.fn(), ensureProfiles: vi.fn(async () => undefined) }))
const log = vi.hoisted(() => vi.fn())

vi.mock('@/core/services/communityApi', () => api)
vi.mock('@/core/realtime/connectionManager', () => ({
  chatConnection: {},
  messengerRealtime: {
    subscribe: (l: (e: RealtimeEvent) => void) => realtime.listeners.push(l),
    subscribeVoiceChannel: (id: string) => realtime.calls.push(`+${id}`),
    unsubscribeVoiceChannel: (id: string) => realtime.calls.push(`-${id}`),
  },
}))
vi.mock('@/core/calls', async (importOriginal) => {
  const actual = await importOriginal<typeof import('@/core/calls')>()
  return {
    ...actual,
    ...calls,
    // the capture is the browser's; the wrap only marks the tracks' sources
    wrapDisplayTracks: async (video?: MediaStreamTrack, audio?: MediaStreamTrack) => ({
      video: video && { mediaStreamTrack: video, stop: () => video.stop() },
      audio: audio && { mediaStreamTrack: audio, stop: () => audio.stop() },
    }),
  }
})
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({ ...users, displayName: (id: string, fallback?: string) => fallback ?? id }),
}))
vi.mock('@/core/media/peerAvatars', () => ({ ensurePeerAvatars: vi.fn(async () => undefined) }))
vi.mock('@/core/auth/authApi', () => ({ getCurrentUser: vi.fn(async () => ({ id: 'me' })) }))
vi.mock('@/core/shell/log', () => ({ appLog: log }))
vi.mock('livekit-rnnoise-processor', () => ({
  DenoiseTrackProcessor: class {
    destroy = async () => undefined
  },
}))

const core = await import('@/core/calls')
const { setPushToTalkEnabled, useHotkeyActions } = await import('@/core/hotkeys')
const { useCommunityStore } = await import('../communityStore')

const MISSING_MIC = 'Микрофон не найден — подключите микрофон и попробуйте снова'
const TOKEN = { token: 'tok', url: 'ws://127.0.0.1:7880' }
const flush = () => vi.advanceTimersByTimeAsync(0)
const voiceChannel = (id: string) => ({
  id,
  name: `Голос ${id}`,
  type: 'voice',
  category_id: null,
  position: 0,
})

let rooms: VoiceRoomDouble[] = []
let nextRoom: VoiceRoomDouble
const lastRoom = () => rooms[rooms.length - 1]

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  localStorage.clear()
  localStorage.setItem('auth_user_id', 'me')
  realtime.listeners.length = 0
  realtime.calls.length = 0
  rooms = []
  nextRoom = new VoiceRoomDouble()
  setVoiceRoomFactory((options: VoiceRoomOptions) => {
    const room = nextRoom
    room.options = options
    rooms.push(room)
    nextRoom = new VoiceRoomDouble()
    return room
  })
  for (const f of Object.values(calls)) f.mockReset()
  calls.loadUserVolumes.mockResolvedValue(undefined)
  calls.resumeAudioContext.mockResolvedValue(undefined)
  api.fetchVoiceToken.mockReset().mockResolvedValue(TOKEN)
  api.fetchChannels
    .mockReset()
    .mockResolvedValue({ channels: [voiceChannel('v1'), voiceChannel('v2')], categories: [] })
  for (const f of [api.fetchCommunities, api.fetchRoles, api.fetchMembers])
    f.mockReset().mockResolvedValue([])
  api.fetchCommunity.mockReset().mockResolvedValue({ id: 'c1', name: 'Сообщество', owner_id: 'other' })
  api.fetchChannelOverrides.mockReset().mockResolvedValue({})
  users.ingestUserFields.mockReset()
  log.mockReset()
  core.callState.value = 'idle'
  core.callMuted.value = false
  core.callDeafened.value = false
  core.nativeScreenShareState.value = null
  setPushToTalkEnabled(false)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(async () => {
  await useCommunityStore().disconnectVoice()
  setVoiceRoomFactory(null)
  vi.useRealTimers()
})

async function joined(channelId = 'v1') {
  const s = useCommunityStore()
  const done = s.connectVoice(channelId)
  await flush()
  await done
  return { s, room: lastRoom() }
}

describe('joining', () => {
  it('joins with the room options, the channel name and the microphone, and plays the connect sound', async () => {
    const s = useCommunityStore()
    await s.showCommunity('c1')
    const { room } = await joined('v1')
    expect(api.fetchVoiceToken).toHaveBeenCalledWith('v1', undefined, undefined)
    expect(room.options).toMatchObject({
      adaptiveStream: true,
      dynacast: true,
      audioCaptureDefaults: {
        noiseSuppression: false,
        echoCancellation: true,
        autoGainControl: true,
        deviceId: 'default',
      },
      publishDefaults: {
        simulcast: true,
        videoCodec: 'h264',
        screenShareEncoding: { maxBitrate: 6_000_000, maxFramerate: 60 },
      },
    })
    expect([s.activeVoiceChannelId, s.activeVoiceChannelName, s.activeVoiceCommunityId]).toEqual([
      'v1',
      'Голос v1',
      'c1',
    ])
    expect([s.voiceConnecting, s.voiceError, s.voiceMuted]).toEqual([false, null, false])
    expect(room.micCalls).toEqual([true])
    expect(calls.playConnectSound).toHaveBeenCalledTimes(1)
    expect(s.voiceParticipants.get('v1')).toEqual([{ userId: 'me', isMuted: false, isSpeaking: false }])
  })

  it('a guest joins under its nickname', async () => {
    localStorage.setItem(
      'auth_guest_session',
      JSON.stringify({ guest_user_id: 'guest_1', nickname: 'Гость' }),
    )
    await joined('v1')
    expect(api.fetchVoiceToken).toHaveBeenCalledWith('v1', undefined, 'Гость')
  })

  it('joining the channel already joined does nothing; another one first leaves it, with the leave sound', async () => {
    const { s, room } = await joined('v1')
    await s.connectVoice('v1')
    expect(rooms).toHaveLength(1)
    const { room: second } = await joined('v2')
    expect(room.disconnects).toBe(1)
    expect(calls.playDisconnectSound).toHaveBeenCalledTimes(1)
    expect(s.activeVoiceChannelId).toBe('v2')
    expect(second.micCalls).toEqual([true])
  })

  it('two clicks on one channel make one room', async () => {
    const s = useCommunityStore()
    const token = deferred<typeof TOKEN>()
    api.fetchVoiceToken.mockReturnValueOnce(token.promise)
    const first = s.connectVoice('v1')
    const second = s.connectVoice('v1')
    token.resolve(TOKEN)
    await flush()
    await Promise.all([first, second])
    expect(rooms).toHaveLength(1)
    expect(api.fetchVoiceToken).toHaveBeenCalledTimes(1)
    expect(s.activeVoiceChannelId).toBe('v1')
  })

  it('a click on another channel while a join hangs ends with exactly the newer room', async () => {
    const s = useCommunityStore()
    nextRoom.connectMode = 'hang'
    const first = s.connectVoice('v1')
    await flush()
    const hung = lastRoom()
    expect(s.voiceConnecting).toBe(true)
    const second = s.connectVoice('v2')
    await flush()
    await Promise.all([first, second])
    expect(hung.disconnects).toBe(1)
    expect(rooms).toHaveLength(2)
    expect([s.activeVoiceChannelId, s.voiceConnecting, s.voiceError]).toEqual(['v2', false, null])
    // the abandoned room left silently; nothing it says any more counts
    expect(calls.playDisconnectSound).not.toHaveBeenCalled()
    hung.late!.disconnected()
    const voice = fakeTrack('bob:microphone')
    hung.late!.trackSubscribed({
      identity: 'bob',
      kind: 'audio',
      source: 'microphone',
      track: voice,
      publication: null!,
    })
    expect(s.activeVoiceChannelId).toBe('v2')
    expect(s.voiceRemoteAudioTracks.size).toBe(0)
  })

  it('an older join whose token comes last creates no room', async () => {
    const s = useCommunityStore()
    const slow = deferred<typeof TOKEN>()
    api.fetchVoiceToken.mockReturnValueOnce(slow.promise)
    const first = s.connectVoice('v1')
    await flush()
    await s.connectVoice('v2')
    slow.resolve(TOKEN)
    await flush()
    await first
    expect(rooms).toHaveLength(1)
    expect(s.activeVoiceChannelId).toBe('v2')
  })

  it('leaving while a join is under way gives it up: no room stays, nothing connects', async () => {
    const s = useCommunityStore()
    nextRoom.connectMode = 'hang'
    const join = s.connectVoice('v1')
    await flush()
    await s.disconnectVoice()
    await join
    expect(lastRoom().disconnects).toBe(1)
    expect([s.activeVoiceChannelId, s.voiceConnecting, s.voiceError]).toEqual([null, false, null])
  })

  it.each([
    [
      'a token without url',
      () => api.fetchVoiceToken.mockResolvedValueOnce({ token: 'tok' }),
      'Не удалось получить токен голосового канала',
    ],
    [
      'a refused connection, in the library’s words',
      () => (nextRoom.connectMode = 'fail'),
      'Ошибка подключения',
    ],
  ])('%s fails the join in Russian and leaves no room', async (_name, arrange, text) => {
    arrange()
    const { s } = await joined('v1')
    expect([s.activeVoiceChannelId, s.activeVoiceCommunityId, s.voiceConnecting, s.voiceError]).toEqual([
      null,
      null,
      false,
      text,
    ])
    for (const room of rooms) expect(room.disconnects).toBe(1)
    expect(calls.playDisconnectSound).not.toHaveBeenCalled()
  })

  it('without a microphone the person joins muted, listens, and is told what to do', async () => {
    nextRoom.micMode = 'missing'
    const { s, room } = await joined('v1')
    expect([s.activeVoiceChannelId, s.voiceMuted, s.voiceError]).toEqual(['v1', true, MISSING_MIC])
    const voice = room.publishMicrophone('bob')
    expect(s.voiceRemoteAudioTracks.get('bob')).toBe(voice)
    // unmuting tries again and says so again; a plugged-in microphone then works and clears the text
    s.setVoiceMuted(false)
    await flush()
    expect([s.voiceMuted, s.voiceError]).toEqual([true, MISSING_MIC])
    room.micMode = 'ok'
    s.setVoiceMuted(false)
    await flush()
    expect([s.voiceMuted, s.voiceError, room.micOn]).toEqual([false, null, true])
  })

  it('a microphone that never answers still lets the person in, muted, and its late track is closed', async () => {
    nextRoom.micMode = 'hang'
    const s = useCommunityStore()
    const join = s.connectVoice('v1')
    await vi.advanceTimersByTimeAsync(core.FIRST_MIC_TIMEOUT_MS)
    await join
    const room = lastRoom()
    expect([s.activeVoiceChannelId, s.voiceMuted, s.voiceConnecting]).toEqual(['v1', true, false])
    expect(s.voiceError).toBe('Не удалось включить микрофон — проверьте его подключение и попробуйте снова')
    room.pendingMic[0].resolve(room.micTrack as LocalAudioTrack)
    await flush()
    expect(room.micCalls).toEqual([true, false])
    expect(room.micOn).toBe(false)
  })
})

describe('calls and the voice channel', () => {
  it.each([
    [false, false],
    [true, false],
    [true, true],
  ])('joining during a call hangs it up and carries mute %s / deafen %s over', async (muted, deafened) => {
    core.callState.value = 'active'
    core.callMuted.value = muted
    core.callDeafened.value = deafened
    const { s, room } = await joined('v1')
    expect(calls.hangUp).toHaveBeenCalledTimes(1)
    expect([s.voiceMuted, s.voiceDeafened]).toEqual([muted, deafened])
    expect(room.micCalls).toEqual(muted ? [] : [true])
    if (deafened) {
      s.toggleVoiceDeafen()
      await flush()
      expect(s.voiceMuted).toBe(muted)
    }
  })

  it('with push-to-talk on the person enters muted, the microphone set up and closed, whatever the call said', async () => {
    setPushToTalkEnabled(true)
    core.callState.value = 'active'
    const { s, room } = await joined('v1')
    expect(s.voiceMuted).toBe(true)
    expect(room.micCalls).toEqual([true, false])
    expect(room.micOn).toBe(false)
  })

  it('a call that connects takes the channel’s mute and deafen and leaves it, also while the join is under way', async () => {
    const { s } = await joined('v1')
    s.toggleVoiceDeafen()
    const port = core.voiceChannel()!
    expect([port.isJoined(), port.voiceMuted(), port.voiceDeafened()]).toEqual([true, true, true])
    await port.disconnectVoice()
    expect(s.activeVoiceChannelId).toBeNull()
    expect(port.isJoined()).toBe(false)

    nextRoom.connectMode = 'hang'
    const join = s.connectVoice('v2')
    await flush()
    expect(port.isJoined()).toBe(true)
    await port.disconnectVoice()
    await join
    expect([s.activeVoiceChannelId, s.voiceConnecting]).toEqual([null, false])
  })

  it('the hotkeys mute, deafen and talk in the joined channel', async () => {
    const { s, room } = await joined('v1')
    const wrapper = mount(defineComponent({ setup: () => useHotkeyActions(), template: '<div />' }))
    await flush()
    const key = (init: KeyboardEventInit, type = 'keydown') =>
      window.dispatchEvent(new KeyboardEvent(type, { bubbles: true, ...init }))
    key({ key: 'm', code: 'KeyM', ctrlKey: true })
    await flush()
    expect([s.voiceMuted, room.micOn]).toEqual([true, false])
    key({ key: 'm', code: 'KeyM', ctrlKey: true })
    await flush()
    expect([s.voiceMuted, room.micOn]).toEqual([false, true])

    setPushToTalkEnabled(true)
    await flush()
    expect([s.voiceMuted, room.micOn]).toEqual([true, false])
    key({ key: 'v', code: 'KeyV', altKey: true })
    await flush()
    expect([s.voiceMuted, room.micOn]).toEqual([false, true])
    key({ key: 'v', code: 'KeyV', altKey: true }, 'keyup')
    await vi.advanceTimersByTimeAsync(200)
    expect([s.voiceMuted, room.micOn]).toEqual([true, false])
    wrapper.unmount()
  })
})

describe('microphone', () => {
  it('a quick open and close while the device is still opening ends closed', async () => {
    const { s, room } = await joined('v1')
    s.setVoiceMuted(true)
    await flush()
    room.micMode = 'hang'
    s.setVoiceMuted(false)
    s.setVoiceMuted(true)
    await flush()
    expect(room.micCalls).toEqual([true, false, true])
    room.pendingMic[0].resolve(room.micTrack)
    await flush()
    expect(room.micCalls).toEqual([true, false, true, false])
    expect(room.micOn).toBe(false)
  })

  it('deafen forces mute and brings the earlier choice back', async () => {
    const { s, room } = await joined('v1')
    s.toggleVoiceDeafen()
    await flush()
    expect([s.voiceDeafened, s.voiceMuted, room.micOn]).toEqual([true, true, false])
    s.toggleVoiceDeafen()
    await flush()
    expect([s.voiceDeafened, s.voiceMuted, room.micOn]).toEqual([false, false, true])
    s.setVoiceMuted(true)
    s.toggleVoiceDeafen()
    s.toggleVoiceDeafen()
    await flush()
    expect([s.voiceMuted, room.micOn]).toEqual([true, false])
  })
})

describe('participants', () => {
  it('lists the room without screen identities, learns guest names, and follows speaking and mute', async () => {
    const { s, room } = await joined('v1')
    room.join('bob', { microphoneEnabled: false })
    room.join('bob-screen')
    room.join('guest_7', { name: '  Гость Семь ' })
    room.setSpeaking('bob', true)
    expect(s.voiceParticipants.get('v1')).toEqual([
      { userId: 'bob', isMuted: true, isSpeaking: true },
      { userId: 'guest_7', isMuted: false, isSpeaking: false },
      { userId: 'me', isMuted: false, isSpeaking: false },
    ])
    expect(users.ingestUserFields).toHaveBeenCalledWith('guest_7', {
      displayName: 'Гость Семь',
      nickname: 'Гость Семь',
    })
  })

  it('a speaker or a mute replaces only that member’s entry and looks no profile up', async () => {
    const { s, room } = await joined('v1')
    room.join('bob')
    room.join('carol')
    const before = s.voiceParticipants.get('v1')!
    users.ensureProfiles.mockClear()
    room.setSpeaking('bob', true)
    room.setSpeaking('carol', false) // no change at all: the list stays the one it was
    const after = s.voiceParticipants.get('v1')!
    expect(after.map((p) => [p.userId, p.isSpeaking])).toEqual([
      ['bob', true],
      ['carol', false],
      ['me', false],
    ])
    expect(after[0]).not.toBe(before[0])
    expect(after.slice(1).every((p, i) => p === before[i + 1])).toBe(true)
    expect(users.ensureProfiles).not.toHaveBeenCalled()
    room.join('dave')
    expect(users.ensureProfiles).toHaveBeenCalledWith(['bob', 'carol', 'dave', 'me'])
  })

  it('a service update keeps the states of users still present and drops the others; leaving removes the user', async () => {
    const { s, room } = await joined('v1')
    room.join('bob', { microphoneEnabled: false })
    room.join('carol')
    for (const l of realtime.listeners)
      l({
        type: 'voice.participants.update',
        payload: { channelId: 'v1', users: ['bob', 'me', 'dave', 'dave-screen'] },
      } as RealtimeEvent)
    expect(s.voiceParticipants.get('v1')).toEqual([
      { userId: 'bob', isMuted: true, isSpeaking: false },
      { userId: 'me', isMuted: false, isSpeaking: false },
      { userId: 'dave' },
    ])
    await s.disconnectVoice()
    expect(s.voiceParticipants.get('v1')!.map((p) => p.userId)).toEqual(['bob', 'dave'])
  })

  it('copies the signalling round-trip time every 2 s, and 0 once left', async () => {
    const { s, room } = await joined('v1')
    room.rtt = 42
    await vi.advanceTimersByTimeAsync(1999)
    expect(s.voicePing).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.voicePing).toBe(42)
    room.rtt = 57
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.voicePing).toBe(57)
    await s.disconnectVoice()
    expect(s.voicePing).toBe(0)
  })

  it('when the server ends the room the full leave runs and the leave sound plays once', async () => {
    const { s, room } = await joined('v1')
    room.publishMicrophone('bob')
    room.endByServer()
    await flush()
    await s.disconnectVoice()
    expect(calls.playDisconnectSound).toHaveBeenCalledTimes(1)
    expect(room.disconnects).toBe(1)
    expect([s.activeVoiceChannelId, s.voiceRemoteAudioTracks.size, s.voicePing]).toEqual([null, 0, 0])
  })

  it('a refused autoplay is asked again at the next gesture until the room plays', async () => {
    nextRoom.playback = false
    const { room } = await joined('v1')
    const before = room.startAudioCalls
    document.dispatchEvent(new Event('pointerdown'))
    await flush()
    expect(room.startAudioCalls).toBe(before + 1)
    room.playback = true
    document.dispatchEvent(new Event('keydown'))
    await flush()
    document.dispatchEvent(new Event('keydown'))
    await flush()
    expect(room.startAudioCalls).toBe(before + 2)
  })
})

describe('remote screen shares', () => {
  it('a share is offered, not received, until asked for; unasked tracks are sent back', async () => {
    const { s, room } = await joined('v1')
    const video = room.publishShare('bob', 'video')
    const sound = room.publishShare('bob', 'audio')
    await flush()
    expect([
      s.voiceRemoteScreenShareAvailable,
      s.voiceRemoteScreenShareUserId,
      s.voiceRemoteScreenShareSubscribed,
    ]).toEqual([true, 'bob', false])
    expect([video.isSubscribed, sound.isSubscribed, s.voiceRemoteScreenShareVideo]).toEqual([
      false,
      false,
      null,
    ])
    expect(s.voiceRemoteScreenShareVideoPub?.trackSid).toBe(video.trackSid)
    // a track already on its way when the share was sent back
    room.on!.trackSubscribed(room.trackEvent('bob', video))
    expect(s.voiceRemoteScreenShareVideo).toBeNull()
    expect(video.asked.at(-1)).toBe(false)

    s.subscribeVoiceScreenShare()
    await flush()
    expect([
      s.voiceRemoteScreenShareSubscribed,
      s.voiceRemoteScreenShareVideo,
      s.voiceRemoteScreenShareAudio,
    ]).toEqual([true, video.track, sound.track])
    s.unsubscribeVoiceScreenShare()
    expect([video.isSubscribed, s.voiceRemoteScreenShareVideo, s.voiceRemoteScreenShareAvailable]).toEqual([
      false,
      null,
      true,
    ])
    room.unpublish('bob', video)
    room.unpublish('bob', sound)
    expect([
      s.voiceRemoteScreenShareAvailable,
      s.voiceRemoteScreenShareUserId,
      s.voiceRemoteScreenShareVideoPub,
    ]).toEqual([false, null, null])
  })

  it('two members sharing at once keep their own picture and sound; one stopping leaves the other', async () => {
    const { s, room } = await joined('v1')
    const bobVideo = room.publishShare('bob', 'video')
    const bobSound = room.publishShare('bob', 'audio')
    s.subscribeVoiceScreenShare()
    await flush()
    // carol starts while bob is watched: bob stays offered, carol is listed
    const carolVideo = room.publishShare('carol-screen', 'video')
    const carolSound = room.publishShare('carol-screen', 'audio')
    await flush()
    expect(s.voiceRemoteScreenShareOwners).toEqual(['bob', 'carol'])
    expect([
      s.voiceRemoteScreenShareUserId,
      s.voiceRemoteScreenShareVideo,
      s.voiceRemoteScreenShareAudio,
    ]).toEqual(['bob', bobVideo.track, bobSound.track])
    expect([carolVideo.isSubscribed, carolSound.isSubscribed]).toEqual([false, false])

    // switching to carol sends bob's share back
    s.subscribeVoiceScreenShare('carol')
    await flush()
    expect([bobVideo.isSubscribed, s.voiceRemoteScreenShareVideo, s.voiceRemoteScreenShareAudio]).toEqual([
      false,
      carolVideo.track,
      carolSound.track,
    ])
    // bob's tracks still on their way change nothing of carol's
    room.on!.trackSubscribed(room.trackEvent('bob', bobSound))
    room.on!.trackUnsubscribed(room.trackEvent('bob', bobVideo))
    expect([s.voiceRemoteScreenShareVideo, s.voiceRemoteScreenShareAudio]).toEqual([
      carolVideo.track,
      carolSound.track,
    ])
    expect(bobSound.asked.at(-1)).toBe(false)

    // bob stops: carol's share stays shown
    room.unpublish('bob', bobVideo)
    room.unpublish('bob', bobSound)
    expect([
      s.voiceRemoteScreenShareUserId,
      s.voiceRemoteScreenShareVideo,
      s.voiceRemoteScreenShareOwners,
    ]).toEqual(['carol', carolVideo.track, ['carol']])
    // carol stops too, bob shares again: offered, not received
    room.unpublish('carol-screen', carolVideo)
    room.unpublish('carol-screen', carolSound)
    const again = room.publishShare('bob', 'video')
    await flush()
    expect([s.voiceRemoteScreenShareUserId, s.voiceRemoteScreenShareSubscribed, again.isSubscribed]).toEqual([
      'bob',
      false,
      false,
    ])
  })

  it('the watched share is left to the next one when it stops, which is offered but not received', async () => {
    const { s, room } = await joined('v1')
    room.publishShare('carol', 'video')
    const bob = room.publishShare('bob', 'video')
    expect(s.voiceRemoteScreenShareUserId).toBe('bob')
    s.subscribeVoiceScreenShare()
    await flush()
    room.unpublish('bob', bob)
    expect([
      s.voiceRemoteScreenShareUserId,
      s.voiceRemoteScreenShareSubscribed,
      s.voiceRemoteScreenShareVideo,
    ]).toEqual(['carol', false, null])
  })

  it('shares already in the room when it connects are offered too', async () => {
    nextRoom.publishShare('bob', 'video')
    const { s } = await joined('v1')
    await flush()
    expect([s.voiceRemoteScreenShareUserId, s.voiceRemoteScreenShareVideo]).toEqual(['bob', null])
  })
})

describe('own shares', () => {
  function capture(settings: MediaTrackSettings) {
    const ended = new EventTarget()
    const video = Object.assign(ended, { kind: 'video', stop: vi.fn(), getSettings: () => settings })
    const audio = { kind: 'audio', stop: vi.fn(), addEventListener: vi.fn() }
    calls.captureDisplayMedia.mockResolvedValueOnce({ videoTrack: video, audioTrack: audio })
    return { video, audio }
  }

  it.each([
    [{ frameRate: 60, width: 1920, height: 1080 }, false, 60, 6_220_800],
    [{ frameRate: 29.97, width: 1280, height: 720 }, true, 30, 1_500_000],
    [{}, false, 60, 6_220_800],
  ])(
    'a browser share with settings %j: simulcast %s at %i fps',
    async (settings, simulcast, fps, bitrate) => {
      const { s, room } = await joined('v1')
      capture(settings)
      await s.startVoiceScreenShare('screen')
      expect(calls.captureDisplayMedia).toHaveBeenCalledWith('screen', 60)
      expect(room.published.map((p) => p.options)).toEqual([
        {
          source: 'screen_share',
          videoCodec: 'h264',
          simulcast,
          degradationPreference: 'maintain-framerate',
          screenShareEncoding: { maxBitrate: bitrate, maxFramerate: fps },
        },
        { source: 'screen_share_audio', audioPreset: { maxBitrate: 128_000 } },
      ])
      expect([s.voiceScreenShareEnabled, s.voiceScreenShareType]).toEqual([true, 'screen'])
      expect(s.voiceLocalScreenShareTrack?.track).toBe(room.published[0].track)
      await s.stopVoiceScreenShare()
      expect(room.unpublished).toHaveLength(2)
      expect([s.voiceScreenShareEnabled, s.voiceScreenShareType, s.voiceLocalScreenShareTrack]).toEqual([
        false,
        null,
        null,
      ])
    },
  )

  it('a failed publish says so in Russian and stops the capture; a closed picker is no error', async () => {
    const { s, room } = await joined('v1')
    const { video, audio } = capture({ frameRate: 30 })
    room.publishTrack = async () => {
      throw new Error('publishing rejected as engine not connected')
    }
    await s.startVoiceScreenShare('window')
    expect(s.voiceError).toBe('Не удалось начать трансляцию')
    expect([video.stop, audio.stop].map((f) => f.mock.calls.length > 0)).toEqual([true, true])
    expect(s.voiceScreenShareEnabled).toBe(false)

    s.voiceError = null
    calls.captureDisplayMedia.mockRejectedValueOnce(new DOMException('Permission denied', 'NotAllowedError'))
    await s.startVoiceScreenShare('window')
    expect(s.voiceError).toBeNull()
  })

  it('the browser’s own stop ends the share', async () => {
    const { s } = await joined('v1')
    const { video } = capture({ frameRate: 30 })
    await s.startVoiceScreenShare('tab')
    video.dispatchEvent(new Event('ended'))
    await flush()
    expect(s.voiceScreenShareEnabled).toBe(false)
  })

  it('the native share runs with owner "voice" in the channel’s room; its own publications are never offered or received', async () => {
    const { s, room } = await joined('v1')
    calls.startNativeScreenShare.mockImplementation(
      async (request: { owner: 'voice'; roomName: string; mode: 'screen' }) => {
        core.nativeScreenShareState.value = {
          ...request,
          sourceId: 'src',
          sourceName: 'Экран',
          captureAudio: true,
        }
      },
    )
    await s.startNativeVoiceScreenShare('src', 'Экран', 'screen')
    expect(calls.startNativeScreenShare).toHaveBeenCalledWith({
      owner: 'voice',
      roomName: 'v1',
      sourceId: 'src',
      sourceName: 'Экран',
      mode: 'screen',
      quality: 'medium',
      fps: 30,
      captureAudio: true,
    })
    expect([s.voiceNativeScreenShareEnabled, s.voiceNativeScreenShareMode]).toEqual([true, 'screen'])
    const own = room.publishShare('me-screen', 'video')
    await flush()
    expect([own.isSubscribed, s.voiceRemoteScreenShareAvailable]).toEqual([false, false])
    expect(s.voiceParticipants.get('v1')!.map((p) => p.userId)).toEqual(['me'])

    calls.stopNativeScreenShare.mockImplementation(async () => (core.nativeScreenShareState.value = null))
    await s.disconnectVoice()
    expect(calls.stopNativeScreenShare).toHaveBeenCalledTimes(1)
    expect(s.voiceNativeScreenShareEnabled).toBe(false)
  })

  it('a native start that fails in English shows a Russian text; one answered after leaving is stopped', async () => {
    const { s } = await joined('v1')
    calls.startNativeScreenShare.mockRejectedValueOnce(new Error('capture failed: invalid window handle'))
    await s.startNativeVoiceScreenShare('src', 'Окно', 'window')
    expect(s.voiceError).toBe('Источник для демонстрации не найден — выберите другой экран или окно')

    const slow = deferred<void>()
    calls.startNativeScreenShare.mockImplementationOnce(async () => {
      await slow.promise
      core.nativeScreenShareState.value = {
        owner: 'voice',
        roomName: 'v1',
        sourceId: 's',
        sourceName: 'Э',
        mode: 'screen',
        captureAudio: true,
      }
    })
    calls.stopNativeScreenShare.mockImplementation(async () => (core.nativeScreenShareState.value = null))
    const start = s.startNativeVoiceScreenShare('s', 'Э', 'screen')
    await s.disconnectVoice()
    slow.resolve()
    await start
    expect(core.nativeScreenShareState.value).toBeNull()
  })
})

describe('sign-out', () => {
  it('leaves the room, forgets the voice channel subscriptions and the member lists', async () => {
    const s = useCommunityStore()
    await s.showCommunity('c1')
    const { room } = await joined('v1')
    realtime.calls.length = 0
    await runSessionResets()
    expect(room.disconnects).toBe(1)
    expect(realtime.calls).toEqual(['-v1', '-v2'])
    expect([s.activeVoiceChannelId, s.voiceParticipants.size]).toEqual([null, 0])
  })

  it('a sign-out during a join leaves no room behind', async () => {
    const s = useCommunityStore()
    nextRoom.connectMode = 'hang'
    const join = s.connectVoice('v1')
    await flush()
    await runSessionResets()
    await join
    expect(lastRoom().disconnects).toBe(1)
    expect([s.activeVoiceChannelId, s.voiceConnecting]).toEqual([null, false])
  })
})
