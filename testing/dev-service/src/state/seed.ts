import { hashPassword } from '../auth/passwords.ts'
import type { Clock } from '../clock.ts'
import type { Conversation, Message, Participant, PrivacyField, User, Visibility } from './model.ts'
import { DEFAULT_GROUP_ADMIN_PERMISSIONS, EVERYONE_DEFAULT, PRIVACY_FIELDS } from './model.ts'
import { discPng } from './png.ts'
import { State } from './state.ts'

/** The seeded accounts: login, password, phone. Documented in the README. */
export const SEED_USERS = [
  { id: 'user-alice', login: 'alice', password: 'alice123', phone: '+79991112233', first: 'Алиса', last: 'Иванова', nick: 'alice', colour: [136, 67, 219] as [number, number, number] },
  { id: 'user-bob', login: 'bob', password: 'bob12345', phone: '+79994445566', first: 'Борис', last: 'Петров', nick: 'bob', colour: [20, 120, 200] as [number, number, number] },
  { id: 'user-carol', login: 'carol', password: 'carol123', phone: '+375291234567', first: 'Карина', last: 'Смирнова', nick: 'carol', colour: null },
  { id: 'user-newbie', login: 'newbie', password: 'newbie123', phone: '+79997778899', first: null, last: null, nick: null, colour: null },
] as const

/** The seeded alice–bob call history: ids from 10001, newest first in the answers. */
export const SEEDED_CALLS = 125
export const SEEDED_CALL_ID_BASE = 10_000
export const SEEDED_CALL_STATUSES = ['completed', 'missed', 'completed', 'rejected', 'timeout'] as const

// Hashing is slow on purpose; the seeded hashes are made once per process and reused by resets.
let seedHashes: Promise<string[]> | null = null
function seededHashes(): Promise<string[]> {
  seedHashes ??= Promise.all(SEED_USERS.map((u) => hashPassword(u.password)))
  return seedHashes
}

export function newUser(clock: Clock, fields: Partial<User> & { id: string }): User {
  const privacy = {} as Record<PrivacyField, Visibility>
  for (const f of PRIVACY_FIELDS) privacy[f] = 'everyone'
  privacy.phone_visibility = 'friends'
  return {
    login: null,
    phone: null,
    first_name: null,
    last_name: null,
    nickname: null,
    email: null,
    avatar_media_id: null,
    profile_completed: false,
    password_hash: null,
    privacy,
    is_admin: false,
    created_at: clock.iso(),
    last_seen_at: null,
    ...fields,
  }
}

function participant(userId: string, role: Participant['role'], at: string): Participant {
  return { user_id: userId, role, joined_at: at, last_read_id: 0, pinned: false, pin_order: null, hidden: false, cleared_before: 0 }
}

