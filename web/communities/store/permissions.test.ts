import { describe, expect, it } from 'vitest'
import type { ChannelPermissionOverride, CommunityRole } from './models'
import {
  CommunityPermissions as P,
  hasPermission,
  MANAGED_CHANNEL_BITS,
  toggled,
  u32,
} from './permissionBits'
import { canInChannel, computeChannelPermissions, permissionSubject } from './permissions'

const ME = 'user-me'
const role = (id: string, permissions: number, is_everyone = false): CommunityRole => ({
  id,
  name: is_everyone ? '@everyone' : id,
  color: 0,
  position: is_everyone ? 0 : 1,
  permissions,
  is_everyone,
  mentionable: false,
  show_separately: false,
})
const EVERYONE = role('r-everyone', P.ReadMessages | P.SendMessages, true)
const MOD = role('r-mod', 0)
const ROLES = [EVERYONE, MOD]

const everyoneDenyRead: ChannelPermissionOverride = { role_id: EVERYONE.id, allow: 0, deny: P.ReadMessages }
const roleAllowRead: ChannelPermissionOverride = { role_id: MOD.id, allow: P.ReadMessages, deny: 0 }
const memberAllowRead: ChannelPermissionOverride = { user_id: ME, allow: P.ReadMessages, deny: 0 }

type Who = 'owner' | 'member with the role' | 'member, "@everyone" not listed' | 'not a member'
const subjectOf = (who: Who, roles = ROLES) =>
  permissionSubject({
    userId: ME,
    isOwner: who === 'owner',
    roles,
    memberRoleIds:
      who === 'not a member' ? null : who === 'member with the role' ? [EVERYONE.id, MOD.id] : [],
  })

const reads = (who: Who, overrides: ChannelPermissionOverride[]) =>
  canInChannel(subjectOf(who), overrides, P.ReadMessages)

describe('channel permissions', () => {
  // Each row: the overrides, then who reads the channel. Every list is also tried reversed: the
  // order the service lists overrides in changes nothing.
  const table: Array<[string, ChannelPermissionOverride[], Record<Who, boolean>]> = [
    [
      '"@everyone" denies reading',
      [everyoneDenyRead],
      {
        owner: true,
        'member with the role': false,
        'member, "@everyone" not listed': false,
        'not a member': false,
      },
    ],
    [
      '"@everyone" denies, the role allows',
      [everyoneDenyRead, roleAllowRead],
      {
        owner: true,
        'member with the role': true,
        'member, "@everyone" not listed': false,
        'not a member': false,
      },
    ],
    [
      '"@everyone" denies, the member allows',
      [everyoneDenyRead, memberAllowRead],
      {
        owner: true,
        'member with the role': true,
        'member, "@everyone" not listed': true,
        'not a member': true,
      },
    ],
    [
      'the role denies, the member allows',
      [{ role_id: MOD.id, allow: 0, deny: P.ReadMessages }, memberAllowRead],
      {
        owner: true,
        'member with the role': true,
        'member, "@everyone" not listed': true,
        'not a member': true,
      },
    ],
    [
      'the member denies, "@everyone" and the role allow',
      [
        { user_id: ME, allow: 0, deny: P.ReadMessages },
        { role_id: EVERYONE.id, allow: P.ReadMessages, deny: 0 },
        roleAllowRead,
      ],
      {
        owner: true,
        'member with the role': false,
        'member, "@everyone" not listed': false,
        'not a member': false,
      },
    ],
  ]
  for (const [name, overrides, expected] of table) {
    for (const [order, list] of [
      ['as listed', overrides],
      ['reversed', [...overrides].reverse()],
    ] as const) {
      it(`${name} (${order})`, () => {
        const got = Object.fromEntries(Object.keys(expected).map((who) => [who, reads(who as Who, list)]))
        expect(got).toEqual(expected)
      })
    }
  }

  it('roles together: the union of their denies goes, then the union of their allows comes', () => {
    const other = role('r-other', 0)
    const s = permissionSubject({
      userId: ME,
      isOwner: false,
      roles: [EVERYONE, MOD, other],
      memberRoleIds: [MOD.id, other.id],
    })
    const list = [
      { role_id: MOD.id, allow: P.ReadMessages, deny: P.SendMessages },
      { role_id: other.id, allow: 0, deny: P.ReadMessages },
    ]
    expect(canInChannel(s, list, P.ReadMessages)).toBe(true)
    expect(canInChannel(s, list, P.SendMessages)).toBe(false)
  })

  it('one override that allows and denies the same bit grants it', () => {
    expect(
      reads('member with the role', [{ role_id: EVERYONE.id, allow: P.ReadMessages, deny: P.ReadMessages }]),
    ).toBe(true)
  })

  it('with no role loaded a non-owner reads nothing; nobody signed in has nothing', () => {
    expect(canInChannel(subjectOf('member with the role', []), [], P.ReadMessages)).toBe(false)
    const nobody = permissionSubject({ userId: null, isOwner: false, roles: ROLES, memberRoleIds: null })
    expect(computeChannelPermissions(nobody, [])).toBe(0)
  })

  it('Administrator passes every check, in a role or as the owner', () => {
    const admin = role('r-admin', P.Administrator)
    const s = permissionSubject({
      userId: ME,
      isOwner: false,
      roles: [EVERYONE, admin],
      memberRoleIds: [admin.id],
    })
    for (const bit of Object.values(P)) expect(canInChannel(s, [everyoneDenyRead], bit)).toBe(true)
    expect(computeChannelPermissions(subjectOf('owner'), [everyoneDenyRead])).toBe(P.Administrator)
  })

  it('bit 31 is exact and never turns the mask negative', () => {
    const top = role('r-top', P.ModerateMembers | P.AttachFiles)
    const s = permissionSubject({
      userId: ME,
      isOwner: false,
      roles: [EVERYONE, top],
      memberRoleIds: [top.id],
    })
    const mask = computeChannelPermissions(s, [{ role_id: top.id, allow: 0, deny: P.AttachFiles }])
    expect(mask).toBe(u32(EVERYONE.permissions | P.ModerateMembers))
    expect(mask).toBeGreaterThan(0)
    expect(hasPermission(mask, P.ModerateMembers)).toBe(true)
    expect(hasPermission(mask, P.AttachFiles)).toBe(false)
    expect(toggled(P.ModerateMembers, P.ModerateMembers)).toBe(0)
    expect(toggled(0, P.ModerateMembers)).toBe(2147483648)
    expect(MANAGED_CHANNEL_BITS).toBe(7168)
  })
})
