import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { ChatMessage, Conversation } from '@/core/messaging'
import { conversationFixture } from '@/core/messaging/fixtures'

const route = vi.hoisted(() => ({ params: { conversationId: '12' } as Record<string, string> }))
const conversations = vi.hoisted(() => ({ list: null as unknown as { value: Conversation[] } }))
const thread = vi.hoisted(() => ({
  loadOlder: vi.fn(),
  sendText: vi.fn(async () => true),
  sendMedia: vi.fn(async () => true),
  sendVoice: vi.fn(async () => true),
  sendSticker: vi.fn(async () => true),
  editMessage: vi.fn(async () => undefined),
  deleteMessage: vi.fn(async () => undefined),
  forwardMessage: vi.fn(async () => undefined),
  toggleReaction: vi.fn(async () => true),
}))
const fetchParticipants = vi.hoisted(() => vi.fn())
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))

const callActions = vi.hoisted(() => ({ startCall: vi.fn(), showCallScreen: vi.fn() }))
vi.mock('@/core/calls', async (original) => ({ ...(await original<object>()), ...callActions }))

const router = vi.hoisted(() => ({ push: vi.fn() }))
vi.mock('vue-router', () => ({ useRoute: () => route, useRouter: () => router }))
// The panel has its own tests; here only what the page hands it.
vi.mock('../infoPanel/ChatInfoPanel.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      name: 'ChatInfoPanel',
      props: {
        conversation: Object,
        currentUserId: String,
        isPeerOnline: Boolean,
        lastSeenAt: String,
        isOpen: Boolean,
      },
      emits: ['close', 'delete'],
      setup: () => () => h('aside'),
    }),
  }
})
vi.mock('@/core/messaging', async (original) => {
  const { computed } = await import('vue')
  return {
    ...(await original<object>()),
    useConversations: () => ({ conversations: conversations.list }),
    useMessageThread: () => ({
      ...thread,
      messages: computed(() => []),
      loading: computed(() => false),
      loadingOlder: computed(() => false),
      hasMore: computed(() => false),
      error: computed(() => null),
    }),
  }
})
vi.mock('@/core/services/conversations', async (original) => ({
  ...(await original<object>()),
  fetchParticipants,
}))
vi.mock('@/core/session/tokens', async (original) => ({
  ...(await original<object>()),
  getUserId: () => 'user-alice',
}))
vi.mock('@/core/toast', () => ({ toast }))

const { default: ChatPage } = await import('./ChatPage.vue')
const callStore = await import('@/core/calls')
const { INFO_PANEL_OPEN_KEY } = await import('./infoPanelState')

function conversation(fields: Partial<Conversation> = {}): Conversation {
  return conversationFixture({
    id: 12,
    type: 'group',
    name: '  Проект  ',
    ...fields,
  })
}

const message = { id: 501, content: 'привет' } as ChatMessage

// The window's width as the media query sees it; `resize` fires the query's change event.
let wide = true
let changeListeners: ((e: { matches: boolean }) => void)[] = []
function resize(isWide: boolean) {
  wide = isWide
  for (const l of changeListeners) l({ matches: isWide })
}

beforeEach(() => {
  vi.clearAllMocks()
  setActivePinia(createPinia())
  route.params = reactive({ conversationId: '12' })
  conversations.list = ref([conversation(), conversation({ id: 13, name: 'Семья' })])
  fetchParticipants.mockResolvedValue([
    { user_id: 'a', is_online: true },
    { user_id: 'b', is_online: false },
    { user_id: 'c', is_online: true },
  ])
  localStorage.clear()
  changeListeners = []
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query === '(min-width: 1150px)' && wide,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => changeListeners.push(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => {
      changeListeners = changeListeners.filter((x) => x !== l)
    },
  }))
  wide = true
})
afterEach(() => vi.unstubAllGlobals())

