import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { computed, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { Conversation, ConversationAttachment } from '@/core/messaging'
import { conversationFixture } from '@/core/messaging/fixtures'

const api = vi.hoisted(() => ({
  fetchConversationAttachments: vi.fn(),
  clearConversationHistory: vi.fn(),
  fetchCallHistory: vi.fn(),
  fetchParticipants: vi.fn(),
  fetchConversationAdminPermissions: vi.fn(),
  updateConversationAdminPermissions: vi.fn(),
  updateConversationApi: vi.fn(),
  setConversationParticipantRole: vi.fn(),
  getSignedMediaUrl: vi.fn(),
}))

vi.mock('@/core/messaging', async (original) => ({
  ...(await original<object>()),
  fetchConversationAttachments: api.fetchConversationAttachments,
  clearConversationHistory: api.clearConversationHistory,
}))
vi.mock('@/core/services/callHistory', () => ({ fetchCallHistory: api.fetchCallHistory }))
vi.mock('@/core/services/conversations', async (original) => ({
  ...(await original<object>()),
  fetchParticipants: api.fetchParticipants,
  fetchConversationAdminPermissions: api.fetchConversationAdminPermissions,
  updateConversationAdminPermissions: api.updateConversationAdminPermissions,
  updateConversationApi: api.updateConversationApi,
  setConversationParticipantRole: api.setConversationParticipantRole,
}))
vi.mock('@/core/services/mediaApi', async (original) => ({
  ...(await original<object>()),
  getSignedMediaUrl: api.getSignedMediaUrl,
}))
const friends = vi.hoisted(() => ({ list: [] as { user: { id: string; first_name: string } }[] }))
vi.mock('@/core/contacts/useContacts', async () => {
  const { computed: c } = await import('vue')
  return {
    loadContacts: vi.fn(async () => undefined),
    useContacts: () => ({ friends: c(() => friends.list) }),
  }
})
vi.mock('@/core/media/peerAvatars', () => ({
  ensurePeerAvatars: vi.fn(async () => undefined),
  peerAvatarUrl: () => computed(() => null),
  getPeerAvatarUrl: () => null,
  resolveAvatarFallback: vi.fn(async () => undefined),
}))
vi.mock('@/core/users/usePeerProfile', () => ({
  usePeerDisplayName: (_id: unknown, fallback: () => string) => computed(() => fallback() || 'Борис Петров'),
  usePeerProfile: () => computed(() => ({ phone: '+79994445566' })),
}))

const { default: ChatInfoPanel } = await import('./ChatInfoPanel.vue')
const voiceQueue = await import('@/core/messaging/voicePlayback')

const direct = conversationFixture({ id: 1, type: 'direct', peerUserId: 'user-bob' })
const group = conversationFixture({ id: 2, type: 'group', name: 'Проект KAVRO' })
const otherGroup = conversationFixture({ id: 5, type: 'group', name: 'Семья' })

const attachment = (id: number, fields: Partial<ConversationAttachment> = {}): ConversationAttachment => ({
  id,
  messageId: id,
  mediaId: `m${String(id)}`,
  type: 'image',
  fileName: `f${String(id)}.png`,
  fileSize: 1536,
  mimeType: 'image/png',
  ...fields,
})
const call = (n: number) => ({
  call_id: n,
  call_type: 'audio',
  status: 'completed',
  caller_id: 'user-bob',
  created_at: new Date().toISOString(),
  duration_seconds: 5,
})
const members = [
  { id: 'user-alice', user_id: 'user-alice', name: 'Алиса', role: 'owner', is_online: true },
  { id: 'user-bob', user_id: 'user-bob', name: 'Борис', role: 'admin', is_online: false },
  { id: 'user-carol', user_id: 'user-carol', name: 'Карина', role: 'member', is_online: false },
]

/** A promise with its resolve, for answers that come later. */
function later<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

class FakeAudio {
  static made: FakeAudio[] = []
  paused = true
  onended: (() => void) | null = null
  onerror: (() => void) | null = null
  constructor(readonly src: string) {
    FakeAudio.made.push(this)
  }
  play() {
    this.paused = false
    return Promise.resolve()
  }
  pause() {
    this.paused = true
  }
  removeAttribute() {}
}

let wrapper: VueWrapper | null = null
async function mountPanel(conversation: Conversation, props: Record<string, unknown> = {}) {
  wrapper = mount(ChatInfoPanel, {
    props: {
      conversation,
      currentUserId: 'user-alice',
      isPeerOnline: false,
      lastSeenAt: null,
      isOpen: true,
      ...props,
    },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const tabs = (w: VueWrapper) => w.findAll('[data-tab]').map((t) => t.text())
async function selectTab(w: VueWrapper, value: string) {
  await w.find(`[data-tab="${value}"]`).trigger('mousedown', { button: 0 })
  await flushPromises()
}
const body = () => document.body
const byTestId = (id: string) => body().querySelector<HTMLElement>(`[data-testid="${id}"]`)

beforeEach(() => {
  vi.clearAllMocks()
  setActivePinia(createPinia())
  api.fetchConversationAttachments.mockResolvedValue({ items: [], nextCursor: null })
  api.fetchCallHistory.mockResolvedValue({ data: [], total: 0 })
  api.fetchParticipants.mockResolvedValue(members)
  api.fetchConversationAdminPermissions.mockResolvedValue(60)
  api.getSignedMediaUrl.mockImplementation(async (id: string) => ({
    accessUrl: `https://media.test/${id}`,
    expiresAt: 0,
  }))
  FakeAudio.made = []
  vi.stubGlobal('Audio', FakeAudio)
  vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('ChatInfoPanel', () => {
  it('offers calls to a direct chat and members to a group', async () => {
    const w = await mountPanel(direct)
    expect(tabs(w)).toEqual(['Медиа', 'Голосовые', 'Файлы', 'Звонки'])
    expect(w.find('[data-testid="info-status"]').text()).toBe('офлайн')
    expect(w.find('[data-testid="info-phone"]').text()).toContain('+7••••••••66')
    await w.setProps({ conversation: group })
    await flushPromises()
    expect(tabs(w)).toEqual(['Медиа', 'Голосовые', 'Файлы', 'Участники'])
    expect(w.find('[data-testid="info-status"]').text()).toBe('Группа')
  })

  it('returns to a blurred media tab at every opening, reloading it, and falls back to it when a chat lacks its tab', async () => {
    api.fetchConversationAttachments.mockResolvedValue({ items: [attachment(1)], nextCursor: null })
    const w = await mountPanel(group)
    expect(w.find('[data-testid="media-grid"]').classes()).toContain('blur-md')
    await w.find('[data-testid="media-reveal"]').trigger('click')
    expect(w.find('[data-testid="media-grid"]').classes()).not.toContain('blur-md')
    await w.find('[data-media-id="m1"]').trigger('click')
    expect(body().querySelector('img[src="https://media.test/m1"]')).not.toBeNull()

    await selectTab(w, 'members')
    await w.setProps({ conversation: direct })
    await flushPromises()
    // A direct chat has no members tab: it shows its first tab instead.
    expect(w.find('[data-testid="tab-members"]').exists()).toBe(false)
    expect(w.find('[data-testid="tab-media"]').exists()).toBe(true)
    expect(w.find('[data-tab="media"]').attributes('data-state')).toBe('active')

    // Opened again, the list is asked for again: what came meanwhile shows, an empty list too.
    api.fetchConversationAttachments.mockClear()
    api.fetchConversationAttachments.mockResolvedValue({
      items: [attachment(1), attachment(2)],
      nextCursor: null,
    })
    await w.setProps({ isOpen: false })
    await w.setProps({ isOpen: true })
    await flushPromises()
    expect(api.fetchConversationAttachments).toHaveBeenCalledWith(1, 'media', null, 30)
    expect(w.findAll('[data-media-id]')).toHaveLength(2)
    expect(w.find('[data-testid="media-grid"]').classes()).toContain('blur-md')
  })

  it('pages by cursor, and an empty page ends the list even with a cursor', async () => {
    api.fetchConversationAttachments.mockImplementation(
      async (_id: number, kind: string, cursor: string | null) =>
        kind !== 'files'
          ? { items: [], nextCursor: null }
          : cursor === null
            ? { items: [attachment(1, { type: 'file' })], nextCursor: '1' }
            : { items: [], nextCursor: '0' },
    )
    const w = await mountPanel(direct)
    await selectTab(w, 'files')
    expect(w.find('[data-testid="tab-files"]').text()).toContain('f1.png')
    expect(w.find('[data-testid="tab-files"]').text()).toContain('1.5 KB')
    await w.find('[data-testid="list-more"]').trigger('click')
    await flushPromises()
    expect(api.fetchConversationAttachments).toHaveBeenLastCalledWith(1, 'files', '1', 30)
    expect(w.find('[data-testid="list-more"]').exists()).toBe(false)
  })

  it('loads a call history of 120 in pages of 50 and then hides the button', async () => {
    api.fetchCallHistory.mockImplementation(async (_peer: string, limit: number, offset: number) => ({
      data: Array.from({ length: Math.min(limit, 120 - offset) }, (_, i) => call(offset + i)),
      total: 120,
    }))
    const w = await mountPanel(direct)
    await selectTab(w, 'calls')
    const counts = [w.findAll('[data-testid="call-entry"]').length]
    for (let i = 0; i < 2; i++) {
      await w.find('[data-testid="list-more"]').trigger('click')
      await flushPromises()
      counts.push(w.findAll('[data-testid="call-entry"]').length)
    }
    expect(counts).toEqual([50, 100, 120])
    expect(api.fetchCallHistory.mock.calls.map((c) => c.slice(1))).toEqual([
      [50, 0],
      [50, 50],
      [50, 100],
    ])
    expect(w.find('[data-testid="list-more"]').exists()).toBe(false)
    expect(w.find('[data-testid="call-entry"]').text()).toContain('Входящий')
  })

  it('drops answers asked for the conversation it has left', async () => {
    const media = later<{ items: ConversationAttachment[]; nextCursor: null }>()
    const people = later<typeof members>()
    api.fetchConversationAttachments.mockReturnValueOnce(media.promise)
    api.fetchParticipants.mockReturnValueOnce(people.promise)
    const w = await mountPanel(group)
    api.fetchParticipants.mockResolvedValueOnce([members[0]])
    await w.setProps({ conversation: otherGroup })
    await flushPromises()
    media.resolve({ items: [attachment(9)], nextCursor: null })
    people.resolve(members)
    await flushPromises()

    expect(w.find('[data-media-id="m9"]').exists()).toBe(false)
    expect(w.find('[data-testid="tab-media"]').text()).toContain('Нет фото и видео')
    await selectTab(w, 'members')
    expect(w.findAll('[data-testid="member-row"]').map((r) => r.attributes('data-member-id'))).toEqual([
      'user-alice',
    ])
    expect(w.find('[data-testid="member-count"]').text()).toBe('1 участник')
  })

  it('gives an admin with the default rights no rights button, and the owner one that keeps the adding bit', async () => {
    const w = await mountPanel(group, { currentUserId: 'user-bob' })
    await selectTab(w, 'members')
    expect(w.find('[data-testid="members-rights"]').exists()).toBe(false)
    expect(w.find('[data-testid="member-count"]').text()).toBe('3 участника')
    expect(w.findAll('[data-testid="member-menu"]')).toHaveLength(1)

    api.fetchConversationAdminPermissions.mockResolvedValue(64 | 60)
    api.updateConversationAdminPermissions.mockImplementation(async (_id: number, mask: number) => mask)
    await w.setProps({ conversation: otherGroup, currentUserId: 'user-alice' })
    await flushPromises()
    await w.find('[data-testid="members-rights"]').trigger('click')
    await flushPromises()
    // Flip "Назначать и снимать администраторов" on and "Удалять участников" off.
    body().querySelector<HTMLElement>('[data-bit="2"]')!.click()
    body().querySelector<HTMLElement>('[data-bit="4"]')!.click()
    byTestId('admin-rights-save')!.click()
    await flushPromises()
    expect(api.updateConversationAdminPermissions).toHaveBeenCalledWith(5, (64 | 60 | 2) & ~4)
    expect(byTestId('admin-rights-dialog')).toBeNull()
    expect(w.find('[data-testid="info-status-text"]').text()).toBe('Права администраторов обновлены')
  })

  it('refuses a blank group name without asking the service', async () => {
    const w = await mountPanel(group)
    await w.find('[data-testid="info-name"]').trigger('click')
    await flushPromises()
    const input = byTestId('rename-input') as HTMLInputElement
    expect(input.value).toBe('Проект KAVRO')
    input.value = '   '
    input.dispatchEvent(new Event('input'))
    byTestId('rename-save')!.click()
    await flushPromises()
    expect(byTestId('rename-error')!.textContent).toBe('Название не может быть пустым')
    expect(api.updateConversationApi).not.toHaveBeenCalled()
  })

  it('reports clearing a direct chat where the chat shows it, and empties its lists', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    api.fetchConversationAttachments.mockResolvedValueOnce({ items: [attachment(1)], nextCursor: null })
    api.clearConversationHistory
      .mockRejectedValueOnce(new Error('Недостаточно прав'))
      .mockResolvedValueOnce(undefined)
    const w = await mountPanel(direct)
    const clear = async () => {
      await w.find('[data-testid="info-clear-history"]').trigger('click')
      await flushPromises()
      byTestId('clear-history-dialog-confirm')!.click()
      await flushPromises()
    }
    await clear()
    expect(w.find('[data-testid="info-status-text"]').text()).toBe('Недостаточно прав')
    expect(w.find('[data-media-id="m1"]').exists()).toBe(true)

    await clear()
    expect(w.find('[data-testid="info-status-text"]').text()).toBe('История очищена')
    expect(w.find('[data-testid="tab-media"]').text()).toContain('Нет фото и видео')
    vi.advanceTimersByTime(3000)
    await nextTick()
    expect(w.find('[data-testid="info-status-text"]').exists()).toBe(false)
  })
})

describe('the panel’s voice list', () => {
  const voices = {
    items: [attachment(1, { type: 'audio' }), attachment(2, { type: 'audio' })],
    nextCursor: null,
  }
  const playing = (w: VueWrapper) => w.findAll('[data-playing]').map((b) => b.attributes('data-voice-id'))

  it('toggles one item, switches to another, and yields to the thread', async () => {
    api.fetchConversationAttachments.mockResolvedValue(voices)
    const threadVoice = { play: vi.fn(), pause: vi.fn() }
    voiceQueue.registerVoice({ messageId: 77, createdAt: '2026-01-01T00:00:00Z', controller: threadVoice })
    voiceQueue.playVoice(77)

    const w = await mountPanel(direct)
    await selectTab(w, 'voice')
    const item = (id: number) => w.find(`[data-voice-id="${String(id)}"]`)
    await item(1).trigger('click')
    await flushPromises()
    expect(playing(w)).toEqual(['1'])
    expect(threadVoice.pause).toHaveBeenCalled()
    expect(voiceQueue.playingVoiceId.value).toBeNull()

    await item(1).trigger('click')
    expect(playing(w)).toEqual([])
    expect(FakeAudio.made[0].paused).toBe(true)

    await item(1).trigger('click')
    await flushPromises()
    await item(2).trigger('click')
    await flushPromises()
    expect(playing(w)).toEqual(['2'])
    expect(FakeAudio.made.map((a) => [a.src, a.paused])).toEqual([
      ['https://media.test/m1', true],
      ['https://media.test/m1', true],
      ['https://media.test/m2', false],
    ])

    // The thread starts a voice: the panel's stops.
    voiceQueue.playVoice(77)
    await nextTick()
    expect(playing(w)).toEqual([])
    expect(FakeAudio.made[2].paused).toBe(true)
    voiceQueue.unregisterVoice(77)
  })

  it('stops on unmount, and a late signing after a switch starts nothing', async () => {
    api.fetchConversationAttachments.mockResolvedValue(voices)
    const w = await mountPanel(direct)
    await selectTab(w, 'voice')
    const slow = later<{ accessUrl: string; expiresAt: number }>()
    api.getSignedMediaUrl.mockReturnValueOnce(slow.promise)
    await w.find('[data-voice-id="1"]').trigger('click')
    await w.find('[data-voice-id="2"]').trigger('click')
    await flushPromises()
    slow.resolve({ accessUrl: 'https://media.test/late', expiresAt: 0 })
    await flushPromises()
    expect(FakeAudio.made.map((a) => a.src)).toEqual(['https://media.test/m2'])

    w.unmount()
    wrapper = null
    expect(FakeAudio.made[0].paused).toBe(true)
  })
})

describe('AddGroupMembersModal', () => {
  it('offers friends not in the group, online first, finds by name and hands over the picks in order', async () => {
    const { default: AddGroupMembersModal } = await import('./AddGroupMembersModal.vue')
    const { setUserOnline, setUserOffline } = await import('@/core/messaging')
    localStorage.setItem('auth_user_id', 'user-alice')
    friends.list = [
      { user: { id: 'user-alice', first_name: 'Алиса' } },
      { user: { id: 'u-yana', first_name: 'Яна' } },
      { user: { id: 'u-boris', first_name: 'Борис' } },
      { user: { id: 'u-anna', first_name: 'Анна' } },
      { user: { id: 'u-vera', first_name: 'Вера' } },
    ]
    setUserOnline('u-yana')
    for (const id of ['u-boris', 'u-anna', 'u-vera']) setUserOffline(id)
    wrapper = mount(AddGroupMembersModal, {
      props: { open: true, existingUserIds: ['u-vera'] },
      attachTo: document.body,
    })
    await flushPromises()
    const offered = () =>
      [...body().querySelectorAll<HTMLElement>('[data-user-id]')].map((b) => b.dataset.userId)
    expect(offered()).toEqual(['u-yana', 'u-anna', 'u-boris'])
    const submit = byTestId('add-members-submit') as HTMLButtonElement
    expect(submit.disabled).toBe(true)

    for (const id of ['u-boris', 'u-yana'])
      body().querySelector<HTMLElement>(`[data-user-id="${id}"]`)!.click()
    await nextTick()
    expect(submit.textContent?.trim()).toBe('Добавить (2)')
    const search = byTestId('add-members-search') as HTMLInputElement
    search.value = 'НА'
    search.dispatchEvent(new Event('input'))
    await nextTick()
    expect(offered()).toEqual(['u-yana', 'u-anna'])

    submit.click()
    await nextTick()
    expect(wrapper.emitted('submit')).toEqual([[['u-boris', 'u-yana']]])
    expect(submit.disabled).toBe(true)
    friends.list = []
  })
})
