import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ref, shallowRef } from 'vue'
import { createRouter, createWebHistory, type Router } from 'vue-router'
import { AuthApiError } from '@/core/auth/authApi'
import type { ContactEntry, IncomingRequest, Relationship } from '@/core/contacts/contactsApi'
import { presence, setUserOffline, setUserOnline } from '@/core/messaging/presence'
import { dispatchRealtimeEvent } from '@/core/realtime/connectionManager'
import { formatSeenAgo } from './formatSeenAgo'

const api = vi.hoisted(() => ({
  fetchIncomingRequests: vi.fn(),
  addContact: vi.fn(),
  cancelRequest: vi.fn(),
  ignoreContact: vi.fn(),
  respondToRequest: vi.fn(),
  removeFriend: vi.fn(),
}))
const book = vi.hoisted(() => ({ loadContacts: vi.fn(), setAlias: vi.fn() }))
const service = vi.hoisted(() => ({ createDirectConversation: vi.fn(), refreshConversations: vi.fn() }))
const panel = vi.hoisted(() => ({ refreshNotificationsPanel: vi.fn() }))
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
const avatars = vi.hoisted(() => ({ ensurePeerAvatars: vi.fn() }))

const allContacts = shallowRef<ContactEntry[]>([])
const loading = ref(false)
const error = ref<string | null>(null)

vi.mock('@/core/contacts/contactsApi', async (original) => ({ ...(await original<object>()), ...api }))
vi.mock('@/core/contacts/useContacts', () => ({
  loadContacts: book.loadContacts,
  setAlias: book.setAlias,
  useContacts: () => ({ allContacts, loading, error, loadContacts: book.loadContacts }),
}))
vi.mock('@/core/services/conversations', async (original) => ({
  ...(await original<object>()),
  createDirectConversation: service.createDirectConversation,
}))
vi.mock('@/core/messaging/conversations', () => ({
  useConversations: () => ({ refreshConversations: service.refreshConversations }),
}))
vi.mock('@/core/notifications/notificationsPanel', () => panel)
vi.mock('@/core/media/peerAvatars', async (original) => ({ ...(await original<object>()), ...avatars }))
vi.mock('@/core/toast', () => ({ toast }))

const { default: FriendsPage } = await import('./FriendsPage.vue')

const entry = (
  id: string,
  first: string,
  relationship: Relationship = 'mutual',
  extra: Partial<ContactEntry> & { alias?: string } = {},
): ContactEntry => ({
  user: {
    id,
    first_name: first,
    last_name: null,
    nickname: id.replace('user-', ''),
    localAlias: extra.alias,
  },
  relationship,
  contact_request_id: extra.contact_request_id,
})
const request = (id: number, userId: string, first: string): IncomingRequest => ({
  request: { id, status: 'pending' },
  user: { id: userId, first_name: first, nickname: userId.replace('user-', '') },
})

/** An answer the test gives when it chooses. */
function held<T = void>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

let router: Router
let wrapper: VueWrapper

async function open(entries: ContactEntry[], requests: IncomingRequest[] = [], from?: string) {
  allContacts.value = entries
  api.fetchIncomingRequests.mockResolvedValue(requests)
  router = createRouter({
    history: createWebHistory(),
    routes: [
      { path: '/', name: 'messenger', component: { render: () => null } },
      { path: '/chat/:conversationId', name: 'chat', component: { render: () => null } },
      { path: '/friends', name: 'friends', component: FriendsPage },
    ],
  })
  if (from) await router.push(from)
  await router.push('/friends')
  await router.isReady()
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

const page = () => wrapper.find('[data-testid=friends-page]')
const rowOf = (userId: string) => page().find(`[data-user-id="${userId}"]`)
const click = async (userId: string, action: string) => {
  await rowOf(userId).find(`[data-action=${action}]`).trigger('click')
  await flushPromises()
}
async function showRequests(): Promise<void> {
  await page().find('[data-testid=tab-requests]').trigger('mousedown', { button: 0 })
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  window.history.replaceState(null, '', '/')
  loading.value = false
  error.value = null
  book.loadContacts.mockResolvedValue(undefined)
  book.setAlias.mockResolvedValue(undefined)
  for (const fn of Object.values(api)) fn.mockResolvedValue(undefined)
  avatars.ensurePeerAvatars.mockResolvedValue(undefined)
  panel.refreshNotificationsPanel.mockResolvedValue(undefined)
  service.refreshConversations.mockResolvedValue(undefined)
})
afterEach(() => {
  wrapper?.unmount()
  presence.clear()
  vi.clearAllMocks()
})

