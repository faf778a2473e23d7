/* eslint-disable vue/one-component-per-file -- hosts that give the views a scope and a tooltip context */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick } from 'vue'
import { TooltipProvider } from '@/ui/tooltip'

const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() }))
vi.mock('@/core/toast', () => ({ toast: toasts }))
const api = vi.hoisted(() => ({
  fetchChannelGuestInvites: vi.fn(),
  fetchCommunityGuestInvites: vi.fn(),
  createGuestInvite: vi.fn(),
  revokeGuestInvite: vi.fn(),
  deleteCommunityGuestInvite: vi.fn(),
}))
vi.mock('@/core/services/communityApi', async (original) => ({
  ...(await original<typeof import('@/core/services/communityApi')>()),
  ...api,
}))

const { customValue, draftRequest, guestCount, inviteRequest, newInviteDraft } = await import('./inviteModel')
const {
  dialogRemaining,
  formatInviteMinutes,
  formatInviteSeconds,
  inviteSummary,
  pluralRu,
  sectionRemaining,
  sectionRoleLabel,
} = await import('./inviteText')
const { createInviteChoices } = await import('./inviteChoices')
const { useInviteCopy } = await import('./useInviteCopy')
const { useCommunityStore } = await import('../store/communityStore')
const { default: GuestInviteDialog } = await import('./GuestInviteDialog.vue')
const { default: CommunityInvitesSection } = await import('./CommunityInvitesSection.vue')

const NOW = Date.parse('2030-01-01T12:00:00Z')
const at = (ms: number) => new Date(NOW + ms).toISOString()
const invite = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  code: `code-${id}`,
  channel_id: '1',
  channel_name: 'общий',
  guest_role_id: null,
  role_name: '@everyone',
  expires_at: at(3_600_000),
  max_guests: 5,
  used_guests: 1,
  session_max_seconds: 3600,
  revoked: false,
  status: 'active',
  created_at: at(-86_400_000),
  ...extra,
})

let clipboard: string[]
beforeEach(() => {
  clipboard = []
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: vi.fn(async (t: string) => void clipboard.push(t)) },
  })
  for (const f of Object.values(toasts)) f.mockReset()
  for (const f of Object.values(api)) f.mockReset()
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('the words of an invite', () => {
  it.each([
    [1, 'гость'],
    [2, 'гостя'],
    [5, 'гостей'],
    [11, 'гостей'],
    [14, 'гостей'],
    [21, 'гость'],
    [22, 'гостя'],
    [111, 'гостей'],
    [-3, 'гостя'],
  ])('pluralRu(%i) → %s', (n, word) => expect(pluralRu(n, 'гость', 'гостя', 'гостей')).toBe(word))

  it.each([
    [0, '0 минут'],
    [1, '1 минута'],
    [59.6, '1 час'],
    [60, '1 час'],
    [1500, '1 день 1 час'],
    [1441, '1 день 1 минута'],
    [10080, '7 дней'],
    [2 * 1440 + 3 * 60 + 22, '2 дня 3 часа 22 минуты'],
    [-5, '0 минут'],
  ])('formatInviteMinutes(%d) → %s', (m, text) => expect(formatInviteMinutes(m)).toBe(text))

  it.each([
    [0, '0 секунд'],
    [1, '1 секунда'],
    [45, '45 секунд'],
    [60, '1 минута'],
    [89, '1 минута'],
    [90, '2 минуты'],
    [3600, '1 час'],
    [43200, '12 часов'],
  ])('formatInviteSeconds(%d) → %s', (s, text) => expect(formatInviteSeconds(s)).toBe(text))

  it.each([
    [21, 'до 21 гостя'],
    [11, 'до 11 гостей'],
    [2, 'до 2 гостей'],
    [1, 'до 1 гостя'],
  ])('the summary counts %i guests as «%s»', (guests, part) => {
    const text = inviteSummary({ expiryMinutes: 1440, guests, sessionSeconds: 3600, roleName: null })
    expect(text).toBe(`действует 1 день · ${part} · каждый до 1 час`)
  })

  it('names a chosen role, and not "@everyone"', () => {
    const c = { expiryMinutes: 60, guests: 5, sessionSeconds: 900 }
    expect(inviteSummary({ ...c, roleName: 'Гости' })).toBe(
      'действует 1 час · до 5 гостей · каждый до 15 минут · роль «\u2068Гости\u2069»',
    )
    expect(inviteSummary({ ...c, roleName: '@everyone' })).not.toContain('роль')
  })

  it.each([
    ['an unreadable time as it is', 'завтра', 'завтра', 'завтра'],
    ['a past time', at(-1), 'истекла', 'истекла'],
    ['exactly now', at(0), 'истекла', 'истекла'],
    ['30 s ahead', at(30_000), 'осталось 1 минута', 'осталось 30 секунд'],
    ['90 min ahead', at(90 * 60_000), 'осталось 1 час 30 минут', 'осталось 1 час 30 минут'],
    [
      '2 days 5 min ahead',
      at((2 * 1440 + 5) * 60_000 + 59_000),
      'осталось 2 дня 5 минут',
      'осталось 2 дня 5 минут',
    ],
  ])('remaining time: %s', (_case, expiresAt, dialog, section) => {
    expect(dialogRemaining(expiresAt, NOW)).toBe(dialog)
    expect(sectionRemaining(expiresAt, NOW)).toBe(section)
  })

  it.each([
    ['the service\u2019s name', { role_name: 'Гости', guest_role_id: 'r1' }, 'Гости'],
    ['the store\u2019s name', { role_name: ' ', guest_role_id: 'r2' }, 'Из стора'],
    ['the start of an unknown id', { role_name: '', guest_role_id: 'role-123456789' }, 'role-123'],
    ['"@everyone" without a role', { role_name: null, guest_role_id: null }, '@everyone'],
  ])('the settings name the role by %s', (_case, fields, label) => {
    const names: Record<string, string> = { r2: 'Из стора' }
    expect(sectionRoleLabel(invite('1', fields) as never, (id) => names[id] ?? null)).toBe(label)
  })
})

