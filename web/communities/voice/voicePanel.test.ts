import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, ref } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

const flags = vi.hoisted(() => ({ shell: false }))
vi.mock('../store/communityStore', async () => ({
  useCommunityStore: (await import('./fakeVoiceRoom')).useFakeCommunityStore,
}))
vi.mock('@/core/shell/bridge', () => ({ isDesktopShell: () => flags.shell }))
vi.mock('@/core/hotkeys', async () => {
  const { ref: r } = await import('vue')
  return { pushToTalkEnabled: r(false), pushToTalkPressed: r(false) }
})
vi.mock('@/core/calls', () => ({
  BoostedAudioTrack: {
    name: 'BoostedAudioTrack',
    props: ['track', 'userId', 'volumeType', 'deafened'],
    render: () => h('audio'),
  },
}))
vi.mock('@/calls/screenShare/NativeScreenShareModal.vue', () => ({
  default: defineComponent({
    name: 'NativeScreenShareModal',
    props: { show: Boolean },
    emits: ['update:show', 'start'],
    setup: (p) => () => h('div', { 'data-testid': 'native-modal', 'data-show': String(p.show) }),
  }),
}))

const { useFakeCommunityStore, fakeTrack, voiceSpies } = await import('./fakeVoiceRoom')
const hotkeys = (await import('@/core/hotkeys')) as unknown as {
  pushToTalkEnabled: ReturnType<typeof ref<boolean>>
  pushToTalkPressed: ReturnType<typeof ref<boolean>>
}
const { default: ActiveVoicePanel } = await import('./ActiveVoicePanel.vue')
const { GUEST_SESSION_KEY } = await import('@/core/session/tokens')

let wrapper: VueWrapper | null = null
let router: Router
let store: ReturnType<typeof useFakeCommunityStore>

