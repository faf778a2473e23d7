import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, type shallowRef } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import type { Conversation } from '@/core/messaging/models'
import { conversationFixture } from '@/core/messaging/fixtures'

const store = vi.hoisted(() => ({
  togglePin: vi.fn(),
  reorderPinnedConversations: vi.fn(),
  loadConversations: vi.fn(async () => undefined),
}))
const toast = vi.hoisted(() => ({ warning: vi.fn(), success: vi.fn(), error: vi.fn() }))
const profile = vi.hoisted(() => ({
  getCurrentUser: vi.fn(),
  getCachedMediaUrl: vi.fn(),
  updated: new Set<(user: unknown) => void>(),
}))

vi.mock('@/core/messaging/conversations', async () => {
  const { computed, ref: r, shallowRef: s } = await import('vue')
  const list = s<Conversation[]>([])
  ;(globalThis as { __list?: typeof list }).__list = list
  return {
    useConversations: () => ({
      directConversations: computed(() => list.value),
      loading: r(false),
      error: r(null),
      ...store,
    }),
  }
})
vi.mock('@/core/notifications/notificationsPanel', async () => {
  const { computed, ref: r } = await import('vue')
  return {
    useNotificationsPanel: () => ({
      items: r([]),
      loading: r(false),
      unreadCount: computed(() => 0),
      refresh: vi.fn(async () => undefined),
      accept: vi.fn(),
      decline: vi.fn(),
    }),
  }
})
vi.mock('@/core/contacts/useContacts', () => ({ loadContacts: vi.fn(async () => undefined) }))
vi.mock('@/core/auth/authApi', () => ({
  getCurrentUser: profile.getCurrentUser,
  onCurrentUserUpdated: (listener: (user: unknown) => void) => {
    profile.updated.add(listener)
    return () => profile.updated.delete(listener)
  },
}))
vi.mock('@/core/media/mediaCache', () => ({
  getCachedMediaUrl: profile.getCachedMediaUrl,
  removeCachedMedia: vi.fn(async () => undefined),
}))
vi.mock('@/core/toast', () => ({ toast }))
vi.mock('../shared/DeleteConversationModal.vue', () => ({
  default: {
    name: 'DeleteConversationModal',
    props: { open: Boolean, conversation: Object },
    emits: ['update:open', 'deleted'],
    setup: (p: { open: boolean }) => () =>
      h('div', { 'data-testid': 'delete-modal', 'data-open': String(p.open) }),
  },
}))
const dialogStub = (name: string) => ({
  default: {
    name,
    props: { show: Boolean },
    emits: ['update:show'],
    setup: (p: { show: boolean }) => () => h('div', { 'data-dialog': name, 'data-show': String(p.show) }),
  },
})
vi.mock('../dialogs/AddFriendsModal.vue', () => dialogStub('AddFriendsModal'))
vi.mock('../dialogs/NewChatModal.vue', () => dialogStub('NewChatModal'))
vi.mock('../dialogs/CreateGroupModal.vue', () => dialogStub('CreateGroupModal'))
vi.mock('./NotificationsPanel.vue', () => ({ default: { render: () => h('span') } }))

const { registerAppView } = await import('@/core/app/appViews')
registerAppView('sidebar-communities', 'probe', async () =>
  defineComponent({
    props: { collapsed: Boolean, communityOpen: Boolean },
    setup: (p) => () =>
      h('p', { 'data-testid': 'community-probe' }, `collapsed ${p.collapsed}, open ${p.communityOpen}`),
  }),
)
const { default: ChatSidebar } = await import('./ChatSidebar.vue')
const { LIST_PAGE_ROWS } = await import('./useGrowingList')
const list = (globalThis as unknown as { __list: ReturnType<typeof shallowRef<Conversation[]>> }).__list

function conv(id: number, fields: Partial<Conversation> = {}): Conversation {
  return conversationFixture({
    id,
    name: `Беседа ${id}`,
    ...fields,
  })
}