describe('what a new invite asks of the service', () => {
  it('the dialog: presets as chosen, free values at least 1 minute, 60 s and 1 guest', () => {
    const c = createInviteChoices()
    expect(c.request()).toEqual({
      guest_role_id: null,
      expires_in_minutes: 1440,
      max_guests: 5,
      session_max_seconds: 3600,
    })
    c.expiryCustom = true
    c.expiryNumber = 0
    c.sessionCustom = true
    c.sessionNumber = 0
    c.guestsCustom = true
    c.guestsNumber = ''
    c.roleId = 'r1'
    expect(c.request()).toEqual({
      guest_role_id: 'r1',
      expires_in_minutes: 1,
      max_guests: 1,
      session_max_seconds: 60,
    })
    c.expiryNumber = '2.4'
    c.expiryFactor = 1440
    c.sessionNumber = 'abc'
    expect([c.expiryMinutes, c.sessionSeconds]).toEqual([3456, 60])
    c.reset()
    expect([c.expiryCustom, c.expiryNumber, c.sessionNumber, c.roleId]).toEqual([false, 12, 45, ''])
  })

  it('the settings form: its parts added up, with the same floors', () => {
    const channels = [
      { id: 'v', name: 'голос', type: 'voice', category_id: null, position: 0 },
      { id: 't', name: 'текст', type: 'text', category_id: null, position: 1 },
    ]
    const draft = newInviteDraft(channels as never)
    expect(draft.channelId).toBe('t')
    expect(newInviteDraft([channels[0]] as never).channelId).toBe('v')
    expect(newInviteDraft([]).channelId).toBe('')
    expect(draftRequest(draft)).toEqual({
      guest_role_id: null,
      expires_in_minutes: 1440,
      max_guests: 5,
      session_max_seconds: 3600,
    })
    const zero = {
      ...draft,
      expiryDays: 0,
      maxGuests: 0,
      sessionHours: 0,
      sessionSeconds: 59,
      guestRoleId: 'r',
    }
    expect(draftRequest(zero)).toEqual({
      guest_role_id: 'r',
      expires_in_minutes: 1,
      max_guests: 1,
      session_max_seconds: 60,
    })
    expect([
      customValue('x', 60, 1),
      guestCount('7'),
      inviteRequest({ roleId: '', expiryMinutes: 5, guests: 3, sessionSeconds: 61 }).guest_role_id,
    ]).toEqual([1, 7, null])
  })
})

