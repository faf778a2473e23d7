import type { App } from '../app.ts'
import { badRequest, conflict, forbidden } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { idList, optStr, queryInt, str, toInt } from '../http/validate.ts'
import type { Attachment, Conversation, Message, MessageType } from '../state/model.ts'
import { MESSAGE_TYPES, REACTION_KEYS } from '../state/model.ts'
import { messageDto, reactionsDto, visibleThread } from '../state/views.ts'
import { CHAT, chatHelpers, type Conversations } from './chat.ts'

const BODY_MAX = 4000
const REACTIONS_PER_USER = 2
const ATTACHMENT_TYPES = new Set(['image', 'video', 'audio', 'file', 'sticker'])

export function registerMessageRoutes(r: Router, app: App, convs: Conversations): void {
  const { s, caller, message } = chatHelpers(app)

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
}