const Page = { render: () => h('div') }
let wrapper: VueWrapper | null = null
let router: Router

async function mountSidebar(path = '/', collapsed = false) {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'messenger', component: Page },
      { path: '/c', name: 'communities', component: Page },
      { path: '/c/:communityId', name: 'community', component: Page },
      { path: '/chat/:conversationId', name: 'chat', component: Page },
      { path: '/friends', name: 'friends', component: Page },
    ],
  })
  await router.push(path)
  wrapper = mount(ChatSidebar, {
    props: { collapsed },
    global: { plugins: [router] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const rows = () => wrapper!.findAll('[data-testid=conversation-row]')
const rowIds = () => rows().map((r) => Number(r.attributes('data-id')))
const rowOf = (id: number) => wrapper!.find(`[data-testid=conversation-row][data-id="${id}"]`)
const menuLabels = () => wrapper!.findAll('[role=menuitem]').map((b) => b.text())
async function openMenu(id: number) {
  await rowOf(id).trigger('contextmenu', { clientX: 10, clientY: 20 })
}
async function choose(key: string) {
  await wrapper!.find(`[role=menuitem][data-key="${key}"]`).trigger('click')
  await flushPromises()
}
const dataTransfer = () => ({ setData: vi.fn(), effectAllowed: '', dropEffect: '' })

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.setItem('auth_user_id', 'user-alice')
  profile.getCurrentUser.mockResolvedValue({
    id: 'user-alice',
    first_name: 'Алиса',
    last_name: 'Иванова',
    nickname: 'alice',
    avatar_media_id: null,
  })
  store.togglePin.mockResolvedValue(true)
  store.reorderPinnedConversations.mockResolvedValue(undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.clearAllMocks()
  localStorage.clear()
})

describe('a long list', () => {
  it('draws a page of rows at first and the next one each time the end scrolls into view', async () => {
    const watched: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = []
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (entries: Array<{ isIntersecting: boolean }>) => void) {
          watched.push(callback)
        }
        observe() {}
        disconnect() {}
      },
    )
    list.value = Array.from({ length: 20_000 }, (_, i) => conv(i + 1))
    await mountSidebar()
    expect(rows()).toHaveLength(LIST_PAGE_ROWS)
    expect(rowIds().slice(0, 2)).toEqual([1, 2])
    watched.at(-1)!([{ isIntersecting: true }])
    await flushPromises()
    expect(rows()).toHaveLength(2 * LIST_PAGE_ROWS)
    // Searching reaches every conversation, drawn a page at a time as well.
    await wrapper!.find('[data-testid=sidebar-search]').setValue('беседа 1999')
    expect(rowIds()).toEqual([1999, 19990, 19991, 19992, 19993, 19994, 19995, 19996, 19997, 19998, 19999])
    vi.unstubAllGlobals()
  })
})

describe('search', () => {
  beforeEach(() => {
    list.value = [
      conv(1, { name: 'Борис Петров', lastMessagePreview: 'до завтра' }),
      conv(2, { name: 'Проект', type: 'group', lastMessagePreview: 'Созвон в ПЯТНИЦУ' }),
      conv(3, { name: 'Карина' }),
    ]
  })

  it('filters by the trimmed lower-case text in names and previews; no match says so', async () => {
    await mountSidebar()
    const field = wrapper!.find('[data-testid=sidebar-search]')
    await field.setValue('  ПЕТРОВ ')
    expect(rowIds()).toEqual([1])
    await field.setValue('пятницу')
    expect(rowIds()).toEqual([2])
    // typed quickly: only the last text counts
    await field.setValue('кар')
    await field.setValue('бор')
    expect(rowIds()).toEqual([1])
    await field.setValue('нет такого')
    expect(rows()).toHaveLength(0)
    expect(wrapper!.text()).toContain('Ничего не найдено')
  })

  it('is cleared by switching to communities; back again shows the whole list', async () => {
    await mountSidebar()
    await wrapper!.find('[data-testid=sidebar-search]').setValue('борис')
    await router.push('/c')
    await flushPromises()
    expect(wrapper!.find('[data-testid=community-mode]').exists()).toBe(true)
    // The communities area's view, given the column's state.
    expect(wrapper!.get('[data-testid=community-probe]').text()).toBe('collapsed false, open false')
    await router.push('/')
    await flushPromises()
    expect((wrapper!.find('[data-testid=sidebar-search]').element as HTMLInputElement).value).toBe('')
    expect(rowIds()).toEqual([1, 2, 3])
  })
})

