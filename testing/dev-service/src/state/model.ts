// Records kept by the development service. Field names follow the services' JSON (snake_case).

export type Visibility = 'everyone' | 'friends' | 'nobody'
export const PRIVACY_FIELDS = [
  'profile_visibility',
  'name_visibility',
  'nickname_visibility',
  'phone_visibility',
  'dm_visibility',
  'avatar_visibility',
  'cover_visibility',
] as const
export type PrivacyField = (typeof PRIVACY_FIELDS)[number]
export const PRIVACY_DEFAULTS: Record<PrivacyField, Visibility> = {
  profile_visibility: 'friends',
  name_visibility: 'everyone',
  nickname_visibility: 'everyone',
  phone_visibility: 'friends',
  dm_visibility: 'everyone',
  avatar_visibility: 'friends',
  cover_visibility: 'friends',
}

export interface User {
  id: string
  login: string | null
  phone: string | null
  first_name: string | null
  last_name: string | null
  nickname: string | null
  email: string | null
  avatar_media_id: string | null
  profile_completed: boolean
  password_hash: string | null
  privacy: Record<PrivacyField, Visibility>
  /** May switch the screen-share diagnostics on and off. */
  is_admin: boolean
  created_at: string
  last_seen_at: string | null
}

export interface Guest {
  id: string
  nickname: string
  community_id: string
  channel_id: string
  conversation_id: number
  invite_id: string
  role_id: string | null
  expires_at: number
}

export type ConversationType = 'direct' | 'group' | 'community'
export type GroupRole = 'owner' | 'admin' | 'member'

export interface Participant {
  user_id: string
  role: GroupRole
  joined_at: string
  /** Newest message id this participant has read. */
  last_read_id: number
  pinned: boolean
  pin_order: number | null
  /** Deleted "for me": left out of this participant's list until a new message arrives. */
  hidden: boolean
  /** Messages with ids up to this one are hidden for this participant. */
  cleared_before: number
}

export interface Conversation {
  id: number
  type: ConversationType
  name: string
  avatar_media_id: string | null
  created_by: string
  participants: Map<string, Participant>
  community_id: string | null
  channel_id: string | null
  history_revision: number
  admin_permissions: number
  created_at: string
}

export interface Attachment {
  id: number
  media_id: string
  type: 'image' | 'video' | 'audio' | 'file' | 'sticker'
  file_name: string
  file_size: number
  mime_type: string
  width: number | null
  height: number | null
  duration_seconds: number | null
  thumbnail_media_id: string | null
}

export const MESSAGE_TYPES = ['text', 'image', 'video', 'voice', 'video_circle', 'file', 'sticker', 'system'] as const
export type MessageType = (typeof MESSAGE_TYPES)[number]

export interface Message {
  id: number
  conversation_id: number
  sender_id: string
  type: MessageType
  body: string
  attachments: Attachment[]
  reply_to_id: number | null
  client_message_id: string | null
  is_edited: boolean
  is_forwarded: boolean
  forwarded_from_id: string | null
  forwarded_from_name: string | null
  duration_seconds: number | null
  waveform_peaks: string | null
  mime_type: string | null
  transcript: string | null
  /** Reaction key → user ids, in the order they reacted. */
  reactions: Map<string, string[]>
  listened: boolean
  deleted_for: Set<string>
  created_at: string
  updated_at: string
}

export const REACTION_KEYS = [
  'thumbs-up',
  'thumbs-down',
  'heart',
  'fire',
  'squinting',
  'cry',
  'eyes',
  'cursing',
  'snail',
  'smile-cat',
  'anatomical-heart',
  'Moon-face-new',
] as const

export interface Media {
  id: string
  owner_id: string
  bytes: Buffer
  mime_type: string
  file_name: string
  width: number | null
  height: number | null
  created_at: string
}

export interface Sticker {
  id: number
  pack_id: number
  media_id: string
  emoji: string
  position: number
  width: number | null
  height: number | null
}

export interface StickerPack {
  id: number
  name: string
  author_id: string
  is_builtin: boolean
  thumb_media_id: string | null
  stickers: Sticker[]
  created_at: string
}

export interface FriendRequest {
  id: number
  from: string
  to: string
  status: 'pending' | 'accepted' | 'declined' | 'cancelled'
  created_at: string
}

export interface Community {
  id: string
  name: string
  description: string
  icon_url: string
  is_public: boolean
  owner_id: string
  created_at: string
}

export interface Channel {
  id: string
  community_id: string
  name: string
  type: 'text' | 'voice'
  category_id: string | null
  position: number
}

export interface Category {
  id: string
  community_id: string
  name: string
  position: number
}

export interface Role {
  id: string
  community_id: string
  name: string
  color: number
  position: number
  permissions: number
  is_everyone: boolean
  mentionable: boolean
  show_separately: boolean
  created_at: string
}

export interface Member {
  user_id: string
  role_ids: string[]
  nickname: string
  joined_at: string
}

export interface Override {
  role_id?: string
  user_id?: string
  allow: number
  deny: number
}

export interface GuestInvite {
  id: string
  code: string
  community_id: string
  channel_id: string
  guest_role_id: string | null
  expires_at: number
  max_guests: number
  used_guests: number
  session_max_seconds: number
  revoked: boolean
  created_by: string
  created_at: string
}

export interface CallCheck {
  check_id: string
  phone: string
  status: number
  expires_at: number
  created_at: number
  consumed: boolean
}

export interface DesktopLogin {
  login_token: string
  expires_at: number
  status: 'pending' | 'confirmed' | 'claimed' | 'expired'
  user_id: string | null
}

export interface CallRecord {
  call_id: number
  call_type: 'audio' | 'video'
  status: string
  caller_id: string
  participants: string[]
  created_at: string
  duration_seconds: number | null
}

// Community permission bits that the service itself enforces.
export const Perm = {
  Administrator: 1,
  ManageGuild: 4,
  ManageRoles: 8,
  ManageChannels: 16,
  KickMembers: 32,
  CreateInvite: 128,
  ChangeNickname: 256,
  ManageNicknames: 512,
  ReadMessages: 1024,
  SendMessages: 2048,
  ManageMessages: 4096,
  VoiceConnect: 1048576,
} as const

/** What "@everyone" may do in a new community. */
export const EVERYONE_DEFAULT =
  1024 | 2048 | 8192 | 16384 | 32768 | 131072 | 262144 | 524288 | 128 | 256 | 1048576 | 2097152 | 4194304 | 67108864

export const GroupPerm = {
  Administrator: 1,
  ManageRoles: 2,
  KickMembers: 4,
  ManageMessages: 8,
  RenameGroup: 16,
  ClearHistory: 32,
  AddMembers: 64,
} as const
export const DEFAULT_GROUP_ADMIN_PERMISSIONS = 60