beforeEach(() => {
  setActivePinia(createPinia())
  store = useFakeCommunityStore()
  store.activeVoiceChannelId = 'v1'
  store.activeVoiceCommunityId = 'c1'
  store.activeVoiceChannelName = 'Болталка'
  flags.shell = false
  hotkeys.pushToTalkEnabled.value = false
  hotkeys.pushToTalkPressed.value = false
  localStorage.clear()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function mountPanel(collapsed = false) {
  const Page = { render: () => h('div') }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Page },
      { path: '/c/:communityId/channel/:channelId', name: 'channel', component: Page },
      { path: '/guest/:communityId/channel/:channelId', name: 'guest-channel', component: Page },
    ],
  })
  await router.push('/')
  wrapper = mount(ActiveVoicePanel, {
    props: { collapsed },
    global: { plugins: [router] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}
const byId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)

describe('active voice panel', () => {
  it('shows nothing while no voice channel is joined', async () => {
    store.activeVoiceChannelId = null
    await mountPanel()
    expect(byId('active-voice-panel').exists()).toBe(false)
  })

  it.each([
    { connecting: false, ping: 0, status: 'Голосовой канал' },
    { connecting: false, ping: 42, status: 'Голосовой канал · 42мс' },
    { connecting: true, ping: 42, status: 'Подключение…' },
  ])('status line: connecting $connecting, ping $ping', async ({ connecting, ping, status }) => {
    store.voiceConnecting = connecting
    store.voicePing = ping
    await mountPanel()
    expect(byId('voice-panel-status').text().replace(/\s+/g, ' ')).toBe(status)
    expect(byId('voice-panel-name').text()).toBe('Болталка')
  })

  it('with push-to-talk the expanded microphone only shows the key, the collapsed one still mutes', async () => {
    hotkeys.pushToTalkEnabled.value = true
    await mountPanel()
    const mic = byId('voice-mic')
    expect(mic.attributes('disabled')).toBeDefined()
    expect(mic.attributes('title')).toBe('Рация: зажмите клавишу, чтобы говорить')
    hotkeys.pushToTalkPressed.value = true
    await flushPromises()
    expect(mic.attributes('title')).toBe('Рация: идёт передача')
    await mic.trigger('click')
    expect(voiceSpies.toggleVoiceMute).not.toHaveBeenCalled()

    await wrapper!.setProps({ collapsed: true })
    const stacked = byId('voice-mic')
    expect(stacked.attributes('disabled')).toBeUndefined()
    expect(stacked.attributes('title')).toBe('Выключить микрофон')
    await stacked.trigger('click')
    expect(store.voiceMuted).toBe(true)
    expect(stacked.attributes('title')).toBe('Включить микрофон')
  })

  it('deafen silences every remote voice and its button says how to undo it', async () => {
    store.voiceRemoteAudioTracks = new Map([
      ['u2', fakeTrack()],
      ['u3', fakeTrack()],
    ])
    await mountPanel()
    const players = () => wrapper!.findAllComponents({ name: 'BoostedAudioTrack' })
    expect(players().map((p) => [p.props('userId'), p.props('volumeType'), p.props('deafened')])).toEqual([
      ['u2', 'voice', false],
      ['u3', 'voice', false],
    ])
    expect(byId('voice-deafen').attributes('title')).toBe('Заглушить всех')
    await byId('voice-deafen').trigger('click')
    expect(players().every((p) => p.props('deafened') === true)).toBe(true)
    expect(byId('voice-deafen').attributes('title')).toBe('Включить звук')
  })

  it('inside the desktop shell offers only the native share and starts it from the dialog', async () => {
    flags.shell = true
    await mountPanel()
    expect(byId('voice-share').exists()).toBe(false)
    expect(byId('voice-share-native').attributes('title')).toBe('Нативный захват экрана')
    await byId('voice-share-native').trigger('click')
    const modal = wrapper!.findComponent({ name: 'NativeScreenShareModal' })
    expect(modal.props('show')).toBe(true)
    modal.vm.$emit('start', {
      sourceId: 'w1',
      sourceName: 'Редактор',
      mode: 'window',
      quality: 'high',
      fps: 60,
      captureAudio: false,
    })
    expect(voiceSpies.startNativeVoiceScreenShare).toHaveBeenCalledWith(
      'w1',
      'Редактор',
      'window',
      'high',
      60,
      false,
    )

    store.voiceNativeScreenShareEnabled = true
    await flushPromises()
    expect(byId('voice-share-native').exists()).toBe(false)
    await byId('voice-share-stop').trigger('click')
    expect(voiceSpies.stopNativeVoiceScreenShare).toHaveBeenCalled()
    expect(voiceSpies.stopVoiceScreenShare).not.toHaveBeenCalled()
  })

  it('in a browser offers the four capture modes and stops the browser share', async () => {
    await mountPanel()
    expect(byId('voice-share-native').exists()).toBe(false)
    expect(wrapper!.findComponent({ name: 'NativeScreenShareModal' }).exists()).toBe(false)
    await byId('voice-share').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const items = [...document.querySelectorAll('[data-testid="voice-share-modes"] [data-mode]')]
    expect(items.map((i) => i.textContent?.trim())).toEqual([
      'Весь экран',
      'Окно',
      'Вкладка браузера',
      'Только звук',
    ])
    ;(items[3] as HTMLElement).click()
    await flushPromises()
    expect(voiceSpies.startVoiceScreenShare).toHaveBeenCalledWith('audio')
    await byId('voice-share-stop').trigger('click')
    expect(voiceSpies.stopVoiceScreenShare).toHaveBeenCalled()
  })

  it('leaves the channel, and the panel goes with it', async () => {
    await mountPanel()
    await byId('voice-leave').trigger('click')
    await flushPromises()
    expect(voiceSpies.disconnectVoice).toHaveBeenCalledTimes(1)
    expect(byId('active-voice-panel').exists()).toBe(false)
  })

  it.each([
    { guest: false, path: '/c/c1/channel/v1' },
    { guest: true, path: '/guest/c1/channel/v1' },
  ])('the channel button opens the joined channel (guest $guest)', async ({ guest, path }) => {
    if (guest)
      localStorage.setItem(GUEST_SESSION_KEY, JSON.stringify({ guest_user_id: 'guest_1', channel_id: 'v1' }))
    await mountPanel()
    await byId('voice-panel-open').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe(path)
  })
})
