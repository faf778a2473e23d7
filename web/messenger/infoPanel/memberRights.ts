// Who may do what to whom in a group's member list, and the rows of the admin-rights dialog.
import { GroupAdminPermissions as Bits, hasGroupPermission } from '../shared/groupPermissions'
import type { PanelMember } from './panelLists'

export interface MemberActions {
  /** "Сделать администратором" for a member, "Снять администрирование" for an admin. */
  toggleRole: string | null
  remove: boolean
}

const NONE: MemberActions = { toggleRole: null, remove: false }

export function memberActions(
  member: PanelMember,
  ownRole: string | null,
  permissions: number,
  currentUserId: string | null,
): MemberActions {
  if (!ownRole || member.id === currentUserId || member.role === 'owner') return NONE
  const toggleRole = hasGroupPermission(ownRole, permissions, Bits.ManageRoles)
    ? member.role === 'admin'
      ? 'Снять администрирование'
      : 'Сделать администратором'
    : null
  const remove = member.role === 'member' && hasGroupPermission(ownRole, permissions, Bits.KickMembers)
  return { toggleRole, remove }
}

export const ADMIN_PERMISSION_ROWS: readonly { bit: number; label: string }[] = [
  { bit: Bits.Administrator, label: 'Все права' },
  { bit: Bits.ManageRoles, label: 'Назначать и снимать администраторов' },
  { bit: Bits.KickMembers, label: 'Удалять участников' },
  { bit: Bits.ManageMessages, label: 'Управлять сообщениями' },
  { bit: Bits.RenameGroup, label: 'Переименовывать группу' },
  { bit: Bits.ClearHistory, label: 'Очищать историю' },
]

export function roleLabel(role: string): string | null {
  if (role === 'owner') return 'Владелец'
  if (role === 'admin') return 'Администратор'
  return null
}