describe('FriendsPage friends tab', () => {
  const three = [entry('user-bob', 'Борис'), entry('user-carol', 'Карина'), entry('user-dan', 'Данила')]

  it('counts all friends while a search narrows the rows and hides the heading', async () => {
    await open(three)
    expect(page().find('[data-testid=friends-count]').text()).toBe('3 друга')
    expect(
      page()
        .findAll('[data-testid=friend-row]')
        .map((r) => r.attributes('data-user-id')),
    ).toEqual(['user-bob', 'user-dan', 'user-carol'])
    await page().find('[data-testid=friends-search]').setValue('  КАР ')
    expect(page().find('[data-testid=tab-friends]').text()).toBe('Друзья (3)')
    expect(page().find('[data-testid=friends-heading]').exists()).toBe(false)
    expect(page().findAll('[data-testid=friend-row]')).toHaveLength(1)
    expect(rowOf('user-carol').exists()).toBe(true)
    // The nickname matches too; nothing matching says so.
    await page().find('[data-testid=friends-search]').setValue('dan')
    expect(page().findAll('[data-testid=friend-row]')).toHaveLength(1)
    await page().find('[data-testid=friends-search]').setValue('никто')
    expect(page().find('[data-testid=empty]').text()).toBe('Никого не найдено')
  })

  it('follows the plural rule in the count lines', async () => {
    await open(
      [entry('user-bob', 'Борис'), entry('user-x', 'Икс', 'added')],
      [request(7, 'user-n', 'Новичок')],
    )
    expect(page().find('[data-testid=friends-count]').text()).toBe('1 друг')
    await showRequests()
    expect(page().find('[data-testid=friends-count]').text()).toBe('2 заявки')
    expect(page().find('[data-testid=tab-requests]').text()).toBe('Заявки (2)')
  })

  it('shows an alias as the name with the own name below it, and the presence line', async () => {
    await open([entry('user-bob', 'Борис', 'mutual', { alias: 'Боря' }), entry('user-carol', 'Карина')])
    setUserOnline('user-bob')
    setUserOffline('user-carol', new Date(Date.now() - 5 * 60_000).toISOString())
    await flushPromises()
    expect(rowOf('user-bob').find('[data-testid=friend-name]').text()).toBe('Боря')
    expect(rowOf('user-bob').find('[data-testid=friend-own-name]').text()).toBe('Борис')
    expect(rowOf('user-bob').find('[data-testid=friend-status]').text()).toBe('в сети')
    expect(rowOf('user-bob').find('[data-testid=online-dot]').exists()).toBe(true)
    expect(rowOf('user-carol').find('[data-testid=friend-own-name]').exists()).toBe(false)
    expect(rowOf('user-carol').find('[data-testid=friend-status]').text()).toBe('Был в сети 5 мин. назад')
  })

  it('a second "Написать" while a chat opens does nothing; the chat then opens', async () => {
    await open(three)
    const created = held<{ id: number }>()
    service.createDirectConversation.mockReturnValueOnce(created.promise)
    await click('user-bob', 'message')
    await click('user-carol', 'message')
    expect(service.createDirectConversation).toHaveBeenCalledTimes(1)
    expect(service.createDirectConversation).toHaveBeenCalledWith('user-bob')
    created.resolve({ id: 12 })
    await flushPromises()
    expect(service.refreshConversations).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.fullPath).toBe('/chat/12')
  })

  it('a failed opening says why and stays on the page', async () => {
    await open(three)
    service.createDirectConversation.mockRejectedValueOnce('boom')
    await click('user-bob', 'message')
    expect(toast.error).toHaveBeenCalledWith('Не удалось открыть чат')
    expect(router.currentRoute.value.name).toBe('friends')
  })

  it('removes a friend after the inline confirmation; "Нет" keeps it', async () => {
    await open(three)
    await click('user-bob', 'remove')
    await click('user-bob', 'keep')
    expect(api.removeFriend).not.toHaveBeenCalled()
    await click('user-bob', 'remove')
    await click('user-bob', 'confirm-remove')
    expect(api.removeFriend).toHaveBeenCalledWith('user-bob')
    expect(book.loadContacts).toHaveBeenLastCalledWith(true)
    expect(toast.success).toHaveBeenCalledWith('Друг удалён')
  })

  it('a failed removal shows the service message', async () => {
    await open(three)
    api.removeFriend.mockRejectedValueOnce(new AuthApiError(404, 'not_found', 'Контакт не найден'))
    await click('user-bob', 'remove')
    await click('user-bob', 'confirm-remove')
    expect(toast.error).toHaveBeenCalledWith('Контакт не найден')
    expect(book.loadContacts).not.toHaveBeenCalledWith(true)
  })

  it('toasts the contact book error of the first load', async () => {
    book.loadContacts.mockImplementationOnce(async () => void (error.value = 'Failed to fetch'))
    await open(three)
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить запрос')
  })
})

