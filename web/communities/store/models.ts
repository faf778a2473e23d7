// The community service's records as the store keeps them: snake_case fields as received, every id
// a text. The client only moves them (core/services/communityApi.ts); these are the fields we read.
import type {
  Channel as ChannelRecord,
  ChannelCategory as CategoryRecord,
  ChannelPermissionOverride as OverrideRecord,
  Community as CommunityRecord,
  CommunityMember as MemberRecord,
  CommunityRole as RoleRecord,
} from '@/core/services/communityApi'

export type Community = CommunityRecord & {
  description?: string | null
  /** A media id (what the client uploads) or an address; may be missing or empty. */
  icon_url?: string | null
  is_public?: boolean
  owner_id?: string
  /** Directory lists only. */
  member_count?: number
}

export type ChannelType = 'text' | 'voice' | (string & {})

export type Channel = ChannelRecord & {
  type: ChannelType
  category_id: string | null
  position: number
}

export type ChannelCategory = CategoryRecord & { position: number }

export type CommunityRole = RoleRecord & {
  community_id?: string
  name: string
  /** 24-bit RGB. */
  color: number
  /** Higher ranks higher. */
  position: number
  permissions: number
  is_everyone: boolean
  mentionable: boolean
  show_separately: boolean
  created_at?: string
}

export type CommunityMember = MemberRecord & {
  /** "@everyone" need not be listed. */
  role_ids: string[]
  nickname?: string | null
  joined_at?: string
}

/** Exactly one of role_id and user_id names the target. */
export type ChannelPermissionOverride = OverrideRecord & {
  role_id?: string | null
  user_id?: string | null
  allow: number
  deny: number
}

export type OverridesByChannel = Readonly<Record<string, readonly ChannelPermissionOverride[]>>

/** The signed-in user as the store needs it (or one built from a guest session). */
export interface CommunityViewer {
  id: string
  first_name: string | null
  last_name: string | null
  nickname: string | null
  avatar_media_id: string | null
  profile_completed: boolean
}

/** "#" and six lower-case hexadecimal digits. */
export function roleColorHex(color: number): string {
  return `#${((Number(color) >>> 0) & 0xffffff).toString(16).padStart(6, '0')}`
}

/** Reads "#rrggbb" (or "rrggbb"); null when it is not six hexadecimal digits. */
export function parseRoleColor(text: string): number | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(text.trim())
  return m ? parseInt(m[1], 16) : null
}
