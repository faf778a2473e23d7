import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { CommunityMember } from '../store/models'

// The community service as the roles and members sections see it.
const api = vi.hoisted(() => ({
  fetchRoles: vi.fn(),
  fetchMembers: vi.fn(),
  deleteRole: vi.fn(),
  kickMember: vi.fn(),
  setMemberRoles: vi.fn(),
  setMemberNickname: vi.fn(),
}))
const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))

vi.mock('@/core/services/communityApi', () => api)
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

const { default: RolesSection } = await import('./RolesSection.vue')
const { default: MembersSection } = await import('./MembersSection.vue')
const { useCommunityStore } = await import('../store/communityStore')

const MARKUP = '<img src=x onerror="window.__pwned=1">'
const role = (id: string, name: string, is_everyone = false) => ({
  id,
  name,
  color: 0x6366f1,
  position: 1,
  permissions: 0,
  is_everyone,
  mentionable: false,
  show_separately: false,
})
const ROLES = [role('r-e', '@everyone', true), role('r-1', `${MARKUP}Модератор`), role('r-2', 'Читатели')]
const BOB: CommunityMember = { user_id: 'user-bob', role_ids: ['r-1'], nickname: `${MARKUP}Бобби` }

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel)
const $$ = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)]

async function section(component: typeof RolesSection | typeof MembersSection) {
  const store = useCommunityStore()
  await Promise.all([store.loadRoles('1'), store.loadMembers('1')])
  mount(component, { props: { communityId: '1' }, attachTo: document.body })
  await flushPromises()
  return store
}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  api.fetchRoles.mockResolvedValue(ROLES)
  api.fetchMembers.mockResolvedValue([BOB])
  api.deleteRole.mockResolvedValue(undefined)
  api.kickMember.mockResolvedValue(undefined)
  api.setMemberRoles.mockResolvedValue(undefined)
  api.setMemberNickname.mockResolvedValue(undefined)
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('community settings: roles and members', () => {
  it('shows role names and nicknames that are markup as text', async () => {
    await section(MembersSection)
    expect($('[data-testid=member-name]')!.textContent).toBe(`${MARKUP}Бобби`)
    expect($('[data-testid=members-section]')!.textContent).toContain(`${MARKUP}Модератор`)
    document.body.innerHTML = ''
    await section(RolesSection)
    expect($$('[data-testid=role-row]').map((r) => r.textContent)).toEqual([
      expect.stringContaining('@everyone'),
      expect.stringContaining(`${MARKUP}Модератор`),
      expect.stringContaining('Читатели'),
    ])
    expect(document.body.querySelector('img[src=x]')).toBeNull()
  })

  it('deletes a role and removes a member once the confirmation is accepted', async () => {
    const store = await section(RolesSection)
    $$('[data-testid=delete-role]')[0]!.click()
    await flushPromises()
    expect($('[data-testid=delete-role-dialog]')!.textContent).toContain(
      `Вы уверены, что хотите удалить роль «\u2068${MARKUP}Модератор\u2069»?`,
    )
    $('[data-testid=delete-role-dialog-confirm]')!.click()
    await flushPromises()
    expect(api.deleteRole).toHaveBeenCalledWith('1', 'r-1')
    expect(toast.success).toHaveBeenCalledWith('Роль удалена')
    expect(store.roles.map((r) => r.id)).toEqual(['r-e', 'r-2'])
    document.body.innerHTML = ''

    await section(MembersSection)
    $('[data-testid=kick-member]')!.click()
    await flushPromises()
    $('[data-testid=kick-member-dialog-confirm]')!.click()
    await flushPromises()
    expect(api.kickMember).toHaveBeenCalledWith('1', 'user-bob')
    expect(toast.success).toHaveBeenCalledWith('Участник удалён')
  })

  it('reports a refused member save and keeps the list as the service holds it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const store = await section(MembersSection)
    $('[data-testid=edit-member]')!.click()
    await flushPromises()
    $$('[data-testid=member-role-chip]')
      .find((c) => c.textContent?.trim() === 'Читатели')!
      .click()
    api.setMemberRoles.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    $('[data-testid=member-editor]')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()
    expect(api.setMemberRoles).toHaveBeenCalledWith('1', 'user-bob', ['r-1', 'r-2'])
    expect(api.setMemberNickname).not.toHaveBeenCalled()
    expect(toast.error).toHaveBeenCalledWith('Не удалось обновить участника')
    expect(toast.success).not.toHaveBeenCalled()
    expect(store.members).toEqual([BOB])
    expect($('[data-testid=member-editor]')).not.toBeNull()
  })
})