describe('FriendsPage back button', () => {
  it.each([
    ['opened directly lands on the messenger', undefined, '/'],
    ['goes back to the earlier page', '/chat/3', '/chat/3'],
  ])('%s', async (_, from, landing) => {
    await open([], [], from)
    await page().find('[data-testid=friends-back]').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe(landing))
  })
})

describe('RenameContactModal through the page', () => {
  const dialog = () => document.querySelector<HTMLElement>('[data-testid=rename-contact-modal]')
  const input = () => dialog()!.querySelector<HTMLInputElement>('[data-testid=alias-input]')!
  async function type(text: string): Promise<void> {
    input().value = text
    input().dispatchEvent(new Event('input'))
    await flushPromises()
  }

  it.each([
    ['a text saves it trimmed', '  Боря  ', 'Боря', 'Псевдоним сохранён'],
    ['blanks remove it', '   ', null, 'Псевдоним убран'],
  ])('%s', async (_, typed, saved, message) => {
    await open([entry('user-bob', 'Борис', 'mutual', { alias: 'Бобик' })])
    await click('user-bob', 'rename')
    expect(dialog()!.querySelector('[data-testid=rename-user-name]')!.textContent).toBe('Борис')
    expect(input().value).toBe('Бобик')
    expect(input().maxLength).toBe(40)
    await type(typed)
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(book.setAlias).toHaveBeenCalledWith('user-bob', saved)
    expect(toast.success).toHaveBeenCalledWith(message)
    expect(dialog()).toBeNull()
  })

  it('"Отмена" closes without saving; a failed save says so', async () => {
    await open([entry('user-bob', 'Борис')])
    await click('user-bob', 'rename')
    expect(input().value).toBe('')
    dialog()!.querySelector<HTMLButtonElement>('[data-action=cancel]')!.click()
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(book.setAlias).not.toHaveBeenCalled()

    book.setAlias.mockRejectedValueOnce(new Error('nope'))
    await click('user-bob', 'rename')
    await type('Б')
    dialog()!.querySelector<HTMLButtonElement>('[data-action=save]')!.click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Не удалось сохранить псевдоним')
  })
})