function inScope<T>(make: () => T): { value: T; stop: () => void } {
  let value!: T
  const w = mount(defineComponent({ setup: () => ((value = make()), () => null) }))
  return { value, stop: () => w.unmount() }
}

describe('the copy mark', () => {
  it('marks the newest copy for 2 s; an older mark\u2019s timer does not clear it', async () => {
    vi.useFakeTimers()
    const { value: copy, stop } = inScope(() => useInviteCopy())
    await copy.copyInvite({ id: 'a', code: 'x/y' })
    expect(copy.copiedId.value).toBe('a')
    expect(clipboard).toEqual([`${location.origin}/invite/x%2Fy`])
    vi.advanceTimersByTime(1500)
    await copy.copyInvite({ id: 'b', code: 'b' })
    vi.advanceTimersByTime(600)
    expect(copy.copiedId.value).toBe('b')
    vi.advanceTimersByTime(1399)
    expect(copy.copiedId.value).toBe('b')
    vi.advanceTimersByTime(1)
    expect(copy.copiedId.value).toBeNull()
    expect(toasts.success).toHaveBeenCalledWith('Ссылка скопирована')
    stop()
  })

  it('a refused clipboard marks nothing and says so', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined })
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const { value: copy, stop } = inScope(() => useInviteCopy())
    expect(await copy.copyInvite({ id: 'a', code: 'a' })).toBe(false)
    expect(copy.copiedId.value).toBeNull()
    expect(toasts.error).toHaveBeenCalledWith('Не удалось скопировать ссылку')
    stop()
  })
})

function withStore() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useCommunityStore()
  store.roles = [
    {
      id: 'e',
      name: '@everyone',
      is_everyone: true,
      color: 0,
      position: 0,
      permissions: 0,
      mentionable: false,
      show_separately: false,
    },
    {
      id: 'r1',
      name: 'Гости',
      is_everyone: false,
      color: 0,
      position: 1,
      permissions: 0,
      mentionable: false,
      show_separately: false,
    },
  ]
  store.channels = [{ id: '1', name: 'общий', type: 'text', category_id: null, position: 0 }]
  return pinia
}

const inProvider = (component: unknown, props: Record<string, unknown>) =>
  defineComponent({ render: () => h(TooltipProvider, () => h(component as never, props)) })

const rows = () => [...document.querySelectorAll('[data-testid=guest-invite-row]')]
const click = async (el: Element | null | undefined) => {
  ;(el as HTMLElement).click()
  await flushPromises()
}

