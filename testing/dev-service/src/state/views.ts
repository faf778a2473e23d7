// The JSON records the services answer, built from the state for one viewer.
import type { Clock } from '../clock.ts'
import type { Attachment, Community, Conversation, GuestInvite, Message, StickerPack, User } from './model.ts'
import { PRIVACY_FIELDS } from './model.ts'
import type { State } from './state.ts'

const HIDDEN_USER_NAME = 'Пользователь скрыт'

export function currentUserDto(u: User) {
  const dto: Record<string, unknown> = {
    id: u.id,
    phone: u.phone ?? '',
    first_name: u.first_name,
    last_name: u.last_name,
    nickname: u.nickname,
    email: u.email,
    avatar_media_id: u.avatar_media_id,
    profile_completed: u.profile_completed,
    has_password: u.password_hash !== null,
  }
  for (const f of PRIVACY_FIELDS) dto[f] = u.privacy[f]
  return dto
}

/** Another user's profile as the viewer may see it (privacy settings applied). */
export function profileDto(s: State, userId: string, viewerId: string) {
  const guest = s.guests.get(userId)
  if (guest) {
    return { id: guest.id, first_name: guest.nickname, last_name: null, nickname: guest.nickname, phone: null, avatar_media_id: null, profile_completed: true, name: guest.nickname, hidden: false }
  }
  const u = s.users.get(userId)
  if (!u) return null
  if (!s.visible(u, 'profile_visibility', viewerId)) {
    return { id: u.id, first_name: null, last_name: null, nickname: null, phone: null, avatar_media_id: null, profile_completed: u.profile_completed, name: HIDDEN_USER_NAME, hidden: true }
  }
  const showName = s.visible(u, 'name_visibility', viewerId)
  const showNick = s.visible(u, 'nickname_visibility', viewerId)
  const first = showName ? u.first_name : null
  const last = showName ? u.last_name : null
  const nickname = showNick ? u.nickname : null
  const name = [first, last].filter((x) => x && x.trim()).join(' ').trim() || nickname || ''
  return {
    id: u.id,
    first_name: first,
    last_name: last,
    nickname,
    phone: s.visible(u, 'phone_visibility', viewerId) ? u.phone : null,
    avatar_media_id: s.visible(u, 'avatar_visibility', viewerId) ? u.avatar_media_id : null,
    profile_completed: u.profile_completed,
    name,
    hidden: false,
  }
}

/** The name of a user as the viewer may see it. */
export function visibleName(s: State, userId: string, viewerId: string): string {
  const p = profileDto(s, userId, viewerId)
  if (!p) return ''
  return p.name || (p.hidden ? HIDDEN_USER_NAME : '')
}

function attachmentDto(a: Attachment) {
  return {
    id: a.id,
    media_id: a.media_id,
    type: a.type,
    file_name: a.file_name,
    file_size: a.file_size,
    mime_type: a.mime_type,
    width: a.width,
    height: a.height,
    duration_seconds: a.duration_seconds,
    thumbnail_media_id: a.thumbnail_media_id,
  }
}

export function reactionsDto(m: Message, viewerId: string | null) {
  return [...m.reactions].map(([emoji, users]) => ({
    emoji,
    count: users.length,
    user_ids: [...users],
    ...(viewerId ? { self: users.includes(viewerId) } : {}),
  }))
}

export function messageDto(s: State, m: Message, viewerId: string) {
  const c = s.conversations.get(m.conversation_id)
  const role = c?.participants.get(m.sender_id)?.role
  const avatar = profileDto(s, m.sender_id, viewerId)?.avatar_media_id ?? null
  let readByOthers = false
  let isRead = false
  if (c) {
    for (const p of c.participants.values()) {
      if (p.user_id !== m.sender_id && p.last_read_id >= m.id) readByOthers = true
    }
    isRead = (c.participants.get(viewerId)?.last_read_id ?? 0) >= m.id
  }
  const reply = m.reply_to_id ? s.messages.get(m.reply_to_id) : undefined
  const first = m.attachments[0]
  return {
    id: m.id,
    conversation_id: m.conversation_id,
    sender_id: m.sender_id,
    user_id: m.sender_id,
    user: { id: m.sender_id, name: visibleName(s, m.sender_id, viewerId), ...(role ? { role } : {}), ...(avatar ? { avatar_media_id: avatar } : {}) },
    type: m.type,
    body: m.body,
    attachments: m.attachments.map(attachmentDto),
    reactions: reactionsDto(m, viewerId),
    reply_to: reply
      ? {
          id: reply.id,
          sender_id: reply.sender_id,
          user_name: visibleName(s, reply.sender_id, viewerId),
          body: reply.body,
          has_attachments: reply.attachments.length > 0,
          ...(reply.attachments[0] ? { attachment_type: reply.attachments[0].type } : {}),
          ...(reply.attachments[0]?.thumbnail_media_id ? { attachment_thumbnail: reply.attachments[0].thumbnail_media_id } : {}),
        }
      : null,
    client_message_id: m.client_message_id,
    is_edited: m.is_edited,
    is_forwarded: m.is_forwarded,
    forwarded_from_id: m.forwarded_from_id,
    forwarded_from_name: m.forwarded_from_name,
    is_read: isRead,
    read_by_others: readByOthers,
    is_listened: m.listened,
    has_media: m.attachments.length > 0,
    media_size: first ? first.file_size : null,
    mime_type: m.mime_type ?? first?.mime_type ?? '',
    is_video_circle: m.type === 'video_circle',
    duration_seconds: m.duration_seconds,
    waveform_peaks: m.waveform_peaks,
    transcript: m.transcript,
    link_preview: null,
    created_at: m.created_at,
    updated_at: m.updated_at,
  }
}

