import { describe, expect, it } from 'vitest'
import type { ChannelPermissionOverride, CommunityMember, CommunityRole } from '../store/models'
import { CommunityPermissions as P } from '../store/permissionBits'
import { applyChannelOverrides, permissionSubject } from '../store/permissions'
import { buildRows, saveSteps, stateOf, type ChannelPermissionRow } from './channelRows'

const role = (id: string, is_everyone = false): CommunityRole => ({
  id,
  name: id,
  color: 0,
  position: 0,
  permissions: 0,
  is_everyone,
  mentionable: false,
  show_separately: false,
})
const EVERYONE = role('e', true)
const MOD = role('m')
const BOB: CommunityMember = { user_id: 'user-bob', role_ids: [MOD.id] }

const withStates = (
  rows: ChannelPermissionRow[],
  key: string,
  states: Partial<ChannelPermissionRow['states']>,
) => rows.map((r) => (r.key === key ? { ...r, states: { ...r.states, ...states } } : r))

describe('channel settings rows', () => {
  it('shows for a bit an override allows and denies what the evaluation gives: allowed', () => {
    const both: ChannelPermissionOverride = {
      role_id: EVERYONE.id,
      allow: P.ReadMessages,
      deny: P.ReadMessages,
    }
    expect(stateOf(both, P.ReadMessages)).toBe('allow')
    const s = permissionSubject({ userId: 'u', isOwner: false, roles: [EVERYONE], memberRoleIds: [] })
    expect(applyChannelOverrides(0, [both], s) & P.ReadMessages).toBe(P.ReadMessages)
    expect(stateOf({ user_id: 'u', allow: 0, deny: P.SendMessages }, P.SendMessages)).toBe('deny')
    expect(stateOf(undefined, P.SendMessages)).toBe('default')
  })

  it('keeps bit 31 and every unmanaged bit of an override, never negative', () => {
    const existing: ChannelPermissionOverride = {
      role_id: MOD.id,
      allow: P.ModerateMembers | P.AttachFiles | P.ReadMessages,
      deny: P.ModerateMembers | P.SendMessages,
    }
    let rows = buildRows([EVERYONE, MOD], [], [existing])
    rows = withStates(rows, 'role:m', { read: 'deny', send: 'default', del: 'allow' })
    expect(saveSteps(rows, [existing])).toEqual([
      {
        kind: 'set',
        target: { role_id: 'm' },
        allow: (P.ModerateMembers | P.AttachFiles | P.ManageMessages) >>> 0,
        deny: (P.ModerateMembers | P.ReadMessages) >>> 0,
      },
    ])
  })

  it('deletes an override left with nothing, rewrites one that holds more, and sends nothing unchanged', () => {
    const plain: ChannelPermissionOverride = { role_id: EVERYONE.id, allow: 0, deny: P.ReadMessages }
    const more: ChannelPermissionOverride = {
      user_id: BOB.user_id,
      allow: P.AttachFiles | P.SendMessages,
      deny: 0,
    }
    const overrides = [plain, more]
    const rows = buildRows([EVERYONE, MOD], [BOB], overrides)
    expect(saveSteps(rows, overrides)).toEqual([])
    const cleared = withStates(withStates(rows, 'role:e', { read: 'default' }), 'user:user-bob', {
      send: 'default',
    })
    expect(saveSteps(cleared, overrides)).toEqual([
      { kind: 'delete', target: { role_id: 'e' } },
      { kind: 'set', target: { user_id: 'user-bob' }, allow: P.AttachFiles, deny: 0 },
    ])
    const added = withStates(rows, 'role:m', { read: 'allow' })
    expect(saveSteps(added, overrides)).toEqual([
      { kind: 'set', target: { role_id: 'm' }, allow: P.ReadMessages, deny: 0 },
    ])
  })
})
