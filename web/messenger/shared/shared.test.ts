import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { avatarColorClass } from '@/core/users/avatarLook'
import BubbleAvatar from '../bubbles/BubbleAvatar.vue'
import MemberRow from '../infoPanel/MemberRow.vue'
import { conversationColorClass } from './conversationColor'
import { formatShortDate } from './formatShortDate'
import {
  DEFAULT_GROUP_ADMIN_PERMISSIONS,
  GroupAdminPermissions as P,
  hasGroupPermission,
} from './groupPermissions'

describe('hasGroupPermission', () => {
  it.each([
    ['admin', 60, P.ClearHistory, true],
    ['admin', 60, P.ManageRoles, false],
    ['admin', 1, P.ManageRoles, true],
    ['admin', 0, P.AddMembers, true],
    ['admin', 4, P.KickMembers | P.AddMembers, true],
    ['admin', 4, P.KickMembers | P.RenameGroup, false],
    ['member', 60, P.KickMembers, false],
    ['member', 127, P.ClearHistory, false],
    ['member', 0, P.AddMembers, true],
    ['member', 0, 0, true],
    ['owner', 0, P.ManageRoles | P.ClearHistory, true],
    ['moderator', 60, P.KickMembers, false],
    ['moderator', 0, P.AddMembers, true],
    [null, 127, P.RenameGroup, false],
  ] as const)('%s with mask %i and need %i → %s', (role, mask, need, expected) => {
    expect(hasGroupPermission(role, mask, need)).toBe(expected)
  })

  it('starts views from kick, messages, rename and clear', () => {
    expect(DEFAULT_GROUP_ADMIN_PERMISSIONS).toBe(60)
  })
})

describe('formatShortDate', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    ['earlier today: two-digit hours and minutes', new Date(2026, 2, 5, 7, 4), '07:04'],
    ['yesterday: the day and the short month', new Date(2026, 2, 4, 23, 59), '4 мар.'],
    ['another year: still no year', new Date(2025, 11, 31, 12, 0), '31 дек.'],
  ])('%s', (_, when, expected) => {
    vi.useFakeTimers({ now: new Date(2026, 2, 5, 15, 30) })
    expect(formatShortDate(when.toISOString())).toBe(expected)
  })

  it.each([null, undefined, '', 'вчера', 'not-a-date'])('%j gives an empty text', (value) => {
    expect(formatShortDate(value)).toBe('')
  })

  it('follows the locale it is given', () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 5, 15, 30) })
    expect(formatShortDate(new Date(2026, 2, 4, 8, 0).toISOString(), 'en-US')).toBe('Mar 4')
  })
})

describe('one colour per person', () => {
  it('a direct chat takes its peer’s colour, a group its own', () => {
    expect(conversationColorClass({ id: 1, type: 'direct', peerUserId: 'user-bob' })).toBe(
      avatarColorClass('user-bob'),
    )
    expect(conversationColorClass({ id: 2, type: 'group', peerUserId: null })).toBe(avatarColorClass(2))
    expect(conversationColorClass({ id: 3, type: 'direct', peerUserId: null })).toBe(avatarColorClass(3))
  })

  it('a group’s thread and its members list draw one user alike', () => {
    setActivePinia(createPinia())
    const look = (w: ReturnType<typeof mount>) => w.get('[data-testid=user-avatar]')
    const inThread = mount(BubbleAvatar, { props: { senderId: 'user-carol', senderName: 'Карина Ли' } })
    const inMembers = mount(MemberRow, {
      props: {
        member: { id: 'user-carol', name: 'Карина Ли', role: 'member', is_online: false },
        isSelf: false,
        actions: { toggleRole: null, remove: false },
      },
    })
    expect(look(inThread).text()).toBe('КЛ')
    expect(look(inMembers).text()).toBe('КЛ')
    expect(look(inMembers).classes()).toEqual(
      expect.arrayContaining(avatarColorClass('user-carol').split(' ')),
    )
    expect(look(inThread).classes()).toEqual(
      expect.arrayContaining(avatarColorClass('user-carol').split(' ')),
    )
  })
})
