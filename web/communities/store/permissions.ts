// Effective permissions of one user in a channel, as the community service computes them.
//
// Base: "@everyone" plus the member's roles (a visitor who is not a member has "@everyone" only).
// Channel overrides then apply in one fixed order, whatever order the service lists them in:
//   1. the override of "@everyone", which everybody holds, members and visitors alike;
//   2. the overrides of the member's other roles together: the union of their denies is taken
//      away, then the union of their allows is added;
//   3. the member's own override.
// Within each step allow wins over deny. The owner holds Administrator, which passes everything.
import { CommunityPermissions, hasPermission, u32, union, without } from './permissionBits'
import type { ChannelPermissionOverride, CommunityRole } from './models'

export interface PermissionSubject {
  /** None: nobody is signed in, so nothing is allowed. */
  userId: string | null
  isOwner: boolean
  /** The "@everyone" role, when the roles are loaded. */
  everyoneRoleId: string | null
  /** The member's role ids other than "@everyone"; empty for a visitor who is not a member. */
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
  const everyone = src.roles.find((r) => r.is_everyone) ?? null
  const byId = src.rolesById ?? new Map(src.roles.map((r) => [r.id, r]))
  const roleIds = new Set<string>()
  let base = everyone ? u32(everyone.permissions) : 0
  for (const id of src.memberRoleIds ?? []) {
    if (!id || id === everyone?.id) continue
    roleIds.add(id)
    const role = byId.get(id)
    if (role) base = union(base, role.permissions)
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
  if (!overrides?.length) return u32(mask)
  let everyoneDeny = 0
  let everyoneAllow = 0
  let rolesDeny = 0
  let rolesAllow = 0
  let ownDeny = 0
  let ownAllow = 0
  for (const o of overrides) {
    const roleId = o.role_id
    const userId = o.user_id
    if (roleId) {
      if (roleId === subject.everyoneRoleId) {
        everyoneDeny = union(everyoneDeny, o.deny)
        everyoneAllow = union(everyoneAllow, o.allow)
      } else if (subject.roleIds.has(roleId)) {
        rolesDeny = union(rolesDeny, o.deny)
        rolesAllow = union(rolesAllow, o.allow)
      }
    } else if (userId && userId === subject.userId) {
      ownDeny = union(ownDeny, o.deny)
      ownAllow = union(ownAllow, o.allow)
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
