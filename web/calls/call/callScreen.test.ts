/* eslint-disable vue/one-component-per-file -- doubles of the screen's children */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { Track } from 'livekit-client'
import { installFakeBridge, removeFakeBridge } from '@/core/shell/fake-bridge'

const actions = vi.hoisted(() => ({
  hangUp: vi.fn(),
  hideCallScreen: vi.fn(),
  toggleCallMute: vi.fn(),
  toggleCallDeafen: vi.fn(),
  toggleCamera: vi.fn(async () => undefined),
  toggleCallScreenShare: vi.fn(async () => undefined),
  startNativeCallScreenShare: vi.fn(async () => undefined),
  stopNativeCallScreenShare: vi.fn(async () => undefined),
  removeCallParticipant: vi.fn(),
  setUserVoiceVolume: vi.fn(),
  setUserScreenShareVolume: vi.fn(),
}))

// The store's state is real (the views read it); its actions are recorded.
vi.mock('@/core/calls', async (original) => {
  const { defineComponent, h } = await import('vue')
  return {
    ...(await original<object>()),
    ...actions,
    BoostedAudioTrack: defineComponent({
      name: 'BoostedAudioTrack',
      props: { track: Object, userId: String, volumeType: String, deafened: Boolean },
      setup: () => () => h('audio', { 'data-livekit-audio': '' }),
    }),
  }
})
vi.mock('@/core/session/tokens', async (original) => ({
  ...(await original<object>()),
  getUserId: () => 'me',
}))
vi.mock('../screenShare/NativeScreenShareModal.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      name: 'NativeScreenShareModal',
      props: { show: Boolean },
      emits: ['update:show', 'start'],
      setup: (p) => () => h('div', { 'data-testid': 'picker', 'data-show': String(p.show) }),
    }),
  }
})
vi.mock('./AddParticipantModal.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return { default: defineComponent({ name: 'AddParticipantModal', setup: () => () => h('div') }) }
})

const calls = await import('@/core/calls')
const { default: CallScreen } = await import('./CallScreen.vue')

function fakeTrack(kind: 'audio' | 'video'): Track & { attach: ReturnType<typeof vi.fn> } {
  return { kind, attach: vi.fn(), detach: vi.fn() } as unknown as Track & { attach: ReturnType<typeof vi.fn> }
}

function setCall(fields: { participants: string[]; type?: 'audio' | 'video'; callerId?: string }) {
  calls.currentCall.value = {
    callId: 41,
    callerId: fields.callerId ?? 'me',
    calleeId: fields.participants.find((p) => p !== 'me') ?? '',
    roomName: 'room-41',
    type: fields.type ?? 'audio',
    participants: fields.participants,
  }
  calls.callState.value = 'active'
  calls.callScreenVisible.value = true
}

function profiles(entries: Record<string, string>) {
  calls.participantProfiles.value = new Map(
    Object.entries(entries).map(([id, name]) => [id, { name, avatarUrl: null }]),
  )
}

function resetState() {
  calls.callState.value = 'idle'
  calls.currentCall.value = null
  calls.callPeerName.value = null
  calls.callPeerAvatarUrl.value = null
  calls.participantProfiles.value = new Map()
  calls.participantsConnected.value = new Map()
  calls.callScreenVisible.value = false
  calls.callError.value = null
  calls.callMuted.value = false
  calls.callDeafened.value = false
  calls.micFailed.value = false
  calls.cameraEnabled.value = false
  calls.callConnected.value = false
  calls.callDuration.value = 0
  calls.remoteAudioTracks.value = new Map()
  calls.remoteVideoTracks.value = new Map()
  calls.localCameraTrack.value = null
  calls.callScreenShareEnabled.value = false
  calls.localScreenSharePublication.value = null
  calls.remoteScreenShareVideoTrack.value = null
  calls.remoteScreenShareAudioTrack.value = null
  calls.remoteScreenShareOwnerId.value = null
  calls.nativeScreenShareState.value = null
}

