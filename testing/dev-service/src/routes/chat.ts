import type { App } from '../app.ts'
import { badRequest, conflict, forbidden, notFound } from '../http/errors.ts'
import type { Ctx, Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { idList, int, optStr, positiveId, queryInt, str, toInt } from '../http/validate.ts'
import type { Attachment, Conversation, GroupRole, Message, MessageType, Participant } from '../state/model.ts'
import { DEFAULT_GROUP_ADMIN_PERMISSIONS, GroupPerm, MESSAGE_TYPES, Perm, REACTION_KEYS } from '../state/model.ts'
import { conversationDto, messageDto, profileDto, reactionsDto, visibleThread } from '../state/views.ts'
import { callerOf } from './common.ts'

export const CHAT = '/api/v1/chat'
const BODY_MAX = 4000
const PIN_LIMIT = 5
const REACTIONS_PER_USER = 2
const ATTACHMENT_TYPES = new Set(['image', 'video', 'audio', 'file', 'sticker'])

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

export function registerChatRoutes(r: Router, app: App, convs: Conversations): void {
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

  // ---- conversations ----

  // A guest's list holds its channel's conversation.
  r.get(`${CHAT}/conversations`, (ctx) => {
    const me = caller(ctx)
    const list = [...s().conversations.values()]
      .filter((c) => c.participants.has(me.id) && !c.participants.get(me.id)!.hidden)
      .map((c) => conversationDto(s(), c, me.id))
      .sort((a, b) => (b.last_message_at ?? '').localeCompare(a.last_message_at ?? '') || b.id - a.id)
    return { data: list }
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
    if (!ch || ch.community_id !== communityId || ch.type !== 'text') throw notFound('Канал не найден')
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

  // ---- messages ----

  r.get(`${CHAT}/conversations/:id/messages`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const limit = queryInt(ctx.query, 'limit', 50, 1, 200)
    const before = queryInt(ctx.query, 'before_id', 0, 0, Number.MAX_SAFE_INTEGER)
    const all = visibleThread(s(), c, me.id).filter((m) => before <= 0 || m.id < before)
    const page = all.slice(Math.max(0, all.length - limit)).reverse()
    return { data: page.map((m) => messageDto(s(), m, me.id)), meta: { has_more: all.length > limit } }
  })

  r.post(`${CHAT}/conversations/:id/messages`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    if (!convs.canSend(me.id, c)) throw forbidden('Недостаточно прав, чтобы писать сюда')
    const body = await ctx.json()
    const text = optStr(body, 'body', { trim: false, max: BODY_MAX }) ?? ''
    const type = (body.type ?? 'text') as MessageType
    if (!MESSAGE_TYPES.includes(type) || type === 'system') throw badRequest('Недопустимый тип сообщения')
    const clientId = optStr(body, 'client_message_id', { max: 64 }) ?? null
    if (clientId) {
      // A repeated send of the same message answers the saved one.
      const same = s().thread(c.id).find((m) => m.sender_id === me.id && m.client_message_id === clientId)
      if (same) return { data: messageDto(s(), same, me.id) }
    }
    const attachments = readAttachments(body.attachments)
    if (type === 'text' && !text.trim() && attachments.length === 0) throw badRequest('Пустое сообщение')
    if ((type === 'voice' || type === 'sticker') && attachments.length !== 1) throw badRequest('Нужно ровно одно вложение')
    let replyTo: number | null = null
    if (body.reply_to_message_id !== undefined && body.reply_to_message_id !== null) {
      replyTo = toInt(body.reply_to_message_id)
      const target = replyTo === null ? undefined : s().messages.get(replyTo)
      if (!target || target.conversation_id !== c.id) throw badRequest('Сообщение для ответа не найдено')
    }
    const m = convs.post(c, me.id, {
      type,
      body: type === 'text' ? text.trim() : text,
      attachments,
      reply_to_id: replyTo,
      client_message_id: clientId,
      duration_seconds: typeof body.duration_seconds === 'number' && Number.isFinite(body.duration_seconds) ? body.duration_seconds : null,
      waveform_peaks: typeof body.waveform_peaks === 'string' ? body.waveform_peaks : null,
      mime_type: typeof body.mime_type === 'string' ? body.mime_type : null,
    })
    return reply(201, { data: messageDto(s(), m, me.id) })

    function readAttachments(raw: unknown): Attachment[] {
      if (raw === undefined || raw === null) return []
      if (!Array.isArray(raw)) throw badRequest('Поле «attachments» должно быть списком')
      if (raw.length > 10) throw badRequest('Не больше 10 вложений')
      return raw.map((a) => {
        if (typeof a !== 'object' || a === null) throw badRequest('Недопустимое вложение')
        const o = a as Record<string, unknown>
        const media = typeof o.media_id === 'string' ? s().media.get(o.media_id) : undefined
        if (!media) throw badRequest('Вложение не загружено')
        const t = typeof o.type === 'string' && ATTACHMENT_TYPES.has(o.type) ? o.type : 'file'
        const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null)
        return {
          id: s().next('attachment'),
          media_id: media.id,
          type: t as Attachment['type'],
          file_name: typeof o.file_name === 'string' && o.file_name ? o.file_name : media.file_name,
          file_size: media.bytes.length,
          mime_type: typeof o.mime_type === 'string' && o.mime_type ? o.mime_type : media.mime_type,
          width: num(o.width) ?? media.width,
          height: num(o.height) ?? media.height,
          duration_seconds: num(o.duration_seconds),
          thumbnail_media_id: typeof o.thumbnail_media_id === 'string' && s().media.has(o.thumbnail_media_id) ? o.thumbnail_media_id : null,
        }
      })
    }
  })

  r.put(`${CHAT}/conversations/:id/messages/:mid`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    if (m.sender_id !== me.id) throw forbidden('Изменить можно только своё сообщение')
    m.body = str(await ctx.json(), 'body', { min: 1, max: BODY_MAX })
    m.is_edited = true
    m.updated_at = app.clock.iso()
    app.hub.emitConversation(c, 'chat.message.updated', (viewer) => messageDto(s(), m, viewer))
    convs.emitUpdated(c)
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/messages/:mid`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    const scope = (await ctx.json()).scope ?? 'for_everyone'
    if (scope === 'for_me') {
      m.deleted_for.add(me.id)
      app.hub.sendToUser(me.id, 'chat.message.deleted', { conversation_id: c.id, message_id: m.id })
      return undefined
    }
    if (scope !== 'for_everyone') throw badRequest('Недопустимое значение «scope»')
    if (m.sender_id !== me.id && !convs.canManageMessages(me.id, c)) throw forbidden('Недостаточно прав, чтобы удалить сообщение')
    convs.removeMessage(c, m)
    app.hub.emitConversation(c, 'chat.message.deleted', () => ({ conversation_id: c.id, message_id: m.id }))
    convs.emitUpdated(c)
    return undefined
  })

  const emitReactions = (c: Conversation, m: Message) =>
    app.hub.emitConversation(c, 'chat.reaction.updated', () => ({ conversation_id: c.id, message_id: m.id, reactions: reactionsDto(m, null) }))

  r.post(`${CHAT}/conversations/:id/messages/:mid/reactions`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    const emoji = str(await ctx.json(), 'emoji')
    if (!(REACTION_KEYS as readonly string[]).includes(emoji)) throw badRequest('Неизвестная реакция')
    const users = m.reactions.get(emoji) ?? []
    if (users.includes(me.id)) return undefined
    const mine = [...m.reactions.values()].filter((u) => u.includes(me.id)).length
    if (mine >= REACTIONS_PER_USER) throw conflict('reaction_limit', 'Не больше двух реакций на сообщение')
    m.reactions.set(emoji, [...users, me.id])
    emitReactions(c, m)
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/messages/:mid/reactions/:emoji`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    const users = (m.reactions.get(ctx.params.emoji) ?? []).filter((u) => u !== me.id)
    if (users.length) m.reactions.set(ctx.params.emoji, users)
    else m.reactions.delete(ctx.params.emoji)
    emitReactions(c, m)
    return undefined
  })

  r.put(`${CHAT}/conversations/:id/read`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const t = visibleThread(s(), c, me.id)
    const last = t[t.length - 1]
    const p = convs.ensureParticipant(c, me.id)
    if (last && last.id > p.last_read_id) {
      p.last_read_id = last.id
      app.hub.emitConversation(c, 'chat.message.read', () => ({ conversation_id: c.id, message_id: last.id, user_id: me.id }))
    }
    return undefined
  })

  r.put(`${CHAT}/conversations/:id/messages/:mid/listened`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    if (m.sender_id !== me.id && !m.listened) {
      m.listened = true
      app.hub.emitConversation(c, 'chat.message.listened', () => ({ conversation_id: c.id, message_id: m.id }))
    }
    return undefined
  })

  r.post(`${CHAT}/conversations/:id/messages/:mid/transcribe`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    if (m.type !== 'voice' && m.type !== 'video_circle') throw badRequest('Расшифровать можно только голосовое сообщение')
    // The text arrives later as an update, as from a real recogniser.
    setTimeout(() => {
      if (!s().messages.has(m.id)) return
      m.transcript = `Расшифровка голосового сообщения (${m.duration_seconds ?? 0} с)`
      app.hub.emitConversation(c, 'chat.message.updated', () => ({ conversation_id: c.id, message_id: m.id, transcript: m.transcript }))
    }, 50)
    return reply(202, { status: 'queued' })
  })

  r.post(`${CHAT}/conversations/:id/forward`, async (ctx) => {
    const me = caller(ctx)
    const target = convs.readable(me.id, ctx.params.id)
    if (!convs.canSend(me.id, target)) throw forbidden('Недостаточно прав, чтобы писать сюда')
    const body = await ctx.json()
    const source = convs.readable(me.id, String(body.source_conversation_id ?? ''))
    const ids = idList(body, 'message_ids')
    if (ids.length === 0 || ids.length > 100) throw badRequest('От 1 до 100 сообщений')
    const originals = ids.map((id) => message(source, id, me.id))
    for (const o of originals) {
      convs.post(target, me.id, {
        type: o.type,
        body: o.body,
        attachments: o.attachments.map((a) => ({ ...a, id: s().next('attachment') })),
        is_forwarded: true,
        forwarded_from_id: o.forwarded_from_id ?? o.sender_id,
        forwarded_from_name: o.forwarded_from_name ?? s().displayName(o.sender_id),
        duration_seconds: o.duration_seconds,
        waveform_peaks: o.waveform_peaks,
        mime_type: o.mime_type,
      })
    }
    return undefined
  })

  r.get(`${CHAT}/conversations/:id/attachments`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const kind = ctx.query.get('kind') ?? 'media'
    const limit = queryInt(ctx.query, 'limit', 30, 1, 100)
    const cursor = queryInt(ctx.query, 'cursor', 0, 0, Number.MAX_SAFE_INTEGER)
    const wanted = (a: Attachment) =>
      kind === 'media' ? a.type === 'image' || a.type === 'video' : kind === 'voice' ? a.type === 'audio' : a.type === 'file'
    const items = visibleThread(s(), c, me.id)
      .flatMap((m) => m.attachments.filter(wanted).map((a) => ({ ...a, message_id: m.id, created_at: m.created_at })))
      .filter((a) => cursor <= 0 || a.id < cursor)
      .sort((a, b) => b.id - a.id)
    const page = items.slice(0, limit)
    return { data: page, meta: { next_cursor: items.length > limit ? String(page[page.length - 1].id) : null } }
  })

  // ---- people ----

  r.post(`${CHAT}/users/presence`, async (ctx) => {
    caller(ctx)
    const ids = idList(await ctx.json(), 'user_ids').slice(0, 500)
    const data = ids.map((id) => ({
      user_id: id,
      is_online: app.hub.isOnline(id),
      last_seen_at: app.hub.isOnline(id) ? null : (s().users.get(id)?.last_seen_at ?? null),
    }))
    return { data }
  })

  r.post(`${CHAT}/users/profiles`, async (ctx) => {
    const me = caller(ctx)
    const ids = idList(await ctx.json(), 'user_ids').slice(0, 200)
    return { data: ids.map((id) => profileDto(s(), id, me.id)).filter((p) => p !== null) }
  })

  r.get(`${CHAT}/contacts/aliases`, (ctx) => {
    const me = account(ctx)
    return { aliases: [...(s().aliases.get(me.id) ?? new Map())].map(([user_id, alias]) => ({ user_id, alias })) }
  })

  r.put(`${CHAT}/contacts/aliases/:userId`, async (ctx) => {
    const me = account(ctx)
    const alias = str(await ctx.json(), 'alias', { min: 1, max: 40 })
    if (!s().users.has(ctx.params.userId)) throw notFound('Пользователь не найден')
    let map = s().aliases.get(me.id)
    if (!map) s().aliases.set(me.id, (map = new Map()))
    map.set(ctx.params.userId, alias)
    return undefined
  })

  r.delete(`${CHAT}/contacts/aliases/:userId`, (ctx) => {
    s().aliases.get(account(ctx).id)?.delete(ctx.params.userId)
    return undefined
  })

  r.post(`${CHAT}/ws-ticket`, (ctx) => ({ ticket: app.hub.issueTicket(caller(ctx).id) }))

  // ---- calls and diagnostics ----

  r.get(`${CHAT}/call-history`, (ctx) => {
    const me = account(ctx)
    const peer = ctx.query.get('peer_user_id') ?? ''
    const limit = queryInt(ctx.query, 'limit', 50, 1, 200)
    const offset = queryInt(ctx.query, 'offset', 0, 0, Number.MAX_SAFE_INTEGER)
    const all = s().callHistory
      .filter((h) => h.participants.includes(me.id) && (!peer || h.participants.includes(peer)))
      .reverse()
    return {
      data: all.slice(offset, offset + limit).map(({ participants: _p, ...rest }) => rest),
      total: all.length,
    }
  })

  r.get(`${CHAT}/diagnostics/status`, (ctx) => {
    const me = account(ctx)
    const d = s().diagnostics
    return { is_admin: me.is_admin, enabled: d.enabled, conversation_id: d.conversation_id }
  })

  r.post(`${CHAT}/diagnostics/config`, async (ctx) => {
    const me = account(ctx)
    if (!me.is_admin) throw forbidden()
    const id = int(await ctx.json(), 'conversation_id', { min: 1 })
    convs.readable(me.id, String(id))
    Object.assign(s().diagnostics, { enabled: true, conversation_id: id })
    return undefined
  })

  r.delete(`${CHAT}/diagnostics/config`, (ctx) => {
    if (!account(ctx).is_admin) throw forbidden()
    Object.assign(s().diagnostics, { enabled: false, conversation_id: null })
    return undefined
  })

  // A report goes to the configured conversation as a message of its sender, when switched on.
  r.post(`${CHAT}/diagnostics`, async (ctx) => {
    const me = account(ctx)
    const report = await ctx.json()
    const d = s().diagnostics
    d.reports.push({ user_id: me.id, at: app.clock.iso(), report })
    const c = d.enabled && d.conversation_id ? s().conversations.get(d.conversation_id) : undefined
    if (c && c.participants.has(me.id)) {
      convs.post(c, me.id, { type: 'text', body: `Диагностика демонстрации экрана\n${JSON.stringify(report, null, 2).slice(0, BODY_MAX - 40)}` })
    }
    return undefined
  })
}
