import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { CommunityApiError } from '@/core/services/communityApi'
import type { Channel } from '../store/models'

// The community and chat services as the dialog sees them; an answer can be held back.
const api = vi.hoisted(() => ({
  fetchRoles: vi.fn(),
  fetchMembers: vi.fn(),
  fetchChannelOverrides: vi.fn(),
  setChannelOverride: vi.fn(),
  deleteChannelOverride: vi.fn(),
}))
const diagnostics = vi.hoisted(() => ({
  fetchDiagnosticsStatus: vi.fn(),
  enableDiagnosticsChannel: vi.fn(),
  disableDiagnosticsChannel: vi.fn(),
}))
const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))

vi.mock('@/core/services/communityApi', async (original) => ({
  ...(await original<object>()),
  ...api,
}))
vi.mock('@/core/services/diagnostics', () => diagnostics)
vi.mock('@/core/services/conversations', () => ({
  getOrCreateChannelConversation: vi.fn(async () => ({ id: 77 })),
}))
vi.mock('@/core/toast', () => ({ toast }))
vi.mock('@/core/realtime/connectionManager', () => ({
  messengerRealtime: {
    subscribe: () => undefined,
    subscribeVoiceChannel: () => undefined,
    unsubscribeVoiceChannel: () => undefined,
  },
}))
vi.mock('@/core/media/peerAvatars', () => ({ ensurePeerAvatars: vi.fn(async () => undefined) }))
vi.mock('@/core/users/userStore', () => ({
  useUserStore: () => ({
    ensureProfiles: async () => undefined,
    ingestUserFields: () => undefined,
    displayName: (id: string, fallback?: string) => fallback ?? id,
  }),
}))

const { default: ChannelSettingsDialog } = await import('./ChannelSettingsDialog.vue')
const { useCommunityStore } = await import('../store/communityStore')

const role = (id: string, is_everyone = false) => ({
  id,
  name: is_everyone ? '@everyone' : id,
  color: 0,
  position: 0,
  permissions: 1024,
  is_everyone,
  mentionable: false,
  show_separately: false,
})
const TEXT: Channel = { id: 'ch-1', name: 'общий', type: 'text', category_id: null, position: 0 }
const VOICE: Channel = { id: 'ch-2', name: 'Общий', type: 'voice', category_id: null, position: 1 }
// The channel is private: "@everyone" may not read it, only bob may.
const PRIVATE = {
  'ch-1': [
    { role_id: 'r-e', allow: 0, deny: 1024 },
    { user_id: 'user-bob', allow: 1024, deny: 0 },
  ],
}

function held<T>() {
  let release!: (v: T) => void
  const promise = new Promise<T>((res) => (release = res))
  return { promise, release }
}

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel)
const cell = (row: string, right: string) => $(`[data-row="${row}"][data-right="${right}"]`)!

async function open(channel = TEXT) {
  mount(ChannelSettingsDialog, {
    props: { open: true, communityId: '1', channel },
    attachTo: document.body,
  })
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  api.fetchRoles.mockResolvedValue([role('r-e', true), role('r-mod')])
  api.fetchMembers.mockResolvedValue([{ user_id: 'user-bob', role_ids: [] }])
  api.fetchChannelOverrides.mockResolvedValue(PRIVATE)
  api.setChannelOverride.mockResolvedValue(undefined)
  api.deleteChannelOverride.mockResolvedValue(undefined)
  diagnostics.fetchDiagnosticsStatus.mockResolvedValue({
    is_admin: false,
    enabled: false,
    conversation_id: null,
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('channel settings dialog', () => {
  it('shows overrides that arrive after the roles and members, so an untouched save changes nothing', async () => {
    const overrides = held<typeof PRIVATE>()
    api.fetchChannelOverrides.mockReturnValue(overrides.promise)
    await open()
    expect(cell('role:r-e', 'read').dataset.state).toBe('default')
    overrides.release(PRIVATE)
    await flushPromises()
    expect(cell('role:r-e', 'read').dataset.state).toBe('deny')
    expect(cell('user:user-bob', 'read').dataset.state).toBe('allow')
    $('[data-testid=channel-settings-save]')!.click()
    await flushPromises()
    expect(api.setChannelOverride).not.toHaveBeenCalled()
    expect(api.deleteChannelOverride).not.toHaveBeenCalled()
    expect(toast.success).toHaveBeenCalledWith('Права канала сохранены')
  })

  it.each([
    ['a lost network', new TypeError('Failed to fetch'), 'Не удалось сохранить права'],
    [
      'an answer without a body',
      new CommunityApiError(502, 'unknown_error', 'Bad Gateway'),
      'Не удалось сохранить права',
    ],
    [
      'the service in its own words',
      new CommunityApiError(403, 'forbidden', 'Недостаточно прав'),
      'Недостаточно прав',
    ],
  ])(
    'reports a failed save (%s) in Russian, stays open and shows what the service holds',
    async (_c, error, text) => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined)
      await open()
      const store = useCommunityStore()
      cell('role:r-mod', 'send').click()
      await flushPromises()
      api.setChannelOverride.mockRejectedValueOnce(error)
      $('[data-testid=channel-settings-save]')!.click()
      await flushPromises()
      expect(toast.error).toHaveBeenCalledWith(text)
      expect(toast.success).not.toHaveBeenCalled()
      expect($('[data-testid=channel-settings]')).not.toBeNull()
      expect(api.fetchChannelOverrides).toHaveBeenCalledTimes(2)
      expect(store.overridesByChannel).toEqual(PRIVATE)
      expect(store.canReadChannel('ch-1')).toBe(false)
    },
  )

  it('offers the error-report switch to an administrator in a text channel only, and keeps it on a failure', async () => {
    diagnostics.fetchDiagnosticsStatus.mockResolvedValue({
      is_admin: true,
      enabled: false,
      conversation_id: null,
    })
    await open(VOICE)
    expect($('[data-testid=error-reports]')).toBeNull()
    document.body.innerHTML = ''

    await open()
    const switchButton = () => $('[data-testid=error-reports-switch]')!
    expect(switchButton().getAttribute('aria-checked')).toBe('false')
    diagnostics.enableDiagnosticsChannel.mockResolvedValueOnce(undefined)
    switchButton().click()
    await flushPromises()
    expect(diagnostics.enableDiagnosticsChannel).toHaveBeenCalledWith(77)
    expect(toast.success).toHaveBeenCalledWith('Логи ошибок будут приходить в этот канал')
    expect(switchButton().getAttribute('aria-checked')).toBe('true')

    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    diagnostics.disableDiagnosticsChannel.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    switchButton().click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('Не удалось изменить приём логов')
    expect(switchButton().getAttribute('aria-checked')).toBe('true')
  })

  it('shows no error-report switch to someone who is not an administrator', async () => {
    await open()
    expect($('[data-testid=channel-settings]')).not.toBeNull()
    expect($('[data-testid=error-reports]')).toBeNull()
  })
})
