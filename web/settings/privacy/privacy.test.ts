import { beforeEach, describe, expect, it, vi } from 'vitest'

const api = vi.hoisted(() => ({ getCurrentUser: vi.fn(), updateCurrentUser: vi.fn() }))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/auth/authApi', async (actual) => ({ ...(await actual<object>()), ...api }))
vi.mock('@/core/toast', () => ({ toast: toasts }))
vi.mock('@/core/media/mediaCache', () => ({ getCachedMediaUrl: async () => 'blob:avatar' }))

const { privacyValuesOf, visibleTo, PRIVACY_DEFAULTS } = await import('./privacyFields')
const { usePrivacySettings } = await import('./usePrivacySettings')
const { AuthApiError } = await import('@/core/auth/authApi')
// Imported with the module, not inside the test: a component's first transform can outlast a
// test's time-out on a loaded machine.
const { mount, flushPromises } = await import('@vue/test-utils')
const { default: SettingsPrivacyTab } = await import('./SettingsPrivacyTab.vue')

beforeEach(() => vi.clearAllMocks())

describe('privacy values', () => {
  it('a stored value outside the three known ones reads as the default', () => {
    const values = privacyValuesOf({
      id: 'u',
      phone_visibility: 'contacts',
      name_visibility: 'nobody',
    } as never)
    expect(values).toEqual({ ...PRIVACY_DEFAULTS, name_visibility: 'nobody' })
    expect(privacyValuesOf(null)).toEqual(PRIVACY_DEFAULTS)
  })

  it.each([
    ['everyone', [true, true, true]],
    ['friends', [false, true, true]],
    ['nobody', [false, false, true]],
  ] as const)('%s is seen by everyone, friends, me: %j', (value, seen) => {
    expect((['everyone', 'friends', 'me'] as const).map((a) => visibleTo(value, a))).toEqual(seen)
  })
})

describe('saving a pick', () => {
  it('shows it at once, puts the old value back when refused, and ignores picks while one saves', async () => {
    api.getCurrentUser.mockResolvedValue({ id: 'u', phone_visibility: 'friends', avatar_media_id: 'm' })
    const p = usePrivacySettings()
    await p.load()
    expect([p.loading.value, p.avatarUrl.value]).toEqual([false, 'blob:avatar'])

    let refuse!: (e: unknown) => void
    api.updateCurrentUser.mockReturnValueOnce(new Promise((_, reject) => (refuse = reject)))
    const first = p.pick('phone_visibility', 'nobody')
    expect(p.values.phone_visibility).toBe('nobody')
    await p.pick('name_visibility', 'nobody') // while the first one saves
    expect(p.values.name_visibility).toBe('everyone')
    expect(api.updateCurrentUser).toHaveBeenCalledTimes(1)
    expect(api.updateCurrentUser).toHaveBeenCalledWith({ phone_visibility: 'nobody' })

    refuse(new AuthApiError(500, 'internal', 'Сервис недоступен'))
    await first
    expect(p.values.phone_visibility).toBe('friends')
    expect(toasts.error).toHaveBeenCalledWith('Сервис недоступен')

    api.updateCurrentUser.mockResolvedValueOnce({ id: 'u', name_visibility: 'nobody' })
    await p.pick('name_visibility', 'nobody')
    expect(p.values.name_visibility).toBe('nobody')
    expect(toasts.success).toHaveBeenCalledWith('Сохранено')
    await p.pick('name_visibility', 'nobody') // already the value: nothing is sent
    expect(api.updateCurrentUser).toHaveBeenCalledTimes(2)
  })

  it('a failed load keeps the defaults and still lets a pick save', async () => {
    api.getCurrentUser.mockRejectedValue(new AuthApiError(503, 'down', 'Сервис недоступен'))
    const p = usePrivacySettings()
    await p.load()
    expect(toasts.error).toHaveBeenCalledWith('Сервис недоступен')
    expect({ ...p.values }).toEqual(PRIVACY_DEFAULTS)
    api.updateCurrentUser.mockResolvedValueOnce({ id: 'u' })
    await p.pick('dm_visibility', 'friends')
    expect(api.updateCurrentUser).toHaveBeenCalledWith({ dm_visibility: 'friends' })
  })
})

describe('the preview of the profile setup', () => {
  it('shows the name and nickname just entered, not the stored blanks', async () => {
    api.getCurrentUser.mockResolvedValue({ id: 'u', first_name: null, last_name: null, nickname: null, phone: '' })
    const line = (w: { get: (s: string) => { text: () => string } }, field: string) =>
      w.get(`[data-testid="preview-${field}"]`).text()
    const w = mount(SettingsPrivacyTab, {
      props: { entered: { first_name: 'Нина', last_name: '', nickname: 'nina' } },
    })
    await flushPromises()
    expect(line(w, 'name_visibility')).toBe('Имя:Нина')
    expect(line(w, 'nickname_visibility')).toBe('Никнейм:nina')
    expect(line(w, 'phone_visibility')).toBe('Телефон:Скрыто')
    await w.setProps({ entered: { first_name: ' ', last_name: null, nickname: 'nina' } })
    expect(line(w, 'name_visibility')).toBe('Имя:Не указано')
    w.unmount()

    // the settings themselves show what is stored
    const stored = mount(SettingsPrivacyTab)
    await flushPromises()
    expect(line(stored, 'nickname_visibility')).toBe('Никнейм:Не указано')
    stored.unmount()
  })
})
