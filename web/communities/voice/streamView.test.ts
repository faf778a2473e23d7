import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'

vi.mock('../store/communityStore', async () => ({
  useCommunityStore: (await import('./fakeVoiceRoom')).useFakeCommunityStore,
}))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({ displayName: (id: string) => (id === 'bob' ? 'Боб' : id) }),
}))
vi.mock('@/core/calls', async () => ({
  ...(await import('@/core/calls/volumes')),
  BoostedAudioTrack: {
    name: 'BoostedAudioTrack',
    props: ['track', 'userId', 'volumeType', 'deafened'],
    render: () => h('audio'),
  },
}))

const { useFakeCommunityStore, fakeTrack, voiceSpies } = await import('./fakeVoiceRoom')
const { getUserScreenShareVolume } = await import('@/core/calls/volumes')
const { USER_ID_KEY } = await import('@/core/session/tokens')
const { default: VoiceStreamView } = await import('./VoiceStreamView.vue')

type Store = ReturnType<typeof useFakeCommunityStore>
let store: Store
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  store = useFakeCommunityStore()
  localStorage.setItem(USER_ID_KEY, 'me')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function mountView() {
  wrapper = mount(VoiceStreamView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const text = () => wrapper!.text().replace(/\s+/g, ' ')
const byId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)
const badge = () => {
  const el = byId('stream-live')
  return el.exists()
    ? el
        .findAll('span')
        .map((s) => s.text())
        .join(' ')
    : null
}

// The remote share of bob as the room offers it: known publications, nothing received.
function offer(s: Store, video: boolean): void {
  s.voiceRemoteScreenShareAvailable = true
  s.voiceRemoteScreenShareUserId = 'bob'
  s.voiceRemoteScreenShareVideoPub = video ? {} : null
  s.voiceRemoteScreenShareAudioPub = {}
}

describe('voice stream view', () => {
  const cases: Array<{
    name: string
    set: (s: Store) => void
    main: string
    says: string[]
    live?: string
    full: boolean
  }> = [
    {
      name: 'own browser share with a picture, over a remote picture',
      set: (s) => {
        s.voiceScreenShareEnabled = true
        s.voiceScreenShareType = 'screen'
        s.voiceLocalScreenShareTrack = { track: fakeTrack() }
        offer(s, true)
        s.voiceRemoteScreenShareVideo = fakeTrack()
      },
      main: 'own-preview',
      says: ['Вы демонстрируете экран'],
      live: 'LIVE Боб стримит',
      full: true,
    },
    {
      name: 'own browser sound',
      set: (s) => ((s.voiceScreenShareEnabled = true), (s.voiceScreenShareType = 'audio')),
      main: 'own-audio',
      says: ['Аудио-трансляция', 'Звук передаётся в голосовой канал', 'Вы транслируете аудио'],
      full: false,
    },
    {
      name: 'a received remote picture',
      set: (s) => {
        offer(s, true)
        s.voiceRemoteScreenShareSubscribed = true
        s.voiceRemoteScreenShareVideo = fakeTrack()
      },
      main: 'remote-video',
      says: [],
      live: 'LIVE Боб стримит',
      full: true,
    },
    {
      name: 'a received remote sound',
      set: (s) => {
        offer(s, false)
        s.voiceRemoteScreenShareSubscribed = true
        s.voiceRemoteScreenShareAudio = fakeTrack()
      },
      main: 'remote-audio',
      says: ['Аудио-трансляция', 'Боб транслирует звук'],
      live: 'LIVE Боб транслирует аудио',
      full: false,
    },
    {
      name: 'a sound-only share on offer',
      set: (s) => offer(s, false),
      main: 'offer-audio',
      says: ['Боб транслирует звук', 'Подключитесь, чтобы слушать трансляцию', 'Подключиться к трансляции'],
      live: 'LIVE Боб транслирует аудио',
      full: false,
    },
    {
      name: 'a screen share on offer',
      set: (s) => offer(s, true),
      main: 'offer-screen',
      says: ['Боб демонстрирует экран', 'Подключитесь, чтобы увидеть трансляцию'],
      live: 'LIVE Боб стримит',
      full: false,
    },
    {
      name: 'the own native window share alone',
      set: (s) => ((s.voiceNativeScreenShareEnabled = true), (s.voiceNativeScreenShareMode = 'window')),
      main: 'none',
      says: [
        'Нет активной трансляции',
        'Вы демонстрируете окно (нативно)',
        'Остановить нативную демонстрацию',
      ],
      full: false,
    },
  ]
  it.each(cases)('shows the first that applies: $name', async ({ set, main, says, live, full }) => {
    set(store)
    await mountView()
    expect(byId('voice-stream-view').attributes('data-main')).toBe(main)
    for (const line of says) expect(text()).toContain(line)
    expect(badge()).toBe(live ?? null)
    expect(byId('stream-fullscreen').exists()).toBe(full)
    if (full) expect(byId('stream-fullscreen').attributes('title')).toBe('На весь экран')
  })

  it.each([
    {
      mode: 'audio' as const,
      caption: 'Вы транслируете звук приложения',
      stop: 'Остановить трансляцию звука',
    },
    {
      mode: 'screen' as const,
      caption: 'Вы демонстрируете экран (нативно)',
      stop: 'Остановить нативную демонстрацию',
    },
  ])('a native $mode share has its caption and its stop button', async ({ mode, caption, stop }) => {
    store.voiceNativeScreenShareEnabled = true
    store.voiceNativeScreenShareMode = mode
    await mountView()
    expect(byId('stream-caption').text()).toBe(caption)
    const button = wrapper!.find('[data-stop="native"]')
    expect(button.text()).toBe(stop)
    await button.trigger('click')
    expect(voiceSpies.stopNativeVoiceScreenShare).toHaveBeenCalledTimes(1)
    expect(voiceSpies.stopVoiceScreenShare).not.toHaveBeenCalled()
  })

  it('the offer subscribes; a received share can be left, the browser share stopped', async () => {
    offer(store, true)
    store.voiceScreenShareEnabled = true
    store.voiceScreenShareType = 'window'
    await mountView()
    expect(wrapper!.find('[data-stop="unsubscribe"]').exists()).toBe(false)
    await byId('stream-subscribe').trigger('click')
    expect(voiceSpies.subscribeVoiceScreenShare).toHaveBeenCalledTimes(1)
    await flushPromises()
    const leave = wrapper!.find('[data-stop="unsubscribe"]')
    expect(leave.text()).toBe('Отключить трансляцию')
    await leave.trigger('click')
    expect(voiceSpies.unsubscribeVoiceScreenShare).toHaveBeenCalledTimes(1)
    const stop = wrapper!.find('[data-stop="browser"]')
    expect(stop.text()).toBe('Остановить демонстрацию')
    await stop.trigger('click')
    expect(voiceSpies.stopVoiceScreenShare).toHaveBeenCalledTimes(1)
  })

  it('attaches each received picture to the video and detaches it when replaced or gone', async () => {
    offer(store, true)
    const first = fakeTrack()
    store.voiceRemoteScreenShareVideo = first
    await mountView()
    const video = byId('stream-remote-video').element
    expect(first.attach).toHaveBeenCalledWith(video)
    const second = fakeTrack()
    store.voiceRemoteScreenShareVideo = second
    await flushPromises()
    expect(first.detach).toHaveBeenCalledWith(video)
    expect(second.attach).toHaveBeenCalledWith(byId('stream-remote-video').element)
    wrapper!.unmount()
    wrapper = null
    expect(second.detach).toHaveBeenCalledTimes(1)
  })

  it('attaches the remote picture once the own preview gives way to it', async () => {
    const remote = fakeTrack()
    offer(store, true)
    store.voiceRemoteScreenShareVideo = remote
    store.voiceScreenShareEnabled = true
    store.voiceLocalScreenShareTrack = { track: fakeTrack() }
    await mountView()
    expect(remote.attach).not.toHaveBeenCalled()
    store.voiceScreenShareEnabled = false
    store.voiceLocalScreenShareTrack = null
    await flushPromises()
    expect(remote.attach).toHaveBeenCalledWith(byId('stream-remote-video').element)
  })

  it("plays the share's sound at its owner's volume, deafened with the channel", async () => {
    offer(store, false)
    store.voiceRemoteScreenShareSubscribed = true
    store.voiceRemoteScreenShareAudio = fakeTrack()
    await mountView()
    const player = wrapper!.findComponent({ name: 'BoostedAudioTrack' })
    expect([player.props('userId'), player.props('volumeType'), player.props('deafened')]).toEqual([
      'bob',
      'screen-share',
      false,
    ])
    const range = byId('stream-volume')
    expect((range.element as HTMLInputElement).value).toBe('100')
    await range.setValue('180')
    expect(getUserScreenShareVolume('bob')).toBe(180)
    store.voiceDeafened = true
    await flushPromises()
    expect(player.props('deafened')).toBe(true)
  })

  it('names the owner "Вы" when the share is the user\'s own', async () => {
    offer(store, true)
    store.voiceRemoteScreenShareUserId = 'me'
    await mountView()
    expect(badge()).toBe('LIVE Вы стримит')
  })

  it('full screen follows what the document grants', async () => {
    offer(store, true)
    store.voiceRemoteScreenShareVideo = fakeTrack()
    await mountView()
    const area = byId('voice-stream-view').element as HTMLElement
    area.requestFullscreen = vi.fn(() => Promise.reject(new Error('denied')))
    await byId('stream-fullscreen').trigger('click')
    await flushPromises()
    expect(byId('stream-fullscreen').attributes('title')).toBe('На весь экран')
    area.requestFullscreen = vi.fn(() => Promise.resolve())
    await byId('stream-fullscreen').trigger('click')
    await flushPromises()
    expect(byId('stream-fullscreen').attributes('title')).toBe('Свернуть')
  })
})