describe('context menu and pins', () => {
  it('offers pin and delete for an unpinned row, unpin, move and delete for a pinned one', async () => {
    list.value = [conv(1, { isPinned: true }), conv(2)]
    await mountSidebar()
    await openMenu(2)
    expect(menuLabels()).toEqual(['Закрепить', 'Удалить'])
    await openMenu(1)
    expect(menuLabels()).toEqual(['Открепить', 'Переместить', 'Удалить'])
    await choose('drag-mode')
    expect(wrapper!.find('[data-testid=drag-bar]').text()).toContain('Изменение порядка')
    await openMenu(1)
    expect(menuLabels()).toEqual(['Открепить', 'Готово', 'Удалить'])
    // a click outside closes the menu
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await flushPromises()
    expect(wrapper!.find('[data-testid=conversation-menu]').exists()).toBe(false)
  })

  it('a refused sixth pin warns with the limit text; an unpin never warns', async () => {
    list.value = [1, 2, 3, 4, 5].map((id) => conv(id, { isPinned: true })).concat(conv(6))
    store.togglePin.mockResolvedValue(false)
    await mountSidebar()
    await openMenu(6)
    await choose('pin')
    expect(store.togglePin).toHaveBeenCalledWith(expect.objectContaining({ id: 6 }))
    expect(toast.warning).toHaveBeenCalledWith('Максимум 5 закреплённых бесед')
    expect(wrapper!.find('[data-testid=conversation-menu]').exists()).toBe(false)
    toast.warning.mockClear()
    await openMenu(1)
    await choose('unpin')
    expect(toast.warning).not.toHaveBeenCalled()
  })

  it('dragging a pin takes the target place; a drop on itself changes nothing', async () => {
    list.value = [
      conv(1, { isPinned: true }),
      conv(2, { isPinned: true }),
      conv(3, { isPinned: true }),
      conv(4),
    ]
    await mountSidebar()
    await openMenu(1)
    await choose('drag-mode')
    // only pins are draggable
    expect(rowOf(1).attributes('draggable')).toBe('true')
    expect(rowOf(4).attributes('draggable')).toBe('false')

    await rowOf(2).trigger('dragstart', { dataTransfer: dataTransfer() })
    await rowOf(2).trigger('drop', { dataTransfer: dataTransfer() })
    expect(store.reorderPinnedConversations).not.toHaveBeenCalled()
    expect(wrapper!.find('[data-testid=drag-bar]').exists()).toBe(true)

    await rowOf(1).trigger('dragstart', { dataTransfer: dataTransfer() })
    await rowOf(3).trigger('dragover', { dataTransfer: dataTransfer() })
    expect(rowOf(3).classes()).toContain('outline-primary')
    await rowOf(3).trigger('drop', { dataTransfer: dataTransfer() })
    expect(store.reorderPinnedConversations).toHaveBeenCalledWith([2, 3, 1])
    expect(wrapper!.find('[data-testid=drag-bar]').exists()).toBe(false)
    expect(rowOf(3).classes()).not.toContain('outline-primary')
  })

  it('deleting the open conversation returns to the empty page; another one keeps the page', async () => {
    list.value = [conv(5), conv(7)]
    await mountSidebar('/chat/5')
    await openMenu(7)
    await choose('delete')
    expect(wrapper!.find('[data-testid=delete-modal]').attributes('data-open')).toBe('true')
    const emitDeleted = async (id: number) => {
      wrapper!.findComponent({ name: 'DeleteConversationModal' }).vm.$emit('deleted', id)
      await flushPromises()
    }
    await emitDeleted(7)
    expect(router.currentRoute.value.fullPath).toBe('/chat/5')
    await emitDeleted(5)
    expect(router.currentRoute.value.name).toBe('messenger')
  })
})

