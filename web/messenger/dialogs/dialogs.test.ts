import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick, shallowRef, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { AuthApiError } from '@/core/auth/authApi'
import type { ContactEntry, UserSearchResult } from '@/core/contacts/contactsApi'

const api = vi.hoisted(() => ({
  searchUsers: vi.fn(),
  fetchIncomingRequests: vi.fn(),
  addContact: vi.fn(),
  respondToRequest: vi.fn(),
}))
const service = vi.hoisted(() => ({
  createDirectConversation: vi.fn(),
  createGroupConversation: vi.fn(),
}))
const book = vi.hoisted(() => ({ loadContacts: vi.fn(), refreshConversations: vi.fn() }))
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
const avatars = vi.hoisted(() => ({ ensurePeerAvatars: vi.fn() }))

vi.mock('@/core/contacts/contactsApi', async (original) => ({ ...(await original<object>()), ...api }))
vi.mock('@/core/services/conversations', async (original) => ({
  ...(await original<object>()),
  ...service,
}))
vi.mock('@/core/media/peerAvatars', async (original) => ({ ...(await original<object>()), ...avatars }))
vi.mock('@/core/toast', () => ({ toast }))
const contacts = shallowRef<ContactEntry[]>([])
const allContacts = shallowRef<ContactEntry[]>([])
vi.mock('@/core/contacts/useContacts', () => ({
  useContacts: () => ({ contacts, allContacts, loadContacts: book.loadContacts }),
}))
vi.mock('@/core/messaging/conversations', () => ({
  useConversations: () => ({ refreshConversations: book.refreshConversations }),
}))

const { default: NewChatModal } = await import('./NewChatModal.vue')
const { default: CreateGroupModal } = await import('./CreateGroupModal.vue')
const { default: AddFriendsModal } = await import('./AddFriendsModal.vue')

const user = (id: string, first: string, nickname?: string) => ({
  id,
  first_name: first,
  last_name: null,
  nickname: nickname ?? null,
  avatar_media_id: null,
})
const entry = (id: string, first: string, nickname?: string): ContactEntry => ({
  user: user(id, first, nickname),
  relationship: 'mutual',
})
const match = (
  id: string,
  first: string,
  relationship: UserSearchResult['relationship'] = 'none',
  requestId?: number,
): UserSearchResult => ({
  ...user(id, first, id.replace('user-', '')),
  relationship,
  ...(requestId ? { contact_request_id: requestId } : {}),
})

/** An answer the test gives when it chooses. */
function held<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

let router: ReturnType<typeof createRouter>
const Blank = { render: () => null }

async function open(
  component: Component,
  props: Record<string, unknown> = { show: true },
): Promise<VueWrapper> {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'messenger', component: Blank },
      { path: '/chat/:conversationId', name: 'chat', component: Blank },
    ],
  })
  await router.push('/')
  const w = mount(component, { props, attachTo: document.body, global: { plugins: [router] } })
  await flushPromises()
  return w
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
const $$ = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)]
const text = () => document.body.textContent ?? ''

async function type(value: string, field = '[data-testid="user-search"]') {
  const input = $<HTMLInputElement>(field)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}
async function wait(ms: number) {
  vi.advanceTimersByTime(ms)
  await flushPromises()
}
/** User ids of the rows in a part of the dialog, in order. */
const rows = (within = '') =>
  $$(`${within} [data-user-id]`)
    .filter((el) => !el.closest('[data-testid="chips"]'))
    .map((el) => el.dataset.userId)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  allContacts.value = []
  setActivePinia(createPinia())
  contacts.value = [entry('user-bob', 'Борис', 'bob'), entry('user-carol', 'Карина', 'carol')]
  book.loadContacts.mockResolvedValue(undefined)
  book.refreshConversations.mockResolvedValue(undefined)
  avatars.ensurePeerAvatars.mockResolvedValue(undefined)
  api.searchUsers.mockResolvedValue([])
  api.fetchIncomingRequests.mockResolvedValue([])
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