export async function seedState(clock: Clock): Promise<State> {
  const s = new State()
  const hashes = await seededHashes()
  const t0 = clock.now() - 3 * 24 * 3600 * 1000
  const at = (minutes: number) => clock.iso(t0 + minutes * 60_000)

  SEED_USERS.forEach((u, i) => {
    let avatar: string | null = null
    if (u.colour) {
      avatar = `seed-avatar-${u.login}`
      s.media.set(avatar, { id: avatar, owner_id: u.id, bytes: discPng(64, u.colour), mime_type: 'image/png', file_name: 'avatar.png', width: 64, height: 64, created_at: at(0) })
    }
    s.users.set(u.id, newUser(clock, {
      id: u.id,
      login: u.login,
      phone: u.phone,
      first_name: u.first,
      last_name: u.last,
      nickname: u.nick,
      email: u.nick ? `${u.login}@example.test` : null,
      avatar_media_id: avatar,
      profile_completed: u.nick !== null,
      password_hash: hashes[i],
      is_admin: u.login === 'alice',
      created_at: at(0),
    }))
  })

  // Contacts: alice and bob are friends, carol added alice without a request, bob asked carol.
  s.addEdge('user-alice', 'user-bob')
  s.addEdge('user-bob', 'user-alice')
  s.addEdge('user-carol', 'user-alice')
  const req = s.next('request')
  s.friendRequests.set(req, { id: req, from: 'user-bob', to: 'user-carol', status: 'pending', created_at: at(10) })

  const conv = (type: Conversation['type'], name: string, members: [string, Participant['role']][], extra: Partial<Conversation> = {}) => {
    const c: Conversation = {
      id: s.next('conversation'),
      type,
      name,
      avatar_media_id: null,
      created_by: members[0][0],
      participants: new Map(members.map(([id, role]) => [id, participant(id, role, at(1))])),
      community_id: null,
      channel_id: null,
      history_revision: 0,
      admin_permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS,
      created_at: at(1),
      ...extra,
    }
    s.conversations.set(c.id, c)
    return c
  }
  const say = (c: Conversation, sender: string, body: string, minute: number) => {
    const m: Message = {
      id: s.next('message'), conversation_id: c.id, sender_id: sender, type: 'text', body, attachments: [],
      reply_to_id: null, client_message_id: null, is_edited: false, is_forwarded: false, forwarded_from_id: null,
      forwarded_from_name: null, duration_seconds: null, waveform_peaks: null, mime_type: null, transcript: null,
      reactions: new Map(), listened: false, deleted_for: new Set(), created_at: at(minute), updated_at: at(minute),
    }
    s.thread(c.id).push(m)
    s.messages.set(m.id, m)
    const p = c.participants.get(sender)
    if (p) p.last_read_id = m.id
    return m
  }

  // A direct chat long enough for two pages of 50.
  const ab = conv('direct', '', [['user-alice', 'member'], ['user-bob', 'member']])
  for (let i = 1; i <= 60; i++) {
    say(ab, i % 2 ? 'user-alice' : 'user-bob', i === 60 ? 'Привет! Как дела?' : `Сообщение ${i}`, 60 + i)
  }
  ab.participants.get('user-alice')!.last_read_id = s.thread(ab.id)[58].id

  const group = conv('group', 'Проект KAVRO', [['user-alice', 'owner'], ['user-bob', 'admin'], ['user-carol', 'member']])
  say(group, 'user-alice', 'Добро пожаловать в группу', 200)
  say(group, 'user-bob', 'Спасибо!', 201)
  say(group, 'user-carol', 'Всем привет', 202)

  // A call history of alice and bob long enough for three pages of 50: every status in both
  // directions, audio and video, the answered ones with durations. Oldest first, as calls end.
  for (let i = SEEDED_CALLS - 1; i >= 0; i--) {
    const status = SEEDED_CALL_STATUSES[i % SEEDED_CALL_STATUSES.length]
    s.callHistory.push({
      call_id: SEEDED_CALL_ID_BASE + SEEDED_CALLS - i,
      call_type: i % 3 === 0 ? 'video' : 'audio',
      status,
      caller_id: i % 2 === 0 ? 'user-alice' : 'user-bob',
      participants: ['user-alice', 'user-bob'],
      // The newest a few minutes old, then one every five hours back.
      created_at: clock.iso(clock.now() - 4 * 60_000 - i * 5 * 3600_000),
      duration_seconds: status === 'completed' ? 5 + ((i * 37) % 900) : null,
    })
  }

  const ac = conv('direct', '', [['user-alice', 'member'], ['user-carol', 'member']])
  say(ac, 'user-carol', 'Алиса, привет', 300)

  // Communities: a public one of alice with text and voice channels, a private one of bob.
  const community = (name: string, description: string, owner: string, isPublic: boolean) => {
    const id = s.nextText('community')
    s.communities.set(id, { id, name, description, icon_url: '', is_public: isPublic, owner_id: owner, created_at: at(5) })
    s.members.set(id, new Map())
    const everyone = s.nextText('role')
    s.roles.set(everyone, { id: everyone, community_id: id, name: '@everyone', color: 0, position: 0, permissions: EVERYONE_DEFAULT, is_everyone: true, mentionable: false, show_separately: false, created_at: at(5) })
    return id
  }
  const join = (cid: string, userId: string, roleIds: string[] = []) =>
    s.members.get(cid)!.set(userId, { user_id: userId, role_ids: roleIds, nickname: '', joined_at: at(6) })
  const category = (cid: string, name: string, position: number) => {
    const id = s.nextText('category')
    s.categories.set(id, { id, community_id: cid, name, position })
    return id
  }
  const channel = (cid: string, name: string, type: 'text' | 'voice', categoryId: string | null, position: number) => {
    const id = s.nextText('channel')
    s.channels.set(id, { id, community_id: cid, name, type, category_id: categoryId, position })
    return id
  }

  const kavro = community('KAVRO Community', 'Сообщество разработчиков KAVRO', 'user-alice', true)
  const moderator = s.nextText('role')
  s.roles.set(moderator, { id: moderator, community_id: kavro, name: 'Модератор', color: 0x9333ea, position: 1, permissions: 4096 | 32 | 512 | 128, is_everyone: false, mentionable: true, show_separately: true, created_at: at(5) })
  join(kavro, 'user-alice')
  join(kavro, 'user-bob', [moderator])
  const textCat = category(kavro, 'Текстовые каналы', 0)
  const voiceCat = category(kavro, 'Голосовые каналы', 1)
  const general = channel(kavro, 'общий', 'text', textCat, 0)
  channel(kavro, 'новости', 'text', textCat, 1)
  channel(kavro, 'Общий', 'voice', voiceCat, 0)
  const chat = conv('community', 'общий', [['user-alice', 'member'], ['user-bob', 'member']], { community_id: kavro, channel_id: general })
  say(chat, 'user-alice', 'Добро пожаловать в сообщество!', 400)

  const club = community('Закрытый клуб', 'Только по приглашению', 'user-bob', false)
  join(club, 'user-bob')
  join(club, 'user-carol')
  const clubCat = category(club, 'Каналы', 0)
  channel(club, 'обсуждение', 'text', clubCat, 0)

  // A guest link with a fixed code, for the invite page in development.
  const inviteId = s.nextText('invite')
  s.invites.set(inviteId, {
    id: inviteId, code: 'welcome1', community_id: kavro, channel_id: general, guest_role_id: null,
    expires_at: clock.now() + 30 * 24 * 3600 * 1000, max_guests: 100, used_guests: 0, session_max_seconds: 3600,
    revoked: false, created_by: 'user-alice', created_at: at(7),
  })

  // Stickers: a built-in pack installed for everybody, another one in the catalogue only, alice's own
  // pack, and bob's packs that fill the catalogue past its first page of 30.
  const everybody = SEED_USERS.map((u) => u.id)
  const pack = (name: string, colours: [number, number, number][], installedFor: readonly string[], author = 'system') => {
    const id = s.next('pack')
    const stickers = colours.map((c, i) => {
      const mediaId = `seed-sticker-${id}-${i + 1}`
      s.media.set(mediaId, { id: mediaId, owner_id: author, bytes: discPng(128, c), mime_type: 'image/png', file_name: 'sticker.png', width: 128, height: 128, created_at: at(2) })
      return { id: s.next('sticker'), pack_id: id, media_id: mediaId, emoji: '', position: i, width: 128, height: 128 }
    })
    s.stickerPacks.set(id, { id, name, author_id: author, is_builtin: author === 'system', thumb_media_id: stickers[0].media_id, stickers, created_at: at(2) })
    for (const u of installedFor) s.stickerInstalls.set(u, [...(s.stickerInstalls.get(u) ?? []), id])
  }
  pack('Котики', [[240, 160, 40], [220, 90, 60], [120, 180, 70], [90, 90, 200]], everybody)
  pack('Смайлики', [[250, 210, 60], [60, 200, 200], [200, 60, 160]], [])
  pack('Мои стикеры', [[30, 150, 90], [180, 40, 40]], ['user-alice'], 'user-alice')
  for (let i = 1; i <= 30; i++) pack(`Набор ${i}`, [[(i * 37) % 256, (i * 91) % 256, (i * 53) % 256]], [], 'user-bob')

  // Passkeys of alice: one of this device and one roaming key, their ids with both characters
  // that only base64url has.
  s.passkeys.set('user-alice', SEEDED_PASSKEYS.map((p) => ({ ...p })))

  return s
}

export const SEEDED_PASSKEYS = [
  { id: 'pK3-vQ_9xLm2-Ab_Zw', name: 'Ноутбук', device_type: 'platform' },
  { id: 'Yk_7-Hn2_Wq-0sT', name: 'Ключ безопасности', device_type: 'cross-platform' },
] as const