describe('rows and badges', () => {
  it('shows 99+ above 99 on the row and on the mode switch', async () => {
    list.value = [conv(1, { unreadCount: 60 }), conv(2, { unreadCount: 40 })]
    await mountSidebar()
    expect(wrapper!.find('[data-testid=unread-total]').text()).toBe('99+')
    list.value = [conv(1, { unreadCount: 100 })]
    await flushPromises()
    expect(rowOf(1).find('[data-testid=unread-badge]').text()).toBe('99+')
  })

  it.each([
    [
      'own, empty preview',
      { lastMessageSenderId: 'user-alice', lastMessageId: 9 },
      'Нет сообщений',
      'single',
    ],
    [
      'own, read',
      {
        lastMessageSenderId: 'user-alice',
        lastMessageId: 9,
        lastMessagePreview: ' привет ',
        lastMessageReadByOthers: true,
      },
      'Вы: привет',
      'double',
    ],
    [
      'own voice, listened',
      {
        lastMessageSenderId: 'user-alice',
        lastMessageId: 9,
        lastMessagePreview: 'Голосовое',
        lastMessageType: 'voice',
        lastMessageIsListened: true,
      },
      'Вы: Голосовое',
      'double',
    ],
    [
      'own voice, read but not listened',
      {
        lastMessageSenderId: 'user-alice',
        lastMessageId: 9,
        lastMessagePreview: 'Голосовое',
        lastMessageType: 'voice',
        lastMessageReadByOthers: true,
      },
      'Вы: Голосовое',
      'single',
    ],
    [
      'the peer’s',
      { lastMessageSenderId: 'user-bob', lastMessageId: 9, lastMessagePreview: 'привет' },
      'привет',
      null,
    ],
  ] as const)('%s', async (_name, fields, preview, check) => {
    list.value = [conv(1, fields as Partial<Conversation>)]
    await mountSidebar()
    expect(rowOf(1).find('[data-testid=row-preview]').text()).toBe(preview)
    expect(rowOf(1).find('[data-testid=check-single]').exists()).toBe(check === 'single')
    expect(rowOf(1).find('[data-testid=check-double]').exists()).toBe(check === 'double')
  })

  it('a row click opens its chat', async () => {
    list.value = [conv(4)]
    await mountSidebar()
    await rowOf(4).trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/chat/4')
    expect(rowOf(4).attributes('data-active')).toBeDefined()
  })
})

describe('a call running', () => {
  it('a row click minimises the call screen, then opens the chat', async () => {
    const calls = await import('@/core/calls')
    calls.showCallScreen()
    list.value = [conv(4)]
    await mountSidebar()
    await rowOf(4).trigger('click')
    await flushPromises()
    expect(calls.callScreenVisible.value).toBe(false)
    expect(router.currentRoute.value.fullPath).toBe('/chat/4')
  })
})

describe('the icon-only rail', () => {
  it('names every button and row, and marks an empty list instead of squeezing its sentence', async () => {
    list.value = [conv(4, { name: 'Борис Петров', unreadCount: 3 })]
    await mountSidebar('/', true)
    const nameOf = (el: Element) => el.getAttribute('aria-label') ?? el.textContent?.trim() ?? ''
    for (const b of wrapper!.findAll('button, [role=button]'))
      expect(nameOf(b.element), b.html().slice(0, 120)).toMatch(/[А-Яа-яЁё]{3}/)
    expect(rowOf(4).attributes('aria-label')).toBe('Борис Петров, непрочитанных: 3')
    expect(wrapper!.get('[data-testid=mode-direct]').attributes('aria-label')).toBe(
      'Беседы, непрочитанных: 3',
    )
    expect(wrapper!.get('[data-testid=mode-community]').attributes('aria-label')).toBe('Сообщества')

    list.value = []
    await nextTick()
    const empty = wrapper!.get('[data-testid=list-empty]')
    expect([empty.text(), empty.attributes('aria-label')]).toEqual(['', 'Пока нет личных бесед'])
  })
})

