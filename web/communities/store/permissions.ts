// Effective permissions of one user in a channel, as the community service computes them.
//
// Base: "@everyone" plus the member's roles (a visitor who is not a member has "@everyone" only).
// Channel overrides then apply in one fixed order, whatever order the service lists them in:
//   1. the override of "@everyone", which everybody holds, members and visitors alike;
//   2. the overrides of the member's other roles together: the union of their denies is taken
//      away, then the union of their allows is added;
//   3. the member's own override.
// Within each step allow wins over deny. The owner holds Administrator, which passes everything.
// A malformed number (permissionBits.ts: maskOf) never grants a right: as a role's or an allow it
// grants nothing, as a deny it takes everything away.
import {
  CommunityPermissions,
  deniedBits,
  grantedBits,
  hasPermission,
  maskOf,
  u32,
  union,
  without,
} from './permissionBits'
import type { ChannelPermissionOverride, CommunityRole, OverridesByChannel } from './models'

export interface PermissionSubject {
  /** None: nobody is signed in, so nothing is allowed. */
  userId: string | null
  isOwner: boolean
  /** The "@everyone" role, when the roles are loaded. */
  everyoneRoleId: string | null
  /** The member's roles other than "@everyone" that the community has; empty for a visitor. */
  roleIds: ReadonlySet<string>
  /** "@everyone" plus the member's roles. */
  base: number
}

export interface SubjectSource {
  userId: string | null
  isOwner: boolean
  roles: readonly CommunityRole[]
  /** The member's role ids as the service lists them; null for someone who is not a member. */
  memberRoleIds: readonly string[] | null
  rolesById?: ReadonlyMap<string, CommunityRole>
}

/** Everything about the user that does not depend on the channel, worked out once. */
export function permissionSubject(src: SubjectSource): PermissionSubject {
  const everyone = src.roles.find((r) => r.is_everyone === true) ?? null
  const byId = src.rolesById ?? new Map(src.roles.map((r) => [r.id, r]))
  const roleIds = new Set<string>()
  let base = everyone ? grantedBits(everyone.permissions) : 0
  for (const id of Array.isArray(src.memberRoleIds) ? src.memberRoleIds : []) {
    // A role the community does not have (a stale id, a made-up one) holds nothing, not even the
    // overrides that name it.
    const role = typeof id === 'string' && id !== everyone?.id ? byId.get(id) : undefined
    if (!role) continue
    roleIds.add(id)
    base = union(base, grantedBits(role.permissions))
  }
  return { userId: src.userId, isOwner: src.isOwner, everyoneRoleId: everyone?.id ?? null, roleIds, base }
}

const apply = (mask: number, deny: number, allow: number) => union(without(mask, deny), allow)

/** The base mask after a channel's overrides, in the fixed order above. */
export function applyChannelOverrides(
  mask: number,
  overrides: readonly ChannelPermissionOverride[] | undefined,
  subject: PermissionSubject,
): number {
  if (!Array.isArray(overrides) || overrides.length === 0) return u32(mask)
  let everyoneDeny = 0
  let everyoneAllow = 0
  let rolesDeny = 0
  let rolesAllow = 0
  let ownDeny = 0
  let ownAllow = 0
  for (const o of overrides) {
    if (typeof o !== 'object' || o === null) continue
    const deny = deniedBits(o.deny)
    const allow = grantedBits(o.allow)
    const roleId = o.role_id
    const userId = o.user_id
    if (roleId) {
      if (roleId === subject.everyoneRoleId) {
        everyoneDeny = union(everyoneDeny, deny)
        everyoneAllow = union(everyoneAllow, allow)
      } else if (subject.roleIds.has(roleId)) {
        rolesDeny = union(rolesDeny, deny)
        rolesAllow = union(rolesAllow, allow)
      }
    } else if (userId && userId === subject.userId) {
      ownDeny = union(ownDeny, deny)
      ownAllow = union(ownAllow, allow)
    }
  }
  let out = apply(mask, everyoneDeny, everyoneAllow)
  out = apply(out, rolesDeny, rolesAllow)
  return apply(out, ownDeny, ownAllow)
}

/** The user's mask in one channel: 0 without a user, Administrator alone for the owner. */
export function computeChannelPermissions(
  subject: PermissionSubject,
  overrides: readonly ChannelPermissionOverride[] | undefined,
): number {
  if (!subject.userId) return 0
  if (subject.isOwner) return CommunityPermissions.Administrator
  return applyChannelOverrides(subject.base, overrides, subject)
}

export function canInChannel(
  subject: PermissionSubject,
  overrides: readonly ChannelPermissionOverride[] | undefined,
  bit: number,
): boolean {
  return hasPermission(computeChannelPermissions(subject, overrides), bit)
}

/**
 * The roles with every mask sound, as the evaluation reads them (a malformed one: no rights), so
 * that an editor showing or saving a role never turns a malformed number into a real grant; and
 * how many were malformed.
 */
export function withSoundRoleMasks(roles: readonly CommunityRole[]): {
  roles: CommunityRole[]
  malformed: number
} {
  let malformed = 0
  const out = roles.map((r) => {
    if (maskOf(r.permissions) !== null) return r
    malformed++
    return { ...r, permissions: 0 }
  })
  return { roles: out, malformed }
}

/**
 * The channels' overrides with every mask sound (an allow that is malformed grants nothing, a
 * deny that is malformed denies everything) and only lists of records kept; and how many masks
 * were malformed.
 */
export function withSoundOverrideMasks(map: unknown): { overrides: OverridesByChannel; malformed: number } {
  const out: Record<string, ChannelPermissionOverride[]> = {}
  let malformed = 0
  if (typeof map !== 'object' || map === null || Array.isArray(map)) return { overrides: out, malformed }
  for (const [channelId, list] of Object.entries(map as Record<string, unknown>)) {
    if (!Array.isArray(list)) {
      malformed++
      continue
    }
    out[channelId] = list
      .filter((o): o is ChannelPermissionOverride => typeof o === 'object' && o !== null)
      .map((o) => {
        const allow = maskOf(o.allow)
        const deny = maskOf(o.deny)
        if (allow !== null && deny !== null) return o
        malformed += Number(allow === null) + Number(deny === null)
        return { ...o, allow: grantedBits(o.allow), deny: deniedBits(o.deny) }
      })
  }
  return { overrides: out, malformed }
}
