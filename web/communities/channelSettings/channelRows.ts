// The rows of a channel's settings: one per role and one per member, each with a three-state
// choice for reading, writing and deleting messages, and the requests a save makes of them. Only
// those three bits of an override change; every other bit (all 32) is kept as it was.
import type { OverrideTarget } from '@/core/services/communityApi'
import type { ChannelPermissionOverride, CommunityMember, CommunityRole } from '../store/models'
import {
  CommunityPermissions as P,
  MANAGED_CHANNEL_BITS,
  holds,
  u32,
  union,
  without,
} from '../store/permissionBits'

export type PermissionTriState = 'default' | 'allow' | 'deny'
export type RightKey = 'read' | 'send' | 'del'

export const RIGHTS: ReadonlyArray<{ key: RightKey; bit: number; label: string }> = [
  { key: 'read', bit: P.ReadMessages, label: 'Читать' },
  { key: 'send', bit: P.SendMessages, label: 'Писать' },
  { key: 'del', bit: P.ManageMessages, label: 'Удалять' },
]

export const TRI_SYMBOL: Record<PermissionTriState, string> = { default: '·', allow: '✓', deny: '✕' }
export const nextTriState = (s: PermissionTriState): PermissionTriState =>
  s === 'default' ? 'allow' : s === 'allow' ? 'deny' : 'default'

export interface ChannelPermissionRow {
  key: string
  role: CommunityRole | null
  member: CommunityMember | null
  states: Record<RightKey, PermissionTriState>
}

/**
 * What an override says of one bit. Within one override allow wins over deny (that is how the
 * permissions are evaluated), so an override holding a bit in both shows "allow".
 */
export function stateOf(o: ChannelPermissionOverride | undefined, bit: number): PermissionTriState {
  if (!o) return 'default'
  if (holds(o.allow, bit)) return 'allow'
  if (holds(o.deny, bit)) return 'deny'
  return 'default'
}

const statesOf = (o: ChannelPermissionOverride | undefined) =>
  Object.fromEntries(RIGHTS.map((r) => [r.key, stateOf(o, r.bit)])) as Record<RightKey, PermissionTriState>

export function overrideOf(
  overrides: readonly ChannelPermissionOverride[],
  row: Pick<ChannelPermissionRow, 'role' | 'member'>,
): ChannelPermissionOverride | undefined {
  if (row.role) return overrides.find((o) => o.role_id === row.role!.id)
  return overrides.find((o) => o.user_id === row.member!.user_id)
}

export function buildRows(
  roles: readonly CommunityRole[],
  members: readonly CommunityMember[],
  overrides: readonly ChannelPermissionOverride[],
): ChannelPermissionRow[] {
  const rows: ChannelPermissionRow[] = []
  for (const role of roles) {
    rows.push({
      key: `role:${role.id}`,
      role,
      member: null,
      states: statesOf(overrides.find((o) => o.role_id === role.id)),
    })
  }
  for (const member of members) {
    const o = overrides.find((x) => x.user_id === member.user_id)
    rows.push({ key: `user:${member.user_id}`, role: null, member, states: statesOf(o) })
  }
  return rows
}

export type SaveStep =
  | { kind: 'set'; target: OverrideTarget; allow: number; deny: number }
  | { kind: 'delete'; target: OverrideTarget }

/** The requests a save sends, in row order; a row that changes nothing sends none. */
export function saveSteps(
  rows: readonly ChannelPermissionRow[],
  overrides: readonly ChannelPermissionOverride[],
): SaveStep[] {
  const steps: SaveStep[] = []
  for (const row of rows) {
    const target: OverrideTarget = row.role ? { role_id: row.role.id } : { user_id: row.member!.user_id }
    const existing = overrideOf(overrides, row)
    const oldAllow = u32(existing?.allow ?? 0)
    const oldDeny = u32(existing?.deny ?? 0)
    let allowBits = 0
    let denyBits = 0
    for (const r of RIGHTS) {
      if (row.states[r.key] === 'allow') allowBits = union(allowBits, r.bit)
      if (row.states[r.key] === 'deny') denyBits = union(denyBits, r.bit)
    }
    const allow = union(without(oldAllow, MANAGED_CHANNEL_BITS), allowBits)
    const deny = union(without(oldDeny, MANAGED_CHANNEL_BITS), denyBits)
    if (existing ? allow === oldAllow && deny === oldDeny : allow === 0 && deny === 0) continue
    steps.push(allow === 0 && deny === 0 ? { kind: 'delete', target } : { kind: 'set', target, allow, deny })
  }
  return steps
}
