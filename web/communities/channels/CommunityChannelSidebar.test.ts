import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { h } from 'vue'

// The community service as the sidebar sees it: alice owns community 1; bob is a member whose role
// holds ManageChannels, ManageRoles and ManageGuild, which open no management control here.
const api = vi.hoisted(() => ({
  fetchCommunities: vi.fn(),
  fetchCommunity: vi.fn(),
  fetchChannels: vi.fn(),
  fetchRoles: vi.fn(),
  fetchMembers: vi.fn(),
  fetchChannelOverrides: vi.fn(),
  deleteChannel: vi.fn(),
  deleteCategory: vi.fn(),
}))
const me = vi.hoisted(() => ({ id: 'user-alice' }))
const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))

vi.mock('@/core/services/communityApi', () => api)
vi.mock('@/core/auth/authApi', () => ({ getCurrentUser: vi.fn(async () => ({ id: me.id })) }))
vi.mock('@/core/toast', () => ({ toast }))
vi.mock('@/core/realtime/connectionManager', () => ({
  messengerRealtime: {
    subscribe: () => undefined,
    subscribeVoiceChannel: () => undefined,
    unsubscribeVoiceChannel: () => undefined,
  },
}))
vi.mock('@/core/media/peerAvatars', async (original) => ({
  ...(await original<object>()),
  ensurePeerAvatars: vi.fn(async () => undefined),
}))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({
    ensureProfiles: async () => undefined,
    ingestUserFields: () => undefined,
    displayName: (id: string, fallback?: string) => fallback ?? id,
  }),
}))

const { default: CommunityChannelSidebar } = await import('./CommunityChannelSidebar.vue')
const { firstListedChannel } = await import('./channelCommands')

const MARKUP = '<img src=x onerror="window.__pwned=1">'
const MANAGERS = 16 | 8 | 4
const roles = [
  { id: 'r-e', name: '@everyone', color: 0, position: 0, permissions: 1024 | 2048, is_everyone: true },
  { id: 'r-boss', name: 'Завхоз', color: 0, position: 1, permissions: MANAGERS, is_everyone: false },
]
const categories = [{ id: 'k-1', name: `${MARKUP}Разное`, position: 0 }]
const channels = [
  { id: 'ch-1', name: 'общий', type: 'text', category_id: 'k-1', position: 0 },
  { id: 'ch-2', name: `${MARKUP}флуд`, type: 'text', category_id: 'k-1', position: 1 },
]

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel)
const rowNamed = (name: string) =>
  [...document.body.querySelectorAll<HTMLElement>('[data-testid=channel-row]')].find(
    (r) => r.textContent?.trim() === name,
  )

async function showAs(userId: string, at = '/c/1') {
  me.id = userId
  localStorage.setItem('auth_user_id', userId)
  const page = { render: () => h('div') }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/c/:communityId', name: 'community', component: page },
      { path: '/c/:communityId/channel/:channelId', name: 'channel', component: page },
    ],
  })
  await router.push(at)
  mount(CommunityChannelSidebar, {
    props: { inline: true },
    global: { plugins: [router] },
    attachTo: document.body,
  })
  await flushPromises()
  return router
}

async function rightClick(el: HTMLElement) {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }))
  await flushPromises()
}
async function choose(item: string) {
  const entry = [...document.body.querySelectorAll<HTMLElement>('[role=menuitem]')].find(
    (e) => e.textContent?.trim() === item,
  )
  expect(entry, item).toBeTruthy()
  entry!.click()
  await flushPromises()
}

async function remove(name: string) {
  await rightClick(rowNamed(name)!)
  await choose('Удалить')
  $('[data-testid=delete-channel-dialog-confirm]')!.click()
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  api.fetchCommunities.mockResolvedValue([{ id: '1', name: 'Клуб', owner_id: 'user-alice', is_public: true }])
  api.fetchCommunity.mockResolvedValue({ id: '1', name: 'Клуб', owner_id: 'user-alice', is_public: true })
  api.fetchChannels.mockResolvedValue({ channels, categories })
  api.fetchRoles.mockResolvedValue(roles)
  api.fetchMembers.mockResolvedValue([
    { user_id: 'user-alice', role_ids: [] },
    { user_id: 'user-bob', role_ids: ['r-boss'] },
  ])
  api.fetchChannelOverrides.mockResolvedValue({})
  api.deleteChannel.mockResolvedValue(undefined)
  api.deleteCategory.mockResolvedValue(undefined)
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
  localStorage.clear()
})