/** The messages of a conversation that a participant sees (deleted-for-me and cleared ones left out). */
export function visibleThread(s: State, c: Conversation, viewerId: string): Message[] {
  const p = c.participants.get(viewerId)
  const cleared = p?.cleared_before ?? 0
  return s.thread(c.id).filter((m) => m.id > cleared && !m.deleted_for.has(viewerId))
}

export function conversationDto(s: State, c: Conversation, viewerId: string) {
  const me = c.participants.get(viewerId)
  const visible = visibleThread(s, c, viewerId)
  const last = visible[visible.length - 1]
  const peer = c.type === 'direct' ? [...c.participants.keys()].find((id) => id !== viewerId) ?? null : null
  const unread = me ? visible.filter((m) => m.id > me.last_read_id && m.sender_id !== viewerId).length : 0
  const participants = [...c.participants.keys()].map((id) => ({
    id,
    name: visibleName(s, id, viewerId),
    avatar_media_id: profileDto(s, id, viewerId)?.avatar_media_id ?? null,
  }))
  return {
    id: c.id,
    type: c.type,
    name: c.type === 'direct' && peer ? visibleName(s, peer, viewerId) : c.name,
    peer_user_id: peer,
    avatar_media_id: c.type === 'direct' && peer ? (profileDto(s, peer, viewerId)?.avatar_media_id ?? null) : c.avatar_media_id,
    unread_count: unread,
    is_pinned: me?.pinned ?? false,
    pin_order: me?.pinned ? me.pin_order : null,
    last_message_at: last ? last.created_at : null,
    last_message: last ? messageDto(s, last, viewerId) : null,
    history_revision: c.history_revision,
    community_id: c.community_id,
    channel_id: c.channel_id,
    participants,
  }
}

export function communityDto(s: State, c: Community, withCount = false) {
  return {
    id: c.id,
    name: c.name,
    description: c.description,
    icon_url: c.icon_url,
    is_public: c.is_public,
    owner_id: c.owner_id,
    ...(withCount ? { member_count: s.members.get(c.id)?.size ?? 0 } : {}),
  }
}

export function inviteStatus(inv: GuestInvite, now: number): 'active' | 'revoked' | 'expired' | 'full' {
  if (inv.revoked) return 'revoked'
  if (inv.expires_at <= now) return 'expired'
  if (inv.used_guests >= inv.max_guests) return 'full'
  return 'active'
}

export function inviteDto(s: State, inv: GuestInvite, clock: Clock) {
  const role = inv.guest_role_id ? s.roles.get(inv.guest_role_id) : undefined
  return {
    id: inv.id,
    code: inv.code,
    channel_id: inv.channel_id,
    channel_name: s.channels.get(inv.channel_id)?.name ?? '',
    guest_role_id: inv.guest_role_id,
    role_name: role ? role.name : '@everyone',
    expires_at: clock.iso(inv.expires_at),
    max_guests: inv.max_guests,
    used_guests: inv.used_guests,
    session_max_seconds: inv.session_max_seconds,
    revoked: inv.revoked,
    status: inviteStatus(inv, clock.now()),
    created_at: inv.created_at,
  }
}

export function packDto(s: State, p: StickerPack, viewerId: string) {
  return {
    id: p.id,
    name: p.name,
    author_id: p.author_id,
    is_builtin: p.is_builtin,
    thumb_media_id: p.thumb_media_id ?? p.stickers[0]?.media_id ?? null,
    stickers: p.stickers.map((st) => ({ ...st })),
    sticker_count: p.stickers.length,
    installed: (s.stickerInstalls.get(viewerId) ?? []).includes(p.id),
    created_at: p.created_at,
  }
}