describe('the guest-link dialog', () => {
  it('loads the channel\u2019s links, makes one (first in the list, copied), and revokes one out of the list', async () => {
    vi.useFakeTimers({
      now: NOW,
      toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'],
    })
    const pinia = withStore()
    api.fetchChannelGuestInvites.mockResolvedValue([
      invite('old'),
      invite('gone', { expires_at: at(-60_000) }),
    ])
    api.createGuestInvite.mockResolvedValue(invite('new', { code: 'n#1' }))
    api.revokeGuestInvite.mockResolvedValue(undefined)
    const channel = { id: '1', name: 'общий', type: 'text', category_id: null, position: 0 }
    const w = mount(inProvider(GuestInviteDialog, { open: true, communityId: '7', channel }), {
      global: { plugins: [pinia] },
      attachTo: document.body,
    })
    await flushPromises()
    expect(api.fetchChannelGuestInvites).toHaveBeenCalledWith('7', '1')
    expect(document.body.textContent).toContain(
      'Гость войдёт в канал «общий» без регистрации — только по ссылке и нику.',
    )
    expect(rows().map((r) => r.textContent)).toEqual([
      expect.stringContaining('до 5 · осталось 1 час'),
      expect.stringMatching(/истекла.*до 5 · истекла/),
    ])
    expect(document.querySelector('[data-testid=guest-invite-summary]')!.textContent).toBe(
      'действует 1 день · до 5 гостей · каждый до 1 час',
    )

    await click(document.querySelector('[data-testid=guest-invite-create]'))
    expect(api.createGuestInvite).toHaveBeenCalledWith('7', '1', {
      guest_role_id: null,
      expires_in_minutes: 1440,
      max_guests: 5,
      session_max_seconds: 3600,
    })
    expect(rows().map((r) => r.getAttribute('data-invite-id'))).toEqual(['new', 'old', 'gone'])
    expect(clipboard).toEqual([`${location.origin}/invite/n%231`])
    expect(rows()[0].querySelector('[data-copied]')).not.toBeNull()

    await click(rows()[1].querySelector('[data-testid=guest-invite-revoke]'))
    expect(api.revokeGuestInvite).toHaveBeenCalledWith('7', '1', 'old')
    expect(rows().map((r) => r.getAttribute('data-invite-id'))).toEqual(['new', 'gone'])
    expect(toasts.success).toHaveBeenCalledWith('Ссылка отменена')

    // The clock runs while open: the remaining time follows it.
    vi.advanceTimersByTime(31 * 60_000)
    await nextTick()
    expect(rows()[0].textContent).toContain('осталось 29 минут')
    w.unmount()
  })

  it('a failed creation or load says so and shows no link', async () => {
    const pinia = withStore()
    api.fetchChannelGuestInvites.mockRejectedValue(new Error('offline'))
    api.createGuestInvite.mockRejectedValue(new Error('offline'))
    const channel = { id: '1', name: 'общий', type: 'text', category_id: null, position: 0 }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const w = mount(inProvider(GuestInviteDialog, { open: true, communityId: '7', channel }), {
      global: { plugins: [pinia] },
      attachTo: document.body,
    })
    await flushPromises()
    await click(document.querySelector('[data-testid=guest-invite-create]'))
    expect(rows()).toHaveLength(0)
    expect(toasts.error).toHaveBeenCalledWith('Не удалось создать ссылку')
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      '[guest-invite] invites load failed:',
      '[guest-invite] create invite failed:',
    ])
    w.unmount()
  })
})

