import type { App } from '../app.ts'
import { badRequest, conflict, forbidden, notFound } from '../http/errors.ts'
import type { Ctx, Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { idList, int, optStr, positiveId, str } from '../http/validate.ts'
import type { Conversation, GroupRole, Message, MessageType, Participant } from '../state/model.ts'
import { DEFAULT_GROUP_ADMIN_PERMISSIONS, GroupPerm, Perm } from '../state/model.ts'
import { conversationDto, messageDto, profileDto } from '../state/views.ts'
import { callerOf } from './common.ts'

export const CHAT = '/api/v1/chat'
const PIN_LIMIT = 5

export function hasGroupPermission(role: GroupRole | undefined, permissions: number, need: number): boolean {
  if (role === 'owner') return true
  if (role === 'admin') {
    if (permissions & GroupPerm.Administrator) return true
    return ((permissions | GroupPerm.AddMembers) & need) === need
  }
  return (GroupPerm.AddMembers & need) === need
}

function newParticipant(userId: string, role: GroupRole, at: string): Participant {
  return { user_id: userId, role, joined_at: at, last_read_id: 0, pinned: false, pin_order: null, hidden: false, cleared_before: 0 }
}

/** Shared by the REST routes, the guest entry and the control API. */
export class Conversations {
  constructor(private readonly app: App) {}

  private get s() {
    return this.app.state
  }

  /** A conversation the caller may read; 404 otherwise (its existence is not revealed). */
  readable(callerId: string, rawId: string): Conversation {
    const c = this.s.conversations.get(positiveId(rawId))
    if (!c || !this.app.hub.canRead(callerId, c)) throw notFound('Беседа не найдена')
    if (c.type === 'community') this.ensureParticipant(c, callerId)
    return c
  }

  ensureParticipant(c: Conversation, userId: string): Participant {
    let p = c.participants.get(userId)
    if (!p) {
      p = newParticipant(userId, 'member', this.app.clock.iso())
      c.participants.set(userId, p)
    }
    return p
  }

  canSend(callerId: string, c: Conversation): boolean {
    if (c.type !== 'community') return c.participants.has(callerId)
    const guest = this.s.guests.get(callerId)
    if (guest) return guest.channel_id === c.channel_id
    return this.s.can(c.community_id!, callerId, Perm.SendMessages, c.channel_id!)
  }

  canManageMessages(callerId: string, c: Conversation): boolean {
    if (c.type === 'group') {
      return hasGroupPermission(c.participants.get(callerId)?.role, c.admin_permissions, GroupPerm.ManageMessages)
    }
    if (c.type === 'community' && !this.s.guests.has(callerId)) {
      return this.s.can(c.community_id!, callerId, Perm.ManageMessages, c.channel_id!)
    }
    return false
  }

  emitUpdated(c: Conversation): void {
    this.app.hub.emitConversation(c, 'chat.conversation.updated', (viewer) => conversationDto(this.s, c, viewer))
  }

  /** Stores a message and tells the conversation; the sender has read everything up to it. */
  post(c: Conversation, senderId: string, fields: Partial<Message> & { type: MessageType; body: string }): Message {
    const now = this.app.clock.iso()
    const m: Message = {
      id: this.s.next('message'),
      conversation_id: c.id,
      sender_id: senderId,
      attachments: [],
      reply_to_id: null,
      client_message_id: null,
      is_edited: false,
      is_forwarded: false,
      forwarded_from_id: null,
      forwarded_from_name: null,
      duration_seconds: null,
      waveform_peaks: null,
      mime_type: null,
      transcript: null,
      reactions: new Map(),
      listened: false,
      deleted_for: new Set(),
      created_at: now,
      updated_at: now,
      ...fields,
    }
    this.s.thread(c.id).push(m)
    this.s.messages.set(m.id, m)
    this.ensureParticipant(c, senderId).last_read_id = m.id
    for (const p of c.participants.values()) p.hidden = false
    this.app.hub.emitConversation(c, 'chat.message.created', (viewer) => messageDto(this.s, m, viewer))
    this.emitUpdated(c)
    return m
  }

  channelConversation(communityId: string, channelId: string): Conversation {
    const existing = this.s.channelConversation(channelId)
    if (existing) return existing
    const ch = this.s.channels.get(channelId)!
    const c: Conversation = {
      id: this.s.next('conversation'),
      type: 'community',
      name: ch.name,
      avatar_media_id: null,
      created_by: this.s.communities.get(communityId)?.owner_id ?? '',
      participants: new Map(),
      community_id: communityId,
      channel_id: channelId,
      history_revision: 0,
      admin_permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS,
      created_at: this.app.clock.iso(),
    }
    this.s.conversations.set(c.id, c)
    return c
  }

  removeMessage(c: Conversation, m: Message): void {
    const t = this.s.thread(c.id)
    const i = t.indexOf(m)
    if (i >= 0) t.splice(i, 1)
    this.s.messages.delete(m.id)
  }
}

/** Look-ups shared by the chat routes. */
export function chatHelpers(app: App) {
  const s = () => app.state
  const caller = (ctx: Ctx) => callerOf(app, ctx)
  /** Members of direct and group chats only (not guests). */
  const account = (ctx: Ctx) => {
    const c = caller(ctx)
    if (!c.user) throw forbidden('Гостю это недоступно')
    return c.user
  }
  const message = (c: Conversation, raw: string, viewerId: string) => {
    const m = s().messages.get(positiveId(raw, 'messageId'))
    if (!m || m.conversation_id !== c.id || m.deleted_for.has(viewerId)) throw notFound('Сообщение не найдено')
    return m
  }
  const groupOnly = (c: Conversation) => {
    if (c.type !== 'group') throw badRequest('Доступно только в группах', 'not_a_group')
  }
  return { s, caller, account, message, groupOnly }
}

export function registerChatRoutes(r: Router, app: App, convs: Conversations): void {
  const { s, caller, account, groupOnly } = chatHelpers(app)

  // ---- conversations ----

  // A guest's list holds its channel's conversation.
  r.get(`${CHAT}/conversations`, (ctx) => {
    const me = caller(ctx)
    const list = [...s().conversations.values()]
      .filter((c) => c.participants.has(me.id) && !c.participants.get(me.id)!.hidden)
      .map((c) => conversationDto(s(), c, me.id))
      .sort((a, b) => (b.last_message_at ?? '').localeCompare(a.last_message_at ?? '') || b.id - a.id)
    return { data: [...list, ...paddingConversations(app.runtime.listPadding.get(me.id) ?? 0, app.clock.now())] }
  })

  r.post(`${CHAT}/conversations`, async (ctx) => {
    const me = account(ctx)
    const body = await ctx.json()
    const ids = [...new Set(idList(body, 'participant_ids'))].filter((id) => id !== me.id)
    for (const id of ids) if (!s().users.has(id)) throw notFound(`Пользователь ${id} не найден`)
    const at = app.clock.iso()
    if (body.type === 'group') {
      const name = str(body, 'name', { min: 1, max: 100 })
      if (ids.length === 0) throw badRequest('Добавьте хотя бы одного участника')
      const c: Conversation = {
        id: s().next('conversation'), type: 'group', name, avatar_media_id: null, created_by: me.id,
        participants: new Map([[me.id, newParticipant(me.id, 'owner', at)], ...ids.map((id) => [id, newParticipant(id, 'member', at)] as const)]),
        community_id: null, channel_id: null, history_revision: 0, admin_permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS, created_at: at,
      }
      s().conversations.set(c.id, c)
      convs.emitUpdated(c)
      return reply(201, conversationDto(s(), c, me.id))
    }
    if (ids.length !== 1) throw badRequest('Личная беседа — ровно с одним пользователем')
    const existing = s().directBetween(me.id, ids[0])
    if (existing) {
      existing.participants.get(me.id)!.hidden = false
      return conversationDto(s(), existing, me.id)
    }
    const c: Conversation = {
      id: s().next('conversation'), type: 'direct', name: '', avatar_media_id: null, created_by: me.id,
      participants: new Map([[me.id, newParticipant(me.id, 'member', at)], [ids[0], newParticipant(ids[0], 'member', at)]]),
      community_id: null, channel_id: null, history_revision: 0, admin_permissions: DEFAULT_GROUP_ADMIN_PERMISSIONS, created_at: at,
    }
    s().conversations.set(c.id, c)
    return reply(201, conversationDto(s(), c, me.id))
  })

  r.get(`${CHAT}/conversations/by-channel`, (ctx) => {
    const me = caller(ctx)
    const communityId = ctx.query.get('community_id') ?? ''
    const channelId = ctx.query.get('channel_id') ?? ''
    const ch = s().channels.get(channelId)
    // every channel has its chat, a voice channel's included
    if (!ch || ch.community_id !== communityId) throw notFound('Канал не найден')
    const c = convs.channelConversation(communityId, channelId)
    if (!app.hub.canRead(me.id, c)) throw notFound('Канал не найден')
    convs.ensureParticipant(c, me.id)
    return conversationDto(s(), c, me.id)
  })

  r.put(`${CHAT}/conversations/pins/order`, async (ctx) => {
    const me = account(ctx)
    const ids = idList(await ctx.json(), 'conversation_ids')
    ids.forEach((raw, i) => {
      const p = s().conversations.get(Number(raw))?.participants.get(me.id)
      if (p?.pinned) p.pin_order = i
    })
    return undefined
  })

  r.put(`${CHAT}/conversations/:id/pin`, (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const p = c.participants.get(me.id)!
    if (p.pinned) return undefined
    const pinned = [...s().conversations.values()].filter((x) => x.participants.get(me.id)?.pinned).length
    if (pinned >= PIN_LIMIT) throw conflict('pin_limit', 'Максимум 5 закреплённых бесед')
    p.pinned = true
    p.pin_order = pinned
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/pin`, (ctx) => {
    const me = account(ctx)
    const p = convs.readable(me.id, ctx.params.id).participants.get(me.id)!
    p.pinned = false
    p.pin_order = null
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id`, async (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const scope = (await ctx.json()).scope ?? 'for_me'
    if (scope !== 'for_me' && scope !== 'for_everyone') throw badRequest('Недопустимое значение «scope»')
    if (scope === 'for_me') {
      const p = c.participants.get(me.id)!
      const t = s().thread(c.id)
      p.hidden = true
      p.cleared_before = t.length ? t[t.length - 1].id : p.cleared_before
      app.hub.sendToUser(me.id, 'chat.conversation.deleted', { conversation_id: c.id })
      return undefined
    }
    const allowed =
      c.type === 'direct' ||
      (c.type === 'group' && hasGroupPermission(c.participants.get(me.id)?.role, c.admin_permissions, GroupPerm.ClearHistory))
    if (!allowed) throw forbidden('Недостаточно прав, чтобы удалить беседу у всех')
    app.hub.emitConversation(c, 'chat.conversation.deleted', () => ({ conversation_id: c.id }))
    for (const m of s().thread(c.id)) s().messages.delete(m.id)
    s().threads.delete(c.id)
    s().conversations.delete(c.id)
    return undefined
  })

  r.patch(`${CHAT}/conversations/:id`, async (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    groupOnly(c)
    if (!hasGroupPermission(c.participants.get(me.id)?.role, c.admin_permissions, GroupPerm.RenameGroup)) {
      throw forbidden('Недостаточно прав, чтобы изменить группу')
    }
    const body = await ctx.json()
    const name = optStr(body, 'name', { min: 1, max: 100 })
    if (name) c.name = name
    const avatar = optStr(body, 'avatar_media_id')
    if (avatar !== undefined) {
      if (avatar && !s().media.has(avatar)) throw notFound('Файл не найден')
      c.avatar_media_id = avatar || null
    }
    convs.emitUpdated(c)
    return undefined
  })

  r.post(`${CHAT}/conversations/:id/clear`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const allowed =
      c.type === 'direct' ||
      (c.type === 'group' && hasGroupPermission(c.participants.get(me.id)?.role, c.admin_permissions, GroupPerm.ClearHistory)) ||
      (c.type === 'community' && convs.canManageMessages(me.id, c))
    if (!allowed) throw forbidden('Недостаточно прав, чтобы очистить историю')
    for (const m of s().thread(c.id)) s().messages.delete(m.id)
    s().threads.set(c.id, [])
    c.history_revision++
    app.hub.emitConversation(c, 'chat.message.deleted', () => ({ conversation_id: c.id, message_id: 0 }))
    convs.emitUpdated(c)
    return undefined
  })

  // ---- participants and group administration ----

  r.get(`${CHAT}/conversations/:id/participants`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const data = [...c.participants.values()].map((p) => ({
      id: p.user_id,
      user_id: p.user_id,
      name: profileDto(s(), p.user_id, me.id)?.name ?? '',
      role: p.role,
      is_online: app.hub.isOnline(p.user_id),
      avatar_media_id: profileDto(s(), p.user_id, me.id)?.avatar_media_id ?? null,
    }))
    return { data }
  })

  r.post(`${CHAT}/conversations/:id/participants`, async (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    groupOnly(c)
    const ids = idList(await ctx.json(), 'participant_ids')
    for (const id of ids) if (!s().users.has(id)) throw notFound(`Пользователь ${id} не найден`)
    for (const id of ids) if (!c.participants.has(id)) c.participants.set(id, newParticipant(id, 'member', app.clock.iso()))
    convs.emitUpdated(c)
    return undefined
  })

  r.patch(`${CHAT}/conversations/:id/participants/:userId`, async (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    groupOnly(c)
    const role = (await ctx.json()).role
    if (role !== 'admin' && role !== 'member') throw badRequest('Роль — «admin» или «member»')
    if (!hasGroupPermission(c.participants.get(me.id)?.role, c.admin_permissions, GroupPerm.ManageRoles)) {
      throw forbidden('Недостаточно прав, чтобы менять роли')
    }
    const target = c.participants.get(ctx.params.userId)
    if (!target) throw notFound('Участник не найден')
    if (target.role === 'owner') throw forbidden('Роль владельца не меняется')
    target.role = role
    convs.emitUpdated(c)
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/participants/:userId`, (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    groupOnly(c)
    const target = c.participants.get(ctx.params.userId)
    if (!target) throw notFound('Участник не найден')
    const self = target.user_id === me.id
    const myRole = c.participants.get(me.id)?.role
    if (!self) {
      const may = target.role === 'member'
        ? hasGroupPermission(myRole, c.admin_permissions, GroupPerm.KickMembers)
        : myRole === 'owner' && target.role === 'admin'
      if (!may) throw forbidden('Недостаточно прав, чтобы удалить участника')
    }
    c.participants.delete(target.user_id)
    // An owner who leaves hands the group over to the longest-standing admin, else member.
    if (target.role === 'owner') {
      const heir = [...c.participants.values()].find((p) => p.role === 'admin') ?? [...c.participants.values()][0]
      if (heir) heir.role = 'owner'
    }
    app.hub.sendToUser(target.user_id, 'chat.conversation.deleted', { conversation_id: c.id })
    convs.emitUpdated(c)
    return undefined
  })

  r.get(`${CHAT}/conversations/:id/admin-permissions`, (ctx) => {
    const me = caller(ctx)
    return { permissions: convs.readable(me.id, ctx.params.id).admin_permissions }
  })

  r.put(`${CHAT}/conversations/:id/admin-permissions`, async (ctx) => {
    const me = account(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    groupOnly(c)
    if (c.participants.get(me.id)?.role !== 'owner') throw forbidden('Права администраторов меняет только владелец')
    c.admin_permissions = int(await ctx.json(), 'permissions', { min: 0, max: 127 })
    convs.emitUpdated(c)
    return { permissions: c.admin_permissions }
  })
}

/**
 * Made-up direct conversations after the real ones, older than any of them: a list as long as a
 * test asks for (ids from 1 000 000, each with a peer and a one-line last message of its own).
 */
function paddingConversations(count: number, now: number) {
  return Array.from({ length: count }, (_, i) => {
    const id = 1_000_000 + i
    const at = new Date(now - 86_400_000 * 365 - i * 60_000).toISOString()
    const peer = `user-pad-${i}`
    return {
      id,
      type: 'direct',
      name: `Собеседник ${i}`,
      peer_user_id: peer,
      avatar_media_id: null,
      unread_count: 0,
      is_pinned: false,
      pin_order: null,
      last_message_at: at,
      last_message: { id: id * 10, conversation_id: id, sender_id: peer, type: 'text', body: `сообщение ${i}`, created_at: at },
      history_revision: 0,
      community_id: null,
      channel_id: null,
      participants: [{ id: peer, name: `Собеседник ${i}`, avatar_media_id: null }],
    }
  })
}