describe.each([
  ['NewChatModal', NewChatModal],
  ['CreateGroupModal', CreateGroupModal],
])('%s search', (_, component) => {
  it('filters contacts locally below 2 characters and asks the server once after 300 ms of quiet', async () => {
    await open(component)
    expect(book.loadContacts).toHaveBeenCalled()
    expect(rows()).toEqual(['user-bob', 'user-carol'])
    await type('к')
    await wait(1000)
    expect(api.searchUsers).not.toHaveBeenCalled()
    expect(rows()).toEqual(['user-carol'])

    api.searchUsers.mockResolvedValue([match('user-dan', 'Кирилл'), match('user-carol', 'Карина')])
    await type('ка')
    await wait(200)
    await type('кар')
    await wait(299)
    expect(api.searchUsers).not.toHaveBeenCalled()
    await wait(1)
    expect(api.searchUsers).toHaveBeenCalledTimes(1)
    expect(api.searchUsers).toHaveBeenCalledWith('кар', 20)
    // A server match that is also a contact is listed once, in the server part.
    expect(rows()).toEqual(['user-dan', 'user-carol'])
    expect(avatars.ensurePeerAvatars).toHaveBeenCalledWith(['user-dan', 'user-carol'])
  })

  it('finds a contact by its exact user id in any letter case', async () => {
    await open(component)
    await type('USER-BOB')
    expect(rows()).toEqual(['user-bob'])
  })

  it('shows the answer to the current text, never a late answer to an older one', async () => {
    const older = held<UserSearchResult[]>()
    const newer = held<UserSearchResult[]>()
    api.searchUsers.mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise)
    await open(component)
    await type('да')
    await wait(300)
    expect($('[data-testid="search-spinner"]')).not.toBeNull()
    await type('дан')
    await wait(300)
    newer.resolve([match('user-dan', 'Данила')])
    await flushPromises()
    older.resolve([match('user-dave', 'Давид')])
    await flushPromises()
    expect(rows()).toEqual(['user-dan'])
    expect($('[data-testid="search-spinner"]')).toBeNull()

    // A field shortened below 2 characters drops the matches at once and the answer on its way.
    const late = held<UserSearchResult[]>()
    api.searchUsers.mockReturnValueOnce(late.promise)
    await type('данил')
    await wait(300)
    await type('')
    late.resolve([match('user-dave', 'Давид')])
    await flushPromises()
    expect(rows()).toEqual(['user-bob', 'user-carol'])
  })

  it('says that a failed search failed, never "Ничего не найдено"; "Повторить" asks again', async () => {
    contacts.value = []
    api.searchUsers.mockResolvedValueOnce([match('user-dan', 'Данила')])
    await open(component)
    await type('да')
    await wait(300)
    expect(rows()).toEqual(['user-dan'])
    api.searchUsers.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    await type('дан')
    await wait(300)
    expect(rows()).toEqual([])
    expect(text()).not.toContain('Ничего не найдено')
    expect($('[data-testid="search-failed"]')?.textContent).toContain('Не удалось выполнить поиск')
    expect(toast.error).not.toHaveBeenCalled()

    api.searchUsers.mockResolvedValueOnce([match('user-dan', 'Данила')])
    $<HTMLButtonElement>('[data-testid="search-retry"]')!.click()
    await flushPromises()
    expect(api.searchUsers).toHaveBeenLastCalledWith('дан', 20)
    expect(rows()).toEqual(['user-dan'])
    expect($('[data-testid="search-failed"]')).toBeNull()
  })

  it('says "Нет друзей" with no contacts and nothing typed', async () => {
    contacts.value = []
    await open(component)
    expect($('[data-testid="empty"]')?.textContent?.trim()).toBe('Нет друзей')
  })
})