describe('head', () => {
  it('opens the add-friends dialog and, from the "+" menu, the new chat and new group dialogs', async () => {
    list.value = []
    await mountSidebar()
    const shown = (name: string) => wrapper!.find(`[data-dialog=${name}]`).attributes('data-show')
    await wrapper!.find('[data-testid=add-friends]').trigger('click')
    expect(shown('AddFriendsModal')).toBe('true')
    for (const [label, name] of [
      ['Новый чат', 'NewChatModal'],
      ['Новая группа', 'CreateGroupModal'],
    ]) {
      await wrapper!.find('[data-testid=plus-menu]').trigger('click')
      await flushPromises()
      const option = [...document.querySelectorAll('.n-dropdown-option-body')].find((o) =>
        o.textContent?.includes(label),
      )
      ;(option as HTMLElement).click()
      await flushPromises()
      expect(shown(name)).toBe('true')
    }
  })
})

describe('own profile', () => {
  it('an avatar that fails to load leaves the initial badge and one warning', async () => {
    list.value = []
    profile.getCurrentUser.mockResolvedValue({
      id: 'user-alice',
      first_name: 'алиса',
      last_name: '',
      nickname: 'alice',
      avatar_media_id: 'm1',
    })
    profile.getCachedMediaUrl.mockRejectedValue(new Error('gone'))
    await mountSidebar()
    expect(wrapper!.find('[data-testid=own-initial]').text()).toBe('А')
    expect(wrapper!.find('[data-testid=own-name]').text()).toBe('алиса')
    expect(toast.warning).toHaveBeenCalledTimes(1)
    expect(toast.warning).toHaveBeenCalledWith('Не удалось загрузить аватар')
  })

  it('a failed load says so with a retry instead of placeholders; a record loaded elsewhere fills it', async () => {
    list.value = []
    profile.getCurrentUser.mockRejectedValue(new Error('500'))
    await mountSidebar()
    const retry = wrapper!.get('[data-testid=profile-retry]')
    expect(retry.text()).toBe('Профиль не загрузился. Повторить')
    await retry.trigger('click')
    await flushPromises()
    expect(profile.getCurrentUser).toHaveBeenCalledTimes(2)
    expect(wrapper!.find('[data-testid=profile-retry]').exists()).toBe(true)

    // another user's record (a sign-out meanwhile) changes nothing; the own one fills the card
    for (const listener of profile.updated) listener({ id: 'user-bob', first_name: 'Борис', nickname: 'bob' })
    await nextTick()
    expect(wrapper!.find('[data-testid=own-name]').exists()).toBe(false)
    for (const listener of profile.updated)
      listener({ id: 'user-alice', first_name: 'Алиса', last_name: null, nickname: null })
    await nextTick()
    expect(wrapper!.find('[data-testid=profile-retry]').exists()).toBe(false)
    expect(wrapper!.get('[data-testid=own-name]').text()).toBe('Алиса')
  })

  it('the gear opens the settings, and a profile saved there shows at once', async () => {
    const { useSettingsDialog } = await import('@/core/app/settingsPanels')
    list.value = []
    profile.getCurrentUser.mockResolvedValue({ id: 'user-alice', first_name: 'Алиса', nickname: null })
    await mountSidebar()
    await wrapper!.get('[data-testid=settings-button]').trigger('click')
    expect(useSettingsDialog().settingsOpen.value).toBe(true)
    for (const listener of profile.updated)
      listener({ id: 'user-alice', first_name: 'Алиса', nickname: 'alice_new' })
    await nextTick()
    expect(wrapper!.get('[data-testid=own-nickname]').text()).toBe('@alice_new')
    useSettingsDialog().closeSettings()
  })
})