describe('FriendsPage requests tab', () => {
  it('an own addition without a request is removed; an own request is cancelled', async () => {
    await open([
      entry('user-x', 'Икс', 'added'),
      entry('user-y', 'Игрек', 'request_outgoing', { contact_request_id: 31 }),
    ])
    await showRequests()
    expect(page().find('[data-testid=own-requests]').text()).toContain('Мои заявки (2)')
    expect(rowOf('user-x').text()).toContain('Ожидает ответа')
    await click('user-x', 'cancel')
    expect(api.removeFriend).toHaveBeenCalledWith('user-x')
    expect(api.cancelRequest).not.toHaveBeenCalled()
    expect(toast.success).toHaveBeenLastCalledWith('Друг удалён')
    await click('user-y', 'cancel')
    expect(api.cancelRequest).toHaveBeenCalledWith(31)
    expect(panel.refreshNotificationsPanel).toHaveBeenCalledWith(false)
    expect(toast.success).toHaveBeenLastCalledWith('Заявка отменена')
  })

  it('"Добавили вас": decline removes the contact, ignore hides it, add sends a request', async () => {
    await open([entry('user-carol', 'Карина', 'incoming_added')])
    await showRequests()
    expect(page().find('[data-testid=added-you]').text()).toContain('Добавили вас (1)')
    await click('user-carol', 'remove')
    expect(api.removeFriend).toHaveBeenCalledWith('user-carol')
    expect(toast.success).toHaveBeenLastCalledWith('Друг удалён')
    await click('user-carol', 'ignore')
    expect(api.ignoreContact).toHaveBeenCalledWith('user-carol')
    expect(toast.success).toHaveBeenLastCalledWith('Заявка скрыта')
    api.addContact.mockRejectedValueOnce(new AuthApiError(409, 'already_friends', 'x'))
    await click('user-carol', 'add-back')
    expect(toast.error).toHaveBeenLastCalledWith('Вы уже друзья')
  })

  it('while one runs, the section buttons are disabled', async () => {
    await open([
      entry('user-carol', 'Карина', 'incoming_added'),
      entry('user-dan', 'Данила', 'incoming_added'),
    ])
    await showRequests()
    const adding = held<{ status: string }>()
    api.addContact.mockReturnValueOnce(adding.promise)
    await click('user-carol', 'add-back')
    const disabled = page()
      .find('[data-testid=added-you]')
      .findAll('button')
      .map((b) => b.attributes('disabled') !== undefined)
    expect(disabled.every(Boolean)).toBe(true)
    adding.resolve({ status: 'mutual' })
    await flushPromises()
    expect(toast.success).toHaveBeenCalledWith('Заявка в друзья отправлена')
  })

  it('a request gets one answer: accepting blocks declining, and the other way round', async () => {
    await open([], [request(5, 'user-n', 'Новичок'), request(6, 'user-m', 'Марк')])
    await showRequests()
    const accepting = held()
    api.respondToRequest.mockReturnValueOnce(accepting.promise)
    await click('user-n', 'accept')
    await click('user-n', 'decline')
    await click('user-m', 'accept')
    expect(api.respondToRequest).toHaveBeenCalledTimes(1)
    expect(rowOf('user-n').find('[data-action=accept]').attributes('disabled')).toBeDefined()
    accepting.resolve()
    await flushPromises()
    expect(rowOf('user-n').exists()).toBe(false)
    expect(toast.success).toHaveBeenCalledWith('Друг добавлен')
    expect(panel.refreshNotificationsPanel).toHaveBeenCalledWith(false)

    const declining = held()
    api.respondToRequest.mockReturnValueOnce(declining.promise)
    await click('user-m', 'decline')
    await click('user-m', 'accept')
    expect(api.respondToRequest).toHaveBeenCalledTimes(2)
    expect(api.respondToRequest).toHaveBeenLastCalledWith(6, false)
    declining.resolve()
    await flushPromises()
    expect(toast.success).toHaveBeenLastCalledWith('Заявка отклонена')
    expect(page().find('[data-testid=empty]').text()).toBe('Нет заявок')
  })

  it('reloads incoming requests on the contact events and on "Обновить"', async () => {
    await open([])
    await showRequests()
    expect(page().find('[data-testid=empty]').text()).toBe('Нет заявок')
    api.fetchIncomingRequests.mockResolvedValueOnce([request(9, 'user-n', 'Новичок')])
    dispatchRealtimeEvent({ type: 'contacts.request.incoming', payload: { requestId: 9 } })
    await flushPromises()
    expect(rowOf('user-n').exists()).toBe(true)
    expect(page().find('[data-testid=tab-requests]').text()).toBe('Заявки (1)')

    api.fetchIncomingRequests.mockResolvedValueOnce([])
    await page().find('[data-testid=friends-refresh]').trigger('click')
    await flushPromises()
    expect(book.loadContacts).toHaveBeenCalledTimes(2)
    expect(rowOf('user-n').exists()).toBe(false)
  })

  it('a failed load says so and keeps the list; an answered request does not come back', async () => {
    await open([], [request(5, 'user-n', 'Новичок'), request(6, 'user-m', 'Марк')])
    await showRequests()
    api.fetchIncomingRequests.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    await page().find('[data-testid=friends-refresh]').trigger('click')
    await flushPromises()
    expect(page().find('[data-testid=incoming-failed]').exists()).toBe(true)
    expect(rowOf('user-n').exists()).toBe(true)

    // A load that started before the answer returns the request once more.
    const stale = held<IncomingRequest[]>()
    api.fetchIncomingRequests.mockReturnValueOnce(stale.promise)
    dispatchRealtimeEvent({ type: 'contacts.book.invalidate', payload: undefined })
    await click('user-n', 'accept')
    stale.resolve([request(5, 'user-n', 'Новичок'), request(6, 'user-m', 'Марк')])
    await flushPromises()
    expect(rowOf('user-n').exists()).toBe(false)
    expect(rowOf('user-m').exists()).toBe(true)
    expect(page().find('[data-testid=incoming-failed]').exists()).toBe(false)
  })

  it('filters every section by the search and says when nothing matches', async () => {
    await open(
      [entry('user-carol', 'Карина', 'incoming_added'), entry('user-x', 'Икс', 'added')],
      [request(5, 'user-n', 'Новичок')],
    )
    await showRequests()
    await page().find('[data-testid=friends-search]').setValue('нов')
    expect(page().find('[data-testid=own-requests]').exists()).toBe(false)
    expect(page().find('[data-testid=added-you]').exists()).toBe(false)
    expect(page().find('[data-testid=incoming-requests]').text()).toContain('Заявки в друзья (1)')
    expect(page().find('[data-testid=tab-requests]').text()).toBe('Заявки (3)')
    await page().find('[data-testid=friends-search]').setValue('никто')
    expect(page().find('[data-testid=empty]').text()).toBe('Никого не найдено')
  })
})

describe('formatSeenAgo', () => {
  const now = Date.parse('2026-03-10T12:00:00Z')
  const ago = (ms: number) => new Date(now - ms).toISOString()
  it.each([
    [null, ''],
    ['not a time', ''],
    [ago(-5_000), 'только что'],
    [ago(59_000), 'только что'],
    [ago(60_000), '1 мин. назад'],
    [ago(59 * 60_000), '59 мин. назад'],
    [ago(60 * 60_000), '1 ч. назад'],
    [ago(23 * 3_600_000 + 59 * 60_000), '23 ч. назад'],
    [ago(24 * 3_600_000), '1 дн. назад'],
    [ago(6 * 86_400_000), '6 дн. назад'],
    ['2026-03-03T12:00:00Z', '3 мар.'],
  ])('%s → %s', (at, text) => {
    expect(formatSeenAgo(at, now)).toBe(text)
  })
})