let wrapper: VueWrapper | null = null
async function mountScreen() {
  wrapper = mount(CallScreen, { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const byId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)
const texts = (id: string) => wrapper!.findAll(`[data-testid="${id}"]`).map((w) => w.text())

beforeEach(() => {
  vi.clearAllMocks()
  resetState()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

describe('CallScreen — one-to-one', () => {
  it('shows the audio card with "Звоним..." until the room connects, then the running duration', async () => {
    setCall({ participants: ['me', 'bob'] })
    calls.callState.value = 'inviting'
    calls.callPeerName.value = 'Боб'
    await mountScreen()
    expect(byId('call-screen').isVisible()).toBe(true)
    expect(byId('call-peer-name').text()).toBe('Боб')
    expect(byId('call-status').text()).toBe('Звоним...')
    expect(byId('call-quality-dot').attributes('data-tone')).toBe('pending')
    expect(byId('call-media-area').exists()).toBe(false)
    expect(byId('call-status-badge').exists()).toBe(false)

    calls.callState.value = 'active'
    calls.callConnected.value = true
    calls.callDuration.value = 65
    await flushPromises()
    expect(byId('call-duration').text()).toBe('01:05')
    expect(byId('call-audio-card').text()).toContain('Отличное')
    calls.callDuration.value = 6001
    await flushPromises()
    expect(byId('call-duration').text()).toBe('100:01')
  })

  it.each([
    {
      connected: true,
      error: 'Переподключение…',
      micFailed: false,
      status: 'Переподключение…',
      tone: 'bad',
      label: 'Плохое',
    },
    {
      connected: true,
      error: null,
      micFailed: true,
      status: 'Микрофон не в эфире, переподключаемся…',
      tone: 'good',
      label: 'Отличное',
    },
    {
      connected: false,
      error: 'Соединение разорвано',
      micFailed: true,
      status: 'Соединение разорвано',
      tone: 'pending',
      label: '',
    },
  ])(
    'status line "$status" takes the place of the duration',
    async ({ connected, error, micFailed, status, tone, label }) => {
      setCall({ participants: ['me', 'bob'] })
      calls.callConnected.value = connected
      calls.callError.value = error
      calls.micFailed.value = micFailed
      await mountScreen()
      expect(byId('call-status').text()).toBe(status)
      expect(byId('call-duration').exists()).toBe(false)
      expect(byId('call-quality-dot').attributes('data-tone')).toBe(tone)
      const card = byId('call-audio-card').text()
      for (const l of ['Плохое', 'Отличное']) expect(card.includes(l)).toBe(l === label)
    },
  )

  it('a video call without cameras keeps the card until connected, then shows the media area with the badge', async () => {
    setCall({ participants: ['me', 'bob'], type: 'video' })
    calls.callPeerName.value = 'Боб'
    await mountScreen()
    expect(byId('call-audio-card').exists()).toBe(true)
    expect(byId('call-media-area').exists()).toBe(false)

    calls.callConnected.value = true
    calls.callDuration.value = 3
    await flushPromises()
    expect(byId('call-audio-card').exists()).toBe(false)
    expect(byId('call-no-camera').text()).toContain('Боб')
    expect(byId('call-status-badge').text()).toContain('00:03')

    const camera = fakeTrack('video')
    calls.remoteVideoTracks.value = new Map([['bob', camera]])
    await flushPromises()
    expect(camera.attach).toHaveBeenCalledWith(byId('call-remote-video').element)
  })

  it('a remote share in a one-to-one call hides the badge, shows the share and the camera small', async () => {
    setCall({ participants: ['me', 'bob'], type: 'video' })
    calls.callConnected.value = true
    const share = fakeTrack('video')
    const camera = fakeTrack('video')
    calls.remoteVideoTracks.value = new Map([['bob', camera]])
    calls.remoteScreenShareVideoTrack.value = share
    calls.remoteScreenShareOwnerId.value = 'bob'
    await mountScreen()
    expect(byId('call-status-badge').exists()).toBe(false)
    expect(share.attach).toHaveBeenCalledWith(byId('call-remote-share').element)
    expect(byId('call-remote-camera-small').exists()).toBe(true)
    expect(byId('call-remote-video').exists()).toBe(false)
  })

  it('is hidden while minimised or without a call, and attaches the share again when shown', async () => {
    setCall({ participants: ['me', 'bob'] })
    const share = fakeTrack('video')
    calls.remoteScreenShareVideoTrack.value = share
    calls.remoteScreenShareOwnerId.value = 'bob'
    calls.callScreenVisible.value = false
    await mountScreen()
    expect(byId('call-screen').isVisible()).toBe(false)
    expect(share.attach).not.toHaveBeenCalled()
    calls.callScreenVisible.value = true
    await flushPromises()
    expect(share.attach).toHaveBeenCalledTimes(1)
    calls.callState.value = 'idle'
    await flushPromises()
    expect(byId('call-screen').isVisible()).toBe(false)
  })
})

describe('CallScreen — group', () => {
  it('shows a tile per other participant, "Звоним…" until each joins, and the own camera first', async () => {
    setCall({ participants: ['me', 'bob', 'carl'] })
    profiles({ bob: 'Боб' })
    await mountScreen()
    const tiles = () => wrapper!.findAll('[data-testid="call-tile"]')
    expect(tiles().map((t) => t.attributes('data-user-id'))).toEqual(['bob', 'carl'])
    expect(texts('call-tile-state')).toEqual(['Звоним…', 'Звоним…'])
    expect(tiles()[1].text()).toContain('carl')
    expect(byId('call-status-badge').exists()).toBe(true)

    calls.participantsConnected.value = new Map([['bob', true]])
    const own = fakeTrack('video')
    calls.localCameraTrack.value = own as never
    await flushPromises()
    expect(tiles().map((t) => t.attributes('data-user-id'))).toEqual(['me', 'bob', 'carl'])
    expect(tiles()[0].text()).toBe('Вы')
    expect(texts('call-tile-state')).toEqual(['В звонке', 'Звоним…'])
    // the own camera is a tile, not the corner picture
    expect(byId('call-own-camera').exists()).toBe(false)
  })

  it('with a remote share names the sharer in the badge and shows the strip of tiles', async () => {
    setCall({ participants: ['me', 'bob', 'carl'] })
    profiles({ bob: 'Боб', carl: 'Карл' })
    calls.remoteScreenShareVideoTrack.value = fakeTrack('video')
    calls.remoteScreenShareOwnerId.value = 'carl'
    await mountScreen()
    expect(byId('call-sharer').text()).toBe('Карл демонстрирует экран')
    expect(byId('call-share-strip').findAll('[data-testid="call-tile"]')).toHaveLength(2)
  })

  it('hides the share controls 1000 ms after the last move and 150 ms after leaving', async () => {
    vi.useFakeTimers()
    try {
      setCall({ participants: ['me', 'bob', 'carl'] })
      calls.remoteScreenShareVideoTrack.value = fakeTrack('video')
      calls.remoteScreenShareOwnerId.value = 'carl'
      await mountScreen()
      const area = byId('call-media-area')
      await area.trigger('mousemove')
      await vi.advanceTimersByTimeAsync(900)
      await area.trigger('mousemove')
      await vi.advanceTimersByTimeAsync(900)
      expect(byId('call-status-badge').isVisible()).toBe(true)
      await vi.advanceTimersByTimeAsync(100)
      expect(byId('call-status-badge').isVisible()).toBe(false)
      expect(byId('call-share-strip').isVisible()).toBe(false)
      await area.trigger('mousemove')
      expect(byId('call-share-strip').isVisible()).toBe(true)
      await area.trigger('mouseleave')
      await vi.advanceTimersByTimeAsync(150)
      expect(byId('call-share-strip').isVisible()).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('CallScreen — audio', () => {
  it('plays every remote voice and the share sound, deafened with the call', async () => {
    setCall({ participants: ['me', 'bob', 'carl'] })
    calls.remoteAudioTracks.value = new Map([
      ['bob', fakeTrack('audio')],
      ['carl', fakeTrack('audio')],
    ])
    calls.remoteScreenShareAudioTrack.value = fakeTrack('audio')
    calls.remoteScreenShareOwnerId.value = 'carl'
    calls.callDeafened.value = true
    await mountScreen()
    const players = wrapper!.findAllComponents({ name: 'BoostedAudioTrack' })
    expect(players.map((p) => [p.props('userId'), p.props('volumeType'), p.props('deafened')])).toEqual([
      ['bob', 'voice', true],
      ['carl', 'voice', true],
      ['carl', 'screen-share', true],
    ])
  })
})

describe('CallScreen — participant menu', () => {
  beforeEach(() => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1024 })
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 768 })
  })

  it('opens near the bottom right corner inside the window, and a press outside closes it', async () => {
    setCall({ participants: ['me', 'bob', 'carl'] })
    profiles({ bob: 'Боб' })
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect')
    rect.mockReturnValue({ height: 150, width: 208 } as DOMRect)
    await mountScreen()
    await wrapper!.find('[data-user-id="bob"]').trigger('contextmenu', { clientX: 1010, clientY: 760 })
    const menu = byId('call-participant-menu')
    expect(menu.text()).toContain('Боб')
    expect(menu.attributes('style')).toContain('left: 816px')
    // 48 px above the bottom is the opening limit; the drawn menu is 150 px tall
    expect(menu.attributes('style')).toContain('top: 618px')

    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await flushPromises()
    expect(byId('call-participant-menu').exists()).toBe(false)
  })

  it('offers "Удалить из звонка" to the caller only, and removes from the current call', async () => {
    setCall({ participants: ['me', 'bob', 'carl'], callerId: 'bob' })
    await mountScreen()
    await wrapper!.find('[data-user-id="carl"]').trigger('contextmenu', { clientX: 10, clientY: 10 })
    expect(byId('call-participant-menu').exists()).toBe(true)
    expect(byId('call-remove-participant').exists()).toBe(false)

    calls.currentCall.value = { ...calls.currentCall.value!, callerId: 'me' }
    await flushPromises()
    await byId('call-remove-participant').trigger('click')
    expect(actions.removeCallParticipant).toHaveBeenCalledWith(41, 'carl')
    expect(byId('call-participant-menu').exists()).toBe(false)
  })

  it('sets the voice and share volumes of the participant', async () => {
    setCall({ participants: ['me', 'bob'] })
    calls.userVoiceVolumes.value = new Map([['bob', 150]])
    await mountScreen()
    await byId('call-audio-card').trigger('contextmenu', { clientX: 10, clientY: 10 })
    expect(byId('menu-voice-volume').text()).toBe('150%')
    expect(byId('menu-share-volume').text()).toBe('100%')
    await byId('menu-voice-slider').setValue('180')
    await byId('menu-share-slider').setValue('40')
    expect(actions.setUserVoiceVolume).toHaveBeenCalledWith('bob', 180)
    expect(actions.setUserScreenShareVolume).toHaveBeenCalledWith('bob', 40)
    calls.userVoiceVolumes.value = new Map()
  })
})

describe('CallScreen — controls', () => {
  it.each([
    { muted: false, micFailed: false, title: 'Выключить микрофон' },
    { muted: false, micFailed: true, title: 'Микрофон не в эфире, переподключаемся…' },
    { muted: true, micFailed: true, title: 'Включить микрофон' },
  ])('microphone title "$title"', async ({ muted, micFailed, title }) => {
    setCall({ participants: ['me', 'bob'] })
    calls.callMuted.value = muted
    calls.micFailed.value = micFailed
    await mountScreen()
    expect(byId('call-mute').attributes('title')).toBe(title)
  })

  it('drives the store and names each state, with the camera only in video calls', async () => {
    setCall({ participants: ['me', 'bob'] })
    await mountScreen()
    expect(byId('call-camera').exists()).toBe(false)
    expect(byId('call-deafen').attributes('title')).toBe('Заглушить звонок')
    expect(byId('call-screen-share').attributes('title')).toBe('Демонстрация экрана')
    for (const id of ['call-mute', 'call-deafen', 'call-hang-up', 'call-minimise'])
      await byId(id).trigger('click')
    expect(actions.toggleCallMute).toHaveBeenCalledTimes(1)
    expect(actions.toggleCallDeafen).toHaveBeenCalledTimes(1)
    expect(actions.hangUp).toHaveBeenCalledTimes(1)
    expect(actions.hideCallScreen).toHaveBeenCalledTimes(1)

    calls.currentCall.value = { ...calls.currentCall.value!, type: 'video' }
    calls.callDeafened.value = true
    calls.cameraEnabled.value = true
    calls.callScreenShareEnabled.value = true
    await flushPromises()
    expect(byId('call-deafen').attributes('title')).toBe('Включить звук звонка')
    expect(byId('call-camera').attributes('title')).toBe('Выключить камеру')
    expect(byId('call-screen-share').attributes('title')).toBe('Остановить демонстрацию')
    await byId('call-camera').trigger('click')
    expect(actions.toggleCamera).toHaveBeenCalledTimes(1)
  })

  it('shares through the browser outside the shell', async () => {
    setCall({ participants: ['me', 'bob'] })
    await mountScreen()
    expect(byId('picker').exists()).toBe(false)
    await byId('call-screen-share').trigger('click')
    expect(actions.toggleCallScreenShare).toHaveBeenCalledTimes(1)
  })

  it('in the shell opens the native picker, starts its choice, and stops the running share', async () => {
    installFakeBridge()
    setCall({ participants: ['me', 'bob'] })
    await mountScreen()
    expect(byId('picker').attributes('data-show')).toBe('false')
    await byId('call-screen-share').trigger('click')
    expect(byId('picker').attributes('data-show')).toBe('true')
    expect(actions.toggleCallScreenShare).not.toHaveBeenCalled()
    wrapper!.findComponent({ name: 'NativeScreenShareModal' }).vm.$emit('start', {
      sourceId: 'win:7',
      sourceName: 'Редактор',
      mode: 'window',
      quality: 'original',
      fps: 60,
      captureAudio: false,
    })
    expect(actions.startNativeCallScreenShare).toHaveBeenCalledWith(
      'win:7',
      'Редактор',
      'window',
      'original',
      60,
      false,
    )

    calls.nativeScreenShareState.value = {
      owner: 'call',
      roomName: 'room-41',
      sourceId: 'win:7',
      sourceName: 'Редактор',
      mode: 'window',
      captureAudio: false,
    }
    await flushPromises()
    await byId('call-screen-share').trigger('click')
    expect(actions.stopNativeCallScreenShare).toHaveBeenCalledTimes(1)

    // a browser share started elsewhere stops through the browser path
    calls.nativeScreenShareState.value = null
    calls.callScreenShareEnabled.value = true
    await flushPromises()
    await byId('call-screen-share').trigger('click')
    expect(actions.toggleCallScreenShare).toHaveBeenCalledTimes(1)
  })

  it('full-screen mode stays on when the browser refuses, and the button leaves it', async () => {
    setCall({ participants: ['me', 'bob'] })
    calls.remoteScreenShareVideoTrack.value = fakeTrack('video')
    calls.remoteScreenShareOwnerId.value = 'bob'
    await mountScreen()
    const root = byId('call-screen').element as HTMLElement
    root.requestFullscreen = vi.fn(async () => {
      throw new Error('refused')
    })
    await byId('call-full-screen').trigger('click')
    await flushPromises()
    expect(byId('call-full-screen').attributes('title')).toBe('Свернуть')
    expect(byId('call-screen').classes()).toContain('fixed')
    await byId('call-full-screen').trigger('click')
    await flushPromises()
    expect(byId('call-full-screen').attributes('title')).toBe('На весь экран')
  })
})

describe('CallScreen — own previews', () => {
  it('shows the own share preview only while the window has focus', async () => {
    setCall({ participants: ['me', 'bob'], type: 'video' })
    calls.callConnected.value = true
    const preview = fakeTrack('video')
    calls.localScreenSharePublication.value = { track: preview } as never
    calls.callScreenShareEnabled.value = true
    await mountScreen()
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(byId('call-own-share-preview').text()).toBe('Вы стримите')
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(byId('call-own-share-preview').exists()).toBe(false)
  })
})