async function mountPage() {
  const wrapper = mount(ChatPage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

describe('ChatPage', () => {
  it('shows a group header with the online count, and fetches participants per conversation, not per update', async () => {
    const wrapper = await mountPage()
    expect(wrapper.find('[data-testid="chat-header-name"]').text()).toContain('Проект')
    expect(wrapper.find('[data-testid="chat-header-status"]').text()).toBe('Группа · 2 онлайн')
    expect(fetchParticipants).toHaveBeenCalledTimes(1)

    // every new message replaces the record in the list
    conversations.list.value = [conversation({ lastMessageId: 9 }), conversation({ id: 13 })]
    await flushPromises()
    conversations.list.value = [conversation({ lastMessageId: 10 }), conversation({ id: 13 })]
    await flushPromises()
    expect(fetchParticipants).toHaveBeenCalledTimes(1)

    route.params.conversationId = '13'
    await flushPromises()
    expect(fetchParticipants).toHaveBeenCalledTimes(2)
    expect(fetchParticipants).toHaveBeenLastCalledWith(13)
  })

  it('keeps the newer conversation’s participants when an older answer comes late', async () => {
    let answerFirst: (v: unknown) => void = () => undefined
    fetchParticipants.mockImplementationOnce(() => new Promise((r) => (answerFirst = r)))
    fetchParticipants.mockResolvedValueOnce([{ user_id: 'x', is_online: false }])
    const wrapper = await mountPage()
    route.params.conversationId = '13'
    await flushPromises()
    answerFirst([{ user_id: 'a', is_online: true }])
    await flushPromises()
    expect(wrapper.find('[data-testid="chat-header-status"]').text()).toBe('Группа · 0 онлайн')
  })

  it('shows 0 online when the participants cannot be fetched', async () => {
    fetchParticipants.mockRejectedValue(new Error('offline'))
    const wrapper = await mountPage()
    expect(wrapper.find('[data-testid="chat-header-status"]').text()).toBe('Группа · 0 онлайн')
  })

  it('says the conversation is not found and disables the composer when the list lacks it', async () => {
    route.params.conversationId = '99'
    const wrapper = await mountPage()
    expect(wrapper.text()).toContain('Беседа не найдена')
    expect(wrapper.find('[data-testid="chat-header-name"]').exists()).toBe(false)
    expect(wrapper.find('textarea').attributes('disabled')).toBeDefined()
    expect(fetchParticipants).not.toHaveBeenCalled()
  })

  it.each([
    { stored: null, isWide: true, open: true },
    { stored: null, isWide: false, open: false },
    { stored: 'false', isWide: true, open: false },
    { stored: 'true', isWide: false, open: true },
  ])(
    'starts the info panel $open with stored $stored on a wide=$isWide window',
    async ({ stored, isWide, open }) => {
      if (stored !== null) localStorage.setItem(INFO_PANEL_OPEN_KEY, stored)
      wide = isWide
      const wrapper = await mountPage()
      await wrapper.find('[data-testid="chat-info-toggle"]').trigger('click')
      expect(localStorage.getItem(INFO_PANEL_OPEN_KEY)).toBe(String(!open))
    },
  )

  it('closes the info panel when the window narrows and does not reopen it when it widens', async () => {
    localStorage.setItem(INFO_PANEL_OPEN_KEY, 'true')
    await mountPage()
    resize(false)
    await flushPromises()
    expect(localStorage.getItem(INFO_PANEL_OPEN_KEY)).toBe('false')
    resize(true)
    await flushPromises()
    expect(localStorage.getItem(INFO_PANEL_OPEN_KEY)).toBe('false')
  })

  it('opens the info panel from the name block', async () => {
    localStorage.setItem(INFO_PANEL_OPEN_KEY, 'false')
    const wrapper = await mountPage()
    await wrapper.find('[data-testid="chat-header-name"]').trigger('click')
    expect(localStorage.getItem(INFO_PANEL_OPEN_KEY)).toBe('true')
  })

  it('wires the thread’s and the composer’s events to the thread store', async () => {
    const wrapper = await mountPage()
    const threadView = wrapper.findComponent({ name: 'MessageThread' })
    const composer = wrapper.findComponent({ name: 'MessageComposer' })

    threadView.vm.$emit('reply', message)
    await flushPromises()
    expect(composer.props('replyToMessage')).toEqual(message)
    composer.vm.$emit('send', 'ответ', 501)
    expect(thread.sendText).toHaveBeenCalledWith('ответ', 501)

    const files = [new File(['x'], 'a.txt')]
    await composer.props('onSendAttachments')!('подпись', files, null)
    expect(thread.sendMedia).toHaveBeenCalledWith(files, 'подпись', undefined)

    threadView.vm.$emit('edit', message)
    await flushPromises()
    composer.vm.$emit('edit-submit', 'новый текст')
    await flushPromises()
    expect(thread.editMessage).toHaveBeenCalledWith(501, 'новый текст')
    expect(composer.props('editingMessage')).toBeNull()

    threadView.vm.$emit('delete', message, 'for_me')
    threadView.vm.$emit('react', message, 'heart')
    threadView.vm.$emit('loadOlder')
    expect(thread.deleteMessage).toHaveBeenCalledWith(501, 'for_me')
    expect(thread.toggleReaction).toHaveBeenCalledWith(501, 'heart')
    expect(thread.loadOlder).toHaveBeenCalled()
  })

  it('forwards the remembered message once, and a refused forward is toasted', async () => {
    thread.forwardMessage.mockRejectedValueOnce(new Error('forbidden'))
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const wrapper = await mountPage()
    const picker = wrapper.findComponent({ name: 'ForwardPicker' })

    picker.vm.$emit('select', 13)
    expect(thread.forwardMessage).not.toHaveBeenCalled()

    wrapper.findComponent({ name: 'MessageThread' }).vm.$emit('forward', message)
    await flushPromises()
    expect(picker.props('show')).toBe(true)
    picker.vm.$emit('select', 13)
    await flushPromises()
    expect(thread.forwardMessage).toHaveBeenCalledWith([501], 13)
    expect(picker.props('show')).toBe(false)
    expect(toast.error).toHaveBeenCalledTimes(1)
    expect(toast.error).toHaveBeenCalledWith('Не удалось переслать сообщение')

    picker.vm.$emit('select', 13)
    expect(thread.forwardMessage).toHaveBeenCalledTimes(1)
    error.mockRestore()
  })

  it('leaves the toast of a refused edit or delete to the thread store', async () => {
    thread.editMessage.mockRejectedValueOnce(new Error('no'))
    thread.deleteMessage.mockRejectedValueOnce(new Error('no'))
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const wrapper = await mountPage()
    const threadView = wrapper.findComponent({ name: 'MessageThread' })
    threadView.vm.$emit('edit', message)
    await flushPromises()
    wrapper.findComponent({ name: 'MessageComposer' }).vm.$emit('edit-submit', 'x')
    threadView.vm.$emit('delete', message, 'for_everyone')
    await flushPromises()
    expect(error).toHaveBeenCalledTimes(2)
    expect(toast.error).not.toHaveBeenCalled()
    error.mockRestore()
  })

  it('shows a direct peer’s presence', async () => {
    const { setUserOnline } = await import('@/core/messaging')
    conversations.list.value = [conversation({ type: 'direct', name: 'Борис', peerUserId: 'user-bob' })]
    setUserOnline('user-bob')
    const wrapper = await mountPage()
    expect(wrapper.find('[data-testid="chat-header-status"]').text()).toBe('онлайн')
    expect(fetchParticipants).not.toHaveBeenCalled()
  })

  it('gives the panel the conversation and the peer’s presence, closes it, and deletes through the dialog', async () => {
    const { setUserOffline } = await import('@/core/messaging')
    conversations.list.value = [conversation({ type: 'direct', name: 'Борис', peerUserId: 'user-bob' })]
    setUserOffline('user-bob', '2026-01-02T10:00:00Z')
    localStorage.setItem(INFO_PANEL_OPEN_KEY, 'true')
    const wrapper = await mountPage()
    const panel = wrapper.findComponent({ name: 'ChatInfoPanel' })
    expect(panel.props()).toMatchObject({
      currentUserId: 'user-alice',
      isPeerOnline: false,
      lastSeenAt: '2026-01-02T10:00:00Z',
      isOpen: true,
    })
    expect(panel.props('conversation').id).toBe(12)

    panel.vm.$emit('close')
    await flushPromises()
    expect(panel.props('isOpen')).toBe(false)
    expect(localStorage.getItem(INFO_PANEL_OPEN_KEY)).toBe('false')

    const dialog = wrapper.findComponent({ name: 'DeleteConversationModal' })
    expect(dialog.props('open')).toBe(false)
    panel.vm.$emit('delete')
    await flushPromises()
    expect(dialog.props()).toMatchObject({ open: true })
    expect(dialog.props('conversation').id).toBe(12)

    // A deletion of a conversation no longer shown does not move the page.
    dialog.vm.$emit('deleted', 13)
    expect(router.push).not.toHaveBeenCalled()
    dialog.vm.$emit('deleted', 12)
    expect(router.push).toHaveBeenCalledWith({ name: 'messenger' })
  })
})

describe('ChatPage — calls', () => {
  const direct = () => conversation({ type: 'direct', name: '  Борис  ', peerUserId: 'user-bob' })
  const button = (w: Awaited<ReturnType<typeof mountPage>>, id: string) => w.find(`[data-testid="${id}"]`)

  function inCall(
    callerId: string,
    calleeId: string,
    fields: { connected?: boolean; visible?: boolean } = {},
  ) {
    callStore.currentCall.value = {
      callId: 1,
      callerId,
      calleeId,
      roomName: 'r',
      type: 'audio',
      participants: [callerId, calleeId],
    }
    callStore.callState.value = 'active'
    callStore.callConnected.value = fields.connected ?? false
    callStore.callScreenVisible.value = fields.visible ?? true
  }

  afterEach(() => {
    callStore.currentCall.value = null
    callStore.callState.value = 'idle'
    callStore.callConnected.value = false
    callStore.callDuration.value = 0
    callStore.callScreenVisible.value = false
  })

  it('offers audio and video calls in a direct chat without a call, with the peer and the name', async () => {
    conversations.list.value = [direct()]
    const wrapper = await mountPage()
    await button(wrapper, 'chat-call-audio').trigger('click')
    await button(wrapper, 'chat-call-video').trigger('click')
    expect(callActions.startCall.mock.calls).toEqual([
      ['user-bob', 'audio', 'Борис'],
      ['user-bob', 'video', 'Борис'],
    ])
    expect(button(wrapper, 'chat-call-return').exists()).toBe(false)
  })

  it('offers no calls in a group', async () => {
    const wrapper = await mountPage()
    expect(button(wrapper, 'chat-call-audio').exists()).toBe(false)
    expect(button(wrapper, 'chat-call-video').exists()).toBe(false)
  })

  it.each([
    ['the caller', 'user-alice', 'user-bob'],
    ['the callee', 'user-bob', 'user-alice'],
  ])(
    'as %s shows "Установка соединения..." until connected, then "Звонок" with the timer',
    async (_, caller, callee) => {
      conversations.list.value = [direct()]
      inCall(caller, callee)
      const wrapper = await mountPage()
      const status = () => button(wrapper, 'chat-header-status').text()
      expect(status()).toBe('Установка соединения...')
      callStore.callConnected.value = true
      callStore.callDuration.value = 75
      await flushPromises()
      expect(status()).toBe('Звонок 01:15')
      expect(button(wrapper, 'chat-call-audio').exists()).toBe(false)
    },
  )

  it('a call with someone else keeps the presence line, hides the call buttons, and returns to the call', async () => {
    const { setUserOnline } = await import('@/core/messaging')
    setUserOnline('user-bob')
    conversations.list.value = [direct()]
    inCall('user-alice', 'user-carl', { connected: true })
    const wrapper = await mountPage()
    expect(button(wrapper, 'chat-header-status').text()).toBe('онлайн')
    expect(button(wrapper, 'chat-call-audio').exists()).toBe(false)
    expect(button(wrapper, 'chat-call-return').exists()).toBe(false)

    callStore.callScreenVisible.value = false
    await flushPromises()
    expect(button(wrapper, 'chat-call-return').attributes('title')).toBe('Вернуться к звонку')
    await button(wrapper, 'chat-call-return').trigger('click')
    expect(callActions.showCallScreen).toHaveBeenCalledTimes(1)
  })
})
