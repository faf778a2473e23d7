import { describe, expect, it } from 'vitest'
import type { ChannelPermissionOverride, CommunityRole } from './models'
import {
  CommunityPermissions as P,
  hasPermission,
  MANAGED_CHANNEL_BITS,
  toggled,
  u32,
} from './permissionBits'
import {
  canInChannel,
  computeChannelPermissions,
  permissionSubject,
  withSoundOverrideMasks,
  withSoundRoleMasks,
} from './permissions'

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
    const top = role('r-top', u32(P.ModerateMembers | P.AttachFiles))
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

describe('malformed permission numbers never grant a right', () => {
  // Read as masks, these would grant: -1 is every bit, 2^53 + 1 and 1.5 keep Administrator, 2^32 +
  // 2048 and "2048" SendMessages.
  const MALFORMED: unknown[] = [
    -1,
    -2048,
    2 ** 32,
    2 ** 32 + 2048,
    2 ** 53,
    2 ** 53 + 1,
    Number.MAX_VALUE,
    1.5,
    2048.5,
    '2048',
    '-1',
    '0xffffffff',
    true,
    [2048],
    { valueOf: () => 2048 },
    NaN,
    Infinity,
  ]
  const SEND = P.SendMessages
  const READ_ONLY = role('r-everyone', P.ReadMessages, true)
  const bad = (v: unknown) => v as number
  // Each row: where the malformed number sits, given as the roles, the member's role ids and the
  // channel's overrides; the member must not send, and must not hold Administrator.
  const places: Array<[string, (v: unknown) => [CommunityRole[], string[], ChannelPermissionOverride[]]]> = [
    ['"@everyone"\'s permissions', (v) => [[{ ...EVERYONE, permissions: bad(v) }], [], []]],
    ["a role's permissions", (v) => [[READ_ONLY, { ...MOD, permissions: bad(v) }], [MOD.id], []]],
    ['"@everyone"\'s allow', (v) => [[READ_ONLY], [], [{ role_id: READ_ONLY.id, allow: bad(v), deny: 0 }]]],
    ["a role's allow", (v) => [[READ_ONLY, MOD], [MOD.id], [{ role_id: MOD.id, allow: bad(v), deny: 0 }]]],
    ["the member's allow", (v) => [[READ_ONLY], [], [{ user_id: ME, allow: bad(v), deny: 0 }]]],
    ['"@everyone"\'s deny', (v) => [[EVERYONE], [], [{ role_id: EVERYONE.id, allow: 0, deny: bad(v) }]]],
    ["a role's deny", (v) => [[EVERYONE, MOD], [MOD.id], [{ role_id: MOD.id, allow: 0, deny: bad(v) }]]],
    ["the member's deny", (v) => [[EVERYONE], [], [{ user_id: ME, allow: 0, deny: bad(v) }]]],
  ]
  for (const [place, make] of places) {
    it(`in ${place}`, () => {
      for (const value of MALFORMED) {
        const [roles, memberRoleIds, overrides] = make(value)
        const s = permissionSubject({ userId: ME, isOwner: false, roles, memberRoleIds })
        const mask = computeChannelPermissions(s, overrides)
        expect(hasPermission(mask, SEND), `${place} = ${String(value)}`).toBe(false)
        expect(hasPermission(mask, P.Administrator), `${place} = ${String(value)}`).toBe(false)
      }
    })
  }

  it('nor do overrides of roles the member does not hold, or lists and role ids of the wrong shape', () => {
    const ghost: ChannelPermissionOverride = { role_id: 'r-ghost', allow: SEND, deny: 0 }
    const admin = role('r-a', P.Administrator)
    const cases: Array<[string, string[] | string, unknown]> = [
      ['an override naming a role nobody lists', [], [ghost]],
      ['an override naming a role the member lists but the community has not', ['r-ghost'], [ghost]],
      ['role ids as a text, whose letters name roles', 'r-a', []],
      ['role ids holding numbers and objects', [1, {}, null] as unknown as string[], []],
      ['overrides that are not a list', [], { role_id: READ_ONLY.id, allow: SEND }],
      ['overrides holding null and texts', [], [null, 'allow', 5]],
    ]
    for (const [name, memberRoleIds, overrides] of cases) {
      const roles = [READ_ONLY, admin, role('r', P.Administrator), role('a', P.Administrator)]
      const s = permissionSubject({
        userId: ME,
        isOwner: false,
        roles,
        memberRoleIds: memberRoleIds as string[],
      })
      const mask = computeChannelPermissions(s, overrides as ChannelPermissionOverride[])
      expect(mask, name).toBe(P.ReadMessages)
    }
  })

  it('a role marked "@everyone" by anything but true is an ordinary role', () => {
    const fake = { ...role('r-fake', P.Administrator), is_everyone: 'yes' as unknown as boolean }
    const s = permissionSubject({ userId: ME, isOwner: false, roles: [fake, READ_ONLY], memberRoleIds: [] })
    expect(computeChannelPermissions(s, [])).toBe(P.ReadMessages)
  })

  it('the store keeps roles and overrides with sound masks and counts the malformed ones', () => {
    const roles = withSoundRoleMasks([
      EVERYONE,
      { ...MOD, permissions: bad(-1) },
      { ...MOD, id: 'r-2', permissions: bad('8') },
    ])
    expect(roles.malformed).toBe(2)
    expect(roles.roles.map((r) => r.permissions)).toEqual([EVERYONE.permissions, 0, 0])
    expect(roles.roles[0]).toBe(EVERYONE)
    const sound = { role_id: MOD.id, allow: SEND, deny: 0 }
    const overrides = withSoundOverrideMasks({
      'ch-1': [sound, { user_id: ME, allow: bad(2 ** 53 + 1), deny: bad('0') }, null],
      'ch-2': 'all',
    })
    expect(overrides.malformed).toBe(3)
    expect(overrides.overrides).toEqual({
      'ch-1': [sound, { user_id: ME, allow: 0, deny: 0xffffffff }],
    })
    expect(overrides.overrides['ch-1'][0]).toBe(sound)
    expect(withSoundOverrideMasks([sound])).toEqual({ overrides: {}, malformed: 0 })
  })
})