describe('channel sidebar', () => {
  it('offers management to the owner only: a member holding ManageChannels sees no control', async () => {
    await showAs('user-bob')
    expect(rowNamed('общий')).toBeTruthy()
    expect($('[data-testid=open-community-settings]')).toBeNull()
    expect($('[data-testid=open-create-menu]')).toBeNull()
    await rightClick(rowNamed('общий')!)
    await rightClick($('[data-testid=category-header]')!)
    await rightClick($('[data-testid=channel-list]')!)
    expect(document.body.querySelectorAll('[role=menuitem]')).toHaveLength(0)
    document.body.innerHTML = ''

    await showAs('user-alice')
    expect($('[data-testid=open-community-settings]')).not.toBeNull()
    expect($('[data-testid=open-create-menu]')).not.toBeNull()
    await rightClick($('[data-testid=channel-list]')!)
    expect($('[data-testid=channel-list-menu]')?.textContent).toContain('Создать категорию')
    document.body.innerHTML = ''
    await showAs('user-alice')
    await rightClick(rowNamed('общий')!)
    expect($('[data-testid=channel-menu-rename]')).not.toBeNull()
  })

  it('shows channel and category names that are markup as text', async () => {
    await showAs('user-alice')
    expect(rowNamed(`${MARKUP}флуд`)).toBeTruthy()
    expect($('[data-testid=category-header]')!.textContent).toContain(`${MARKUP}Разное`)
    expect(document.body.querySelector('img[src=x]')).toBeNull()
  })

  it.each([
    [
      'channel',
      'общий',
      'Удалить',
      'Удалить канал',
      'Вы уверены, что хотите удалить канал «\u2068общий\u2069»?',
    ],
    [
      'category',
      null,
      'Удалить категорию',
      'Удалить категорию',
      `Вы уверены, что хотите удалить категорию «\u2068${MARKUP}Разное\u2069»?`,
    ],
  ])('asks in its own dialog before deleting a %s', async (kind, row, item, title, question) => {
    const confirm = vi.fn(() => true)
    vi.stubGlobal('confirm', confirm)
    await showAs('user-alice')
    const target = row ? rowNamed(row)! : $('[data-testid=category-header]')!
    await rightClick(target)
    await choose(item)
    const dialog = $('[data-testid=delete-channel-dialog]')!
    expect(dialog.textContent).toContain(title)
    expect(dialog.textContent).toContain(question)
    expect(api.deleteChannel).not.toHaveBeenCalled()
    expect(api.deleteCategory).not.toHaveBeenCalled()
    $('[data-testid=delete-channel-dialog-confirm]')!.click()
    await flushPromises()
    if (kind === 'channel') {
      expect(api.deleteChannel).toHaveBeenCalledWith('1', 'ch-1')
      expect(toast.success).toHaveBeenCalledWith('Канал удален')
      expect(rowNamed('общий')).toBeUndefined()
    } else {
      expect(api.deleteCategory).toHaveBeenCalledWith('1', 'k-1')
      expect(toast.success).toHaveBeenCalledWith('Категория удалена')
      expect(rowNamed('общий')).toBeTruthy()
    }
    expect(confirm).not.toHaveBeenCalled()
  })

  it('keeps a channel whose deletion the service refuses, and says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    api.deleteChannel.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    await showAs('user-alice')
    await remove('общий')
    expect(toast.error).toHaveBeenCalledWith('Не удалось удалить канал')
    expect(rowNamed('общий')).toBeTruthy()
  })

  it('deleting the open channel opens the first remaining one; deleting another one moves nothing', async () => {
    const router = await showAs('user-alice', '/c/1/channel/ch-1')
    await remove('общий')
    expect(router.currentRoute.value.fullPath).toBe('/c/1/channel/ch-2')
    await router.push('/c/1')
    await remove(`${MARKUP}флуд`)
    expect(router.currentRoute.value.fullPath).toBe('/c/1')
  })

  it('the last channel going leaves the community without a channel', async () => {
    api.fetchChannels.mockResolvedValue({ channels: [channels[0]], categories })
    const router = await showAs('user-alice', '/c/1/channel/ch-1')
    await remove('общий')
    expect(router.currentRoute.value.fullPath).toBe('/c/1')
  })
})

describe('firstListedChannel', () => {
  const c = (id: string, category_id: string | null) => ({
    id,
    name: id,
    type: 'text',
    category_id,
    position: 0,
  })
  it.each([
    ['one outside any category comes first', [c('a', 'k2'), c('b', null)], 'b'],
    ['else the first of the first category that has one', [c('a', 'k2'), c('b', 'k1')], 'b'],
    ['a category with none is passed over', [c('a', 'k2')], 'a'],
    ['none', [], null],
  ])('%s', (_name, list, first) => {
    const cats = [
      { id: 'k1', name: 'k1', position: 0 },
      { id: 'k2', name: 'k2', position: 1 },
    ]
    expect(firstListedChannel(cats, list)?.id ?? null).toBe(first)
  })
})