describe('NewChatModal', () => {
  it('names each row with its nickname and filters by nickname too', async () => {
    await open(NewChatModal)
    const bob = $('[data-user-id="user-bob"]')!
    expect(bob.textContent).toContain('Борис')
    expect(bob.textContent).toContain('@bob')
    expect(bob.textContent).toContain('Написать')
    await type('caro')
    expect(rows()).toEqual(['user-carol'])
  })

  it('opens one user at a time, then closes and goes to the new chat', async () => {
    const created = held<{ id: number }>()
    service.createDirectConversation.mockReturnValue(created.promise)
    const w = await open(NewChatModal)
    $('[data-user-id="user-carol"]')!.click()
    await nextTick()
    expect($('[data-user-id="user-carol"] [data-testid="opening-spinner"]')).not.toBeNull()
    $<HTMLButtonElement>('[data-user-id="user-bob"] button')!.click()
    $('[data-user-id="user-bob"]')!.click()
    created.resolve({ id: 42 })
    await flushPromises()
    expect(service.createDirectConversation).toHaveBeenCalledTimes(1)
    expect(service.createDirectConversation).toHaveBeenCalledWith('user-carol')
    expect(book.refreshConversations).toHaveBeenCalled()
    expect(w.emitted('update:show')).toEqual([[false]])
    expect(router.currentRoute.value.name).toBe('chat')
    expect(router.currentRoute.value.params.conversationId).toBe('42')
  })

  it('stays open with the typed text when the chat cannot be made', async () => {
    service.createDirectConversation.mockRejectedValue(new Error('boom'))
    const w = await open(NewChatModal)
    await type('Бор')
    $<HTMLButtonElement>('[data-user-id="user-bob"] button')!.click()
    await flushPromises()
    expect(w.emitted('update:show')).toBeUndefined()
    expect($<HTMLInputElement>('[data-testid="user-search"]')!.value).toBe('Бор')
    expect($('[data-testid="opening-spinner"]')).toBeNull()
    expect(router.currentRoute.value.name).toBe('messenger')
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('forgets the search when it closes', async () => {
    api.searchUsers.mockResolvedValue([match('user-dan', 'Данила')])
    const w = await open(NewChatModal)
    await type('дан')
    await wait(300)
    await w.setProps({ show: false })
    await w.setProps({ show: true })
    await flushPromises()
    expect($<HTMLInputElement>('[data-testid="user-search"]')!.value).toBe('')
    expect(rows()).toEqual(['user-bob', 'user-carol'])
  })
})

describe('CreateGroupModal', () => {
  const createButton = () => $<HTMLButtonElement>('[data-testid="create-group"]')!
  const chips = () => $$('[data-testid="chips"] [data-user-id]').map((el) => el.dataset.userId)

  it('enables "Создать группу" only with a name and a member', async () => {
    await open(CreateGroupModal)
    expect(createButton().disabled).toBe(true)
    await type('Проект', '[data-testid="group-name"]')
    expect(createButton().disabled).toBe(true)
    $('[data-user-id="user-bob"]')!.click()
    await nextTick()
    expect(createButton().disabled).toBe(false)
    await type('   ', '[data-testid="group-name"]')
    expect(createButton().disabled).toBe(true)
  })

  it('moves a chosen user into the chips, clearing the search, and back with the chip cross', async () => {
    api.searchUsers.mockResolvedValue([match('user-dan', 'Данила'), match('user-bob', 'Борис')])
    await open(CreateGroupModal)
    await type('да')
    await wait(300)
    $('[data-user-id="user-dan"]')!.click()
    await nextTick()
    expect(chips()).toEqual(['user-dan'])
    expect($<HTMLInputElement>('[data-testid="user-search"]')!.value).toBe('')
    expect(rows()).toEqual(['user-bob', 'user-carol'])

    // A later search leaves out who is already chosen.
    $('[data-user-id="user-bob"]')!.click()
    await type('да')
    await wait(300)
    expect(chips()).toEqual(['user-dan', 'user-bob'])
    expect(rows()).toEqual([])

    $<HTMLButtonElement>('[data-testid="chips"] [data-user-id="user-dan"] button')!.click()
    await type('')
    expect(chips()).toEqual(['user-bob'])
    expect(rows()).toEqual(['user-carol'])
  })

  it('creates once with the trimmed name and members in choice order, then goes to the group', async () => {
    const created = held<{ id: number }>()
    service.createGroupConversation.mockReturnValue(created.promise)
    const w = await open(CreateGroupModal)
    await type('  Проект  ', '[data-testid="group-name"]')
    $('[data-user-id="user-carol"]')!.click()
    await nextTick()
    $('[data-user-id="user-bob"]')!.click()
    await nextTick()
    createButton().click()
    await nextTick()
    expect(createButton().disabled).toBe(true)
    createButton().click()
    created.resolve({ id: 9 })
    await flushPromises()
    expect(service.createGroupConversation).toHaveBeenCalledTimes(1)
    expect(service.createGroupConversation).toHaveBeenCalledWith('Проект', ['user-carol', 'user-bob'])
    expect(book.refreshConversations).toHaveBeenCalled()
    expect(w.emitted('update:show')).toEqual([[false]])
    expect(router.currentRoute.value.params.conversationId).toBe('9')
  })

  it('keeps the name and members after a failed creation and clears them on close', async () => {
    service.createGroupConversation.mockRejectedValue(new Error('boom'))
    const w = await open(CreateGroupModal)
    await type('Проект', '[data-testid="group-name"]')
    $('[data-user-id="user-bob"]')!.click()
    await nextTick()
    createButton().click()
    await flushPromises()
    expect(w.emitted('update:show')).toBeUndefined()
    expect(chips()).toEqual(['user-bob'])
    expect(createButton().disabled).toBe(false)
    // said, in Russian whatever the engine's words; an edit takes it away
    expect($('[data-testid="create-group-error"]')?.textContent?.trim()).toBe(
      'Не удалось создать группу — попробуйте ещё раз',
    )
    await type('Проект 2', '[data-testid="group-name"]')
    expect($('[data-testid="create-group-error"]')).toBeNull()
    await w.setProps({ show: false })
    await w.setProps({ show: true })
    await flushPromises()
    expect($<HTMLInputElement>('[data-testid="group-name"]')!.value).toBe('')
    expect(chips()).toEqual([])
  })

  it('shows no empty text while a search runs', async () => {
    api.searchUsers.mockReturnValue(held().promise)
    contacts.value = []
    await open(CreateGroupModal)
    await type('зз')
    expect($('[data-testid="empty"]')?.textContent?.trim()).toBe('Ничего не найдено')
    await wait(300)
    expect($('[data-testid="empty"]')).toBeNull()
  })
})

describe('AddFriendsModal', () => {
  const request = (id: number, u: ReturnType<typeof user>) => ({ request: { id }, user: u })
  const button = (userId: string, action: string) =>
    $<HTMLButtonElement>(`[data-user-id="${userId}"] [data-action="${action}"]`)!
  const openFriends = () => open(AddFriendsModal, { show: true })

  async function searchFor(q: string, found: UserSearchResult[]) {
    api.searchUsers.mockResolvedValueOnce(found)
    await type(q)
    await wait(300)
  }

  it('asks for 2 characters and says "Никого не найдено" from the second one on', async () => {
    await openFriends()
    await type('к')
    expect(text()).toContain('Введите минимум 2 символа')
    await wait(1000)
    expect(api.searchUsers).not.toHaveBeenCalled()
    await type('кр')
    expect(text()).not.toContain('Введите минимум 2 символа')
    expect(text()).toContain('Никого не найдено')
  })

  it('labels and enables each match by its relationship', async () => {
    await openFriends()
    await searchFor('ус', [
      match('user-a', 'А', 'none'),
      match('user-b', 'Б', 'request_incoming', 5),
      match('user-c', 'В', 'request_outgoing'),
      match('user-d', 'Г', 'mutual'),
      match('user-e', 'Д', 'added'),
      match('user-f', 'Е', 'incoming_added'),
    ])
    const look = (id: string) => [button(id, 'match').textContent?.trim(), button(id, 'match').disabled]
    expect(['user-a', 'user-b', 'user-c', 'user-d', 'user-e', 'user-f'].map(look)).toEqual([
      ['Добавить в друзья', false],
      ['Принять', false],
      ['Заявка отправлена', true],
      ['В друзьях', true],
      ['В друзьях', true],
      ['Добавить в ответ', false],
    ])
    expect(
      $$('[data-action="decline"]').map((el) => el.closest<HTMLElement>('[data-user-id]')!.dataset.userId),
    ).toEqual(['user-b'])
    expect($('[data-user-id="user-a"]')!.textContent).toContain('@a')
  })

  it.each([
    ['pending', 'Заявка отправлена', 'Заявка отправлена', true],
    ['added', 'В друзьях', 'Заявка отправлена', true],
    ['mutual', 'В друзьях', 'Друг добавлен', true],
    ['accepted', 'Заявка отправлена', 'Друг добавлен', true],
  ])(
    'an add answered "%s" relabels the match "%s" and says "%s"',
    async (status, label, toastText, disabled) => {
      api.addContact.mockResolvedValue({ status })
      await openFriends()
      await searchFor('да', [match('user-dan', 'Данила')])
      button('user-dan', 'match').click()
      await flushPromises()
      expect(api.addContact).toHaveBeenCalledWith('user-dan')
      expect(button('user-dan', 'match').textContent?.trim()).toBe(label)
      expect(button('user-dan', 'match').disabled).toBe(disabled)
      expect(toast.success).toHaveBeenCalledWith(toastText)
    },
  )

  it('accepting a request from the search list takes it out of "Хотят добавить вас"', async () => {
    const bob = user('user-bob', 'Борис', 'bob')
    api.fetchIncomingRequests.mockResolvedValue([request(7, bob)])
    api.respondToRequest.mockResolvedValue(undefined)
    await openFriends()
    expect(text()).toContain('Хотят добавить вас')
    expect(rows('[data-testid="incoming"]')).toEqual(['user-bob'])
    await searchFor('бо', [match('user-bob', 'Борис', 'request_incoming', 7)])
    button('user-bob', 'match').click()
    await flushPromises()
    expect(api.respondToRequest).toHaveBeenCalledWith(7, true)
    expect(api.addContact).not.toHaveBeenCalled()
    expect($('[data-testid="incoming"]')).toBeNull()
    expect(button('user-bob', 'match').textContent?.trim()).toBe('В друзьях')
    expect(toast.success).toHaveBeenCalledWith('Друг добавлен')
  })

  it.each([
    ['accept', true, 'В друзьях', 'Друг добавлен'],
    ['decline', false, 'Добавить в друзья', 'Заявка отклонена'],
  ])('"%s" on an incoming request updates the list and the match', async (action, accept, label, said) => {
    api.fetchIncomingRequests.mockResolvedValue([request(7, user('user-bob', 'Борис'))])
    api.respondToRequest.mockResolvedValue(undefined)
    await openFriends()
    await searchFor('бо', [match('user-bob', 'Борис', 'request_incoming', 7)])
    $<HTMLButtonElement>(`[data-testid="incoming"] [data-action="${action}"]`)!.click()
    await flushPromises()
    expect(api.respondToRequest).toHaveBeenCalledWith(7, accept)
    expect($('[data-testid="incoming"]')).toBeNull()
    expect(button('user-bob', 'match').textContent?.trim()).toBe(label)
    expect(toast.success).toHaveBeenCalledWith(said)
  })

  it('declines a match by its request id and does nothing without one', async () => {
    api.respondToRequest.mockResolvedValue(undefined)
    await openFriends()
    await searchFor('бо', [match('user-bob', 'Борис', 'request_incoming', 3)])
    button('user-bob', 'decline').click()
    await flushPromises()
    expect(api.respondToRequest).toHaveBeenCalledWith(3, false)
    expect(button('user-bob', 'match').textContent?.trim()).toBe('Добавить в друзья')

    await searchFor('ка', [match('user-kim', 'Ким', 'request_incoming')])
    button('user-kim', 'decline').click()
    await flushPromises()
    expect(api.respondToRequest).toHaveBeenCalledTimes(1)
  })

  it('runs one operation per user, with a spinner in place of the buttons', async () => {
    const answer = held<{ status: string }>()
    api.addContact.mockReturnValue(answer.promise)
    await openFriends()
    await searchFor('да', [match('user-dan', 'Данила')])
    const first = button('user-dan', 'match')
    first.click()
    await nextTick()
    expect($('[data-user-id="user-dan"] [data-action]')).toBeNull()
    expect($('[data-user-id="user-dan"] .animate-spin')).not.toBeNull()
    first.click()
    answer.resolve({ status: 'pending' })
    await flushPromises()
    expect(api.addContact).toHaveBeenCalledTimes(1)
    expect(button('user-dan', 'match').textContent?.trim()).toBe('Заявка отправлена')
  })

  it.each([
    ['already_friends', 'Вы уже друзья'],
    ['friend_request_exists', 'Заявка уже отправлена'],
    ['something_else', 'Сервер занят'],
  ])('a refused add (%s) toasts "%s" and changes nothing', async (code, said) => {
    api.addContact.mockRejectedValue(new AuthApiError(409, code, 'Сервер занят'))
    await openFriends()
    await searchFor('да', [match('user-dan', 'Данила')])
    button('user-dan', 'match').click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith(said)
    expect(toast.success).not.toHaveBeenCalled()
    expect(button('user-dan', 'match').textContent?.trim()).toBe('Добавить в друзья')
  })

  it('toasts a failed accept, keeping the request', async () => {
    api.fetchIncomingRequests.mockResolvedValue([request(7, user('user-bob', 'Борис'))])
    api.respondToRequest.mockRejectedValue(new TypeError('Failed to fetch'))
    await openFriends()
    button('user-bob', 'accept').click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Не удалось связаться с сервером авторизации')
    expect(rows('[data-testid="incoming"]')).toEqual(['user-bob'])
  })

  it('toasts a failed search; a late answer of an older search changes nothing', async () => {
    await openFriends()
    api.searchUsers.mockRejectedValueOnce(new AuthApiError(500, 'x', ''))
    await type('да')
    await wait(300)
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить запрос')
    expect(text()).not.toContain('Никого не найдено')
    expect($('[data-testid="search-failed"]')).not.toBeNull()

    const older = held<UserSearchResult[]>()
    const newer = held<UserSearchResult[]>()
    api.searchUsers.mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise)
    await type('дан')
    await wait(300)
    await type('данила')
    await wait(300)
    newer.resolve([match('user-dan', 'Данила')])
    await flushPromises()
    older.reject(new TypeError('Failed to fetch'))
    await flushPromises()
    expect(rows('[data-testid="matches"]')).toEqual(['user-dan'])
    expect(toast.error).toHaveBeenCalledTimes(1)
  })

  it('follows the contact book: a request the other side accepted or declined is relabelled', async () => {
    await openFriends()
    await searchFor('ка', [match('user-carol', 'Карина', 'request_outgoing'), match('user-dan', 'Данила')])
    expect(button('user-carol', 'match').textContent?.trim()).toBe('Заявка отправлена')
    allContacts.value = [{ user: user('user-carol', 'Карина'), relationship: 'mutual' }]
    await nextTick()
    expect(button('user-carol', 'match').textContent?.trim()).toBe('В друзьях')
    expect(button('user-dan', 'match').textContent?.trim()).toBe('Добавить в друзья')
    allContacts.value = []
    await nextTick()
    expect(button('user-carol', 'match').textContent?.trim()).toBe('Добавить в друзья')
    expect(button('user-carol', 'match').disabled).toBe(false)
  })

  it('shows no section when the incoming list fails, and the close clears the search', async () => {
    api.fetchIncomingRequests.mockRejectedValue(new Error('boom'))
    const w = await openFriends()
    expect($('[data-testid="incoming"]')).toBeNull()
    await searchFor('да', [match('user-dan', 'Данила')])
    $<HTMLButtonElement>('[data-testid="clear-search"]')!.click()
    await nextTick()
    expect($<HTMLInputElement>('[data-testid="user-search"]')!.value).toBe('')
    await searchFor('да', [match('user-dan', 'Данила')])
    await w.setProps({ show: false })
    await w.setProps({ show: true })
    await flushPromises()
    expect(rows()).toEqual([])
    expect(api.fetchIncomingRequests).toHaveBeenCalledTimes(2)
  })
})