describe('the invites section of the settings', () => {
  it('keeps a revoked link marked, deletes one after the question, and shows a past link as ended', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] })
    const pinia = withStore()
    api.fetchCommunityGuestInvites.mockResolvedValue([
      invite('a', { channel_name: '' }),
      invite('b', { expires_at: at(-1000), status: 'active' }),
    ])
    api.revokeGuestInvite.mockResolvedValue(undefined)
    api.deleteCommunityGuestInvite.mockResolvedValue(undefined)
    const w = mount(inProvider(CommunityInvitesSection, { communityId: '7' }), {
      global: { plugins: [pinia] },
      attachTo: document.body,
    })
    await flushPromises()
    const cards = () => [...document.querySelectorAll('[data-testid=invite-card]')]
    const text = (card: Element, id: string) => card.querySelector(`[data-testid=${id}]`)?.textContent?.trim()
    expect(
      cards().map((c) => [
        text(c, 'invite-card-channel'),
        text(c, 'invite-card-status'),
        text(c, 'invite-card-remaining'),
      ]),
    ).toEqual([
      ['#общий', 'Активна', 'осталось 1 час'],
      ['#общий', 'Активна', 'истекла'],
    ])

    await click(cards()[0].querySelector('[data-testid=invite-card-revoke]'))
    expect(api.revokeGuestInvite).toHaveBeenCalledWith('7', '1', 'a')
    expect(text(cards()[0], 'invite-card-status')).toBe('Отменена')
    expect(cards()[0].querySelector('[data-testid=invite-card-revoke]')).toBeNull()

    await click(cards()[1].querySelector('[data-testid=invite-card-delete]'))
    const question = document.querySelector('[data-testid=invite-delete-confirm]')!
    expect(question.textContent).toContain('Удалить ссылку?')
    expect(question.textContent).toContain(
      'Ссылка на канал «\u2068общий\u2069» будет удалена безвозвратно. Активные гостевые сессии по ней завершатся.',
    )
    expect(api.deleteCommunityGuestInvite).not.toHaveBeenCalled()
    await click(document.querySelector('[data-testid=invite-delete-confirm-confirm]'))
    expect(api.deleteCommunityGuestInvite).toHaveBeenCalledWith('7', 'b')
    expect(cards()).toHaveLength(1)
    expect(toasts.success).toHaveBeenCalledWith('Ссылка удалена')
    w.unmount()
  })

  it('shows absurd counts, dates and ids the service sends as plain bounded words', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] })
    const pinia = withStore()
    const absurd: Array<Record<string, unknown>> = [
      { max_guests: 1e308, used_guests: -5, expires_at: '+275760-09-13T00:00:00.000Z' },
      { max_guests: 'много', used_guests: { n: 1 }, expires_at: 1e20, guest_role_id: 5 },
      { max_guests: -1, used_guests: NaN, expires_at: 'x'.repeat(10_000), code: { x: 1 } },
      { max_guests: [3], used_guests: Infinity, expires_at: null, created_at: 'y'.repeat(10_000) },
    ]
    api.fetchCommunityGuestInvites.mockResolvedValue(absurd.map((fields, i) => invite(`i${i}`, fields)))
    const w = mount(inProvider(CommunityInvitesSection, { communityId: '7' }), {
      global: { plugins: [pinia] },
      attachTo: document.body,
    })
    await flushPromises()
    const cards = [...document.querySelectorAll('[data-testid=invite-card]')]
    const guests = cards.map((c) =>
      /Гости: (.*)/
        .exec(c.textContent ?? '')?.[1]
        .split('Действует')[0]
        .trim(),
    )
    expect(guests).toEqual(['0 / 9007199254740991', '0 / 0', '0 / 0', '0 / 0'])
    expect(cards[0].querySelector('[data-testid=invite-card-remaining]')!.textContent).toMatch(
      /^осталось \d+ дн/,
    )
    for (const card of cards) {
      expect(card.textContent).not.toMatch(/NaN|Infinity|object|e\+|xxxx|yyyy|\{/)
      expect(card.textContent!.length).toBeLessThan(400)
    }
    expect(cards[1].textContent).toContain('Роль: @everyone')
    w.unmount()
  })

  it('creates from the form: closes it, copies the link, reloads the list', async () => {
    const pinia = withStore()
    api.fetchCommunityGuestInvites.mockResolvedValueOnce([]).mockResolvedValueOnce([invite('n')])
    api.createGuestInvite.mockResolvedValue(invite('n', { code: 'new' }))
    const w = mount(inProvider(CommunityInvitesSection, { communityId: '7' }), {
      global: { plugins: [pinia] },
      attachTo: document.body,
    })
    await flushPromises()
    expect(document.body.textContent).toContain('Ссылок пока нет.')
    await click(document.querySelector('[data-testid=invites-open-form]'))
    const guests = document.querySelector('[data-testid=invite-form-guests]') as HTMLInputElement
    guests.value = '0'
    guests.dispatchEvent(new Event('input'))
    const form = document.querySelector('[data-testid=invite-form]') as HTMLFormElement
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()
    expect(api.createGuestInvite).toHaveBeenCalledWith('7', '1', {
      guest_role_id: null,
      expires_in_minutes: 1440,
      max_guests: 1,
      session_max_seconds: 3600,
    })
    expect(document.querySelector('[data-testid=invite-form]')).toBeNull()
    expect(clipboard).toEqual([`${location.origin}/invite/new`])
    expect(toasts.success).toHaveBeenCalledWith('Ссылка создана')
    expect(document.querySelectorAll('[data-testid=invite-card]')).toHaveLength(1)
    w.unmount()
  })
})
