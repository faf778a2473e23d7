// What a group's administrators may do: a bit mask the service keeps per group.

export const GroupAdminPermissions = {
  /** Every right; an admin holding it passes every check. */
  Administrator: 1,
  /** Promote members to admin and demote admins. */
  ManageRoles: 2,
  /** Remove members (not admins). */
  KickMembers: 4,
  /** Manage other members' messages. */
  ManageMessages: 8,
  /** Rename the group and change its avatar. */
  RenameGroup: 16,
  /** Clear the history and delete the group for everybody. */
  ClearHistory: 32,
  /** Add members; every role has it. */
  AddMembers: 64,
} as const

/** A mask of the bits above. */
export type GroupAdminPermissions = number

/** The mask views assume until the service's own has loaded. */
export const DEFAULT_GROUP_ADMIN_PERMISSIONS: GroupAdminPermissions =
  GroupAdminPermissions.KickMembers |
  GroupAdminPermissions.ManageMessages |
  GroupAdminPermissions.RenameGroup |
  GroupAdminPermissions.ClearHistory

export type GroupRole = 'owner' | 'admin' | 'member'

export type DeleteScope = 'for_me' | 'for_everyone'

const covers = (mask: number, need: number) => (mask & need) === need

/** Whether a participant of this role may do everything in `need`; unknown roles count as members. */
export function hasGroupPermission(
  role: string | null | undefined,
  permissions: GroupAdminPermissions,
  need: GroupAdminPermissions,
): boolean {
  if (role === 'owner') return true
  if (role === 'admin') {
    if (permissions & GroupAdminPermissions.Administrator) return true
    return covers(permissions | GroupAdminPermissions.AddMembers, need)
  }
  return covers(GroupAdminPermissions.AddMembers, need)
}
