import { randomBytes } from 'node:crypto'
import type { App } from '../app.ts'
import { badRequest, conflict, forbidden, notFound } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { idList, optStr, queryInt, str, toInt } from '../http/validate.ts'
import type { Attachment, Conversation, Message, MessageType } from '../state/model.ts'
import { MESSAGE_TYPES, REACTION_KEYS } from '../state/model.ts'
import { discPng, imageSize } from '../state/png.ts'
import { messageDto, reactionsDto, visibleThread } from '../state/views.ts'
import { CHAT, chatHelpers, type Conversations } from './chat.ts'

const BODY_MAX = 4000
const REACTIONS_PER_USER = 2
const ATTACHMENT_TYPES = new Set(['image', 'video', 'audio', 'file', 'sticker'])

type Body = Record<string, unknown>

/** Stand-in media the control API makes when a test names no uploaded file. */
const MADE_MEDIA: Record<Attachment['type'], { mime: string; name: string }> = {
  image: { mime: 'image/png', name: 'image.png' },
  sticker: { mime: 'image/png', name: 'sticker.png' },
  video: { mime: 'video/mp4', name: 'video.mp4' },
  audio: { mime: 'audio/webm', name: 'voice.webm' },
  file: { mime: 'application/octet-stream', name: 'file.bin' },
}

/**
 * What a user does to messages, shared by the REST routes and the control API so that a test's
 * "another user" causes exactly the answers and events of the real route. Rights are checked
 * here; the caller has already established that the user may read the conversation.
 */
export class MessageOps {
  constructor(
    private readonly app: App,
    private readonly convs: Conversations,
  ) {}

  private get s() {
    return this.app.state
  }

  /**
   * Validates a send body and posts the message; a repeated client message id answers the saved
   * message. `makeMedia`: attachments without a media id get a generated file (control API only).
   */
  send(c: Conversation, senderId: string, body: Body, opts: { makeMedia?: boolean } = {}): { message: Message; created: boolean } {
    const text = optStr(body, 'body', { trim: false, max: BODY_MAX }) ?? ''
    const clientId = optStr(body, 'client_message_id', { max: 64 }) ?? null
    if (clientId) {
      const same = this.s.thread(c.id).find((m) => m.sender_id === senderId && m.client_message_id === clientId)
      if (same) return { message: same, created: false }
    }
    const attachments = this.readAttachments(senderId, body.attachments, opts.makeMedia === true)
    const type = (body.type ?? (opts.makeMedia ? impliedType(attachments) : 'text')) as MessageType
    if (!MESSAGE_TYPES.includes(type) || type === 'system') throw badRequest('Недопустимый тип сообщения')
    if (type === 'text' && !text.trim() && attachments.length === 0) throw badRequest('Пустое сообщение')
    if ((type === 'voice' || type === 'sticker') && attachments.length !== 1) throw badRequest('Нужно ровно одно вложение')
    let replyTo: number | null = null
    if (body.reply_to_message_id !== undefined && body.reply_to_message_id !== null) {
      replyTo = toInt(body.reply_to_message_id)
      const target = replyTo === null ? undefined : this.s.messages.get(replyTo)
      if (!target || target.conversation_id !== c.id) throw badRequest('Сообщение для ответа не найдено')
    }
    const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
    const message = this.convs.post(c, senderId, {
      type,
      body: type === 'text' ? text.trim() : text,
      attachments,
      reply_to_id: replyTo,
      client_message_id: clientId,
      duration_seconds: finite(body.duration_seconds),
      waveform_peaks: typeof body.waveform_peaks === 'string' ? body.waveform_peaks : null,
      mime_type: typeof body.mime_type === 'string' ? body.mime_type : null,
    })
    return { message, created: true }
  }

  edit(c: Conversation, m: Message, userId: string, text: string): void {
    if (m.sender_id !== userId) throw forbidden('Изменить можно только своё сообщение')
    m.body = text
    m.is_edited = true
    m.updated_at = this.app.clock.iso()
    this.app.hub.emitConversation(c, 'chat.message.updated', (viewer) => messageDto(this.s, m, viewer))
    this.convs.emitUpdated(c)
  }

  delete(c: Conversation, m: Message, userId: string, scope: unknown): void {
    if (scope === 'for_me') {
      m.deleted_for.add(userId)
      this.app.hub.sendToUser(userId, 'chat.message.deleted', { conversation_id: c.id, message_id: m.id })
      return
    }
    if (scope !== 'for_everyone') throw badRequest('Недопустимое значение «scope»')
    if (m.sender_id !== userId && !this.convs.canManageMessages(userId, c)) throw forbidden('Недостаточно прав, чтобы удалить сообщение')
    this.convs.removeMessage(c, m)
    this.app.hub.emitConversation(c, 'chat.message.deleted', () => ({ conversation_id: c.id, message_id: m.id }))
    this.convs.emitUpdated(c)
  }

  react(c: Conversation, m: Message, userId: string, emoji: string): void {
    if (!(REACTION_KEYS as readonly string[]).includes(emoji)) throw badRequest('Неизвестная реакция')
    const users = m.reactions.get(emoji) ?? []
    if (users.includes(userId)) return
    const mine = [...m.reactions.values()].filter((u) => u.includes(userId)).length
    if (mine >= REACTIONS_PER_USER) throw conflict('reaction_limit', 'Не больше двух реакций на сообщение')
    m.reactions.set(emoji, [...users, userId])
    this.emitReactions(c, m)
  }

  unreact(c: Conversation, m: Message, userId: string, emoji: string): void {
    const users = (m.reactions.get(emoji) ?? []).filter((u) => u !== userId)
    if (users.length) m.reactions.set(emoji, users)
    else m.reactions.delete(emoji)
    this.emitReactions(c, m)
  }

  /** Everything the user sees is read; the others hear of it once per new newest message. */
  markRead(c: Conversation, userId: string): void {
    const t = visibleThread(this.s, c, userId)
    const last = t[t.length - 1]
    const p = this.convs.ensureParticipant(c, userId)
    if (last && last.id > p.last_read_id) {
      p.last_read_id = last.id
      this.app.hub.emitConversation(c, 'chat.message.read', () => ({ conversation_id: c.id, message_id: last.id, user_id: userId }))
    }
  }

  /** Only a listener other than the sender marks a voice message listened, once. */
  markListened(c: Conversation, m: Message, userId: string): void {
    if (m.sender_id === userId || m.listened) return
    m.listened = true
    this.app.hub.emitConversation(c, 'chat.message.listened', () => ({ conversation_id: c.id, message_id: m.id }))
  }

  private emitReactions(c: Conversation, m: Message): void {
    this.app.hub.emitConversation(c, 'chat.reaction.updated', () => ({ conversation_id: c.id, message_id: m.id, reactions: reactionsDto(m, null) }))
  }

  private readAttachments(ownerId: string, raw: unknown, makeMedia: boolean): Attachment[] {
    if (raw === undefined || raw === null) return []
    if (!Array.isArray(raw)) throw badRequest('Поле «attachments» должно быть списком')
    if (raw.length > 10) throw badRequest('Не больше 10 вложений')
    return raw.map((a) => {
      if (typeof a !== 'object' || a === null) throw badRequest('Недопустимое вложение')
      const o = a as Body
      const t = (typeof o.type === 'string' && ATTACHMENT_TYPES.has(o.type) ? o.type : 'file') as Attachment['type']
      const named = typeof o.media_id === 'string' ? this.s.media.get(o.media_id) : undefined
      const media = named ?? (makeMedia && o.media_id === undefined ? this.makeMedia(ownerId, t, o) : undefined)
      if (!media) throw badRequest('Вложение не загружено')
      const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null)
      return {
        id: this.s.next('attachment'),
        media_id: media.id,
        type: t,
        file_name: typeof o.file_name === 'string' && o.file_name ? o.file_name : media.file_name,
        file_size: media.bytes.length,
        mime_type: typeof o.mime_type === 'string' && o.mime_type ? o.mime_type : media.mime_type,
        width: num(o.width) ?? media.width,
        height: num(o.height) ?? media.height,
        duration_seconds: num(o.duration_seconds),
        thumbnail_media_id: typeof o.thumbnail_media_id === 'string' && this.s.media.has(o.thumbnail_media_id) ? o.thumbnail_media_id : null,
      }
    })
  }

  /** A file for a test's attachment: a real PNG for pictures, `file_size` zero bytes otherwise. */
  private makeMedia(ownerId: string, type: Attachment['type'], o: Body) {
    const made = MADE_MEDIA[type]
    const mime = typeof o.mime_type === 'string' && o.mime_type ? o.mime_type : made.mime
    const size = typeof o.file_size === 'number' && Number.isInteger(o.file_size) && o.file_size >= 0 ? Math.min(o.file_size, 1 << 20) : 1024
    const bytes = mime.startsWith('image/png') ? discPng(64, [120, 90, 200]) : Buffer.alloc(size)
    const px = imageSize(bytes)
    const media = {
      id: `m_${randomBytes(12).toString('hex')}`,
      owner_id: ownerId,
      bytes,
      mime_type: mime,
      file_name: typeof o.file_name === 'string' && o.file_name ? o.file_name : made.name,
      width: px?.width ?? null,
      height: px?.height ?? null,
      created_at: this.app.clock.iso(),
    }
    this.s.media.set(media.id, media)
    return media
  }
}

/** The message type a client would send for these attachments. */
function impliedType(attachments: Attachment[]): MessageType {
  const first = attachments[0]?.type
  if (!first) return 'text'
  if (first === 'audio') return 'voice'
  return first
}

export function registerMessageRoutes(r: Router, app: App, convs: Conversations, ops: MessageOps): void {
  const { s, caller, message } = chatHelpers(app)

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
    const { message: m, created } = ops.send(c, me.id, await ctx.json())
    return reply(created ? 201 : 200, { data: messageDto(s(), m, me.id) })
  })

  r.put(`${CHAT}/conversations/:id/messages/:mid`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    ops.edit(c, m, me.id, str(await ctx.json(), 'body', { min: 1, max: BODY_MAX }))
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/messages/:mid`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    ops.delete(c, m, me.id, (await ctx.json()).scope ?? 'for_everyone')
    return undefined
  })

  r.post(`${CHAT}/conversations/:id/messages/:mid/reactions`, async (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    const m = message(c, ctx.params.mid, me.id)
    ops.react(c, m, me.id, str(await ctx.json(), 'emoji'))
    return undefined
  })

  r.delete(`${CHAT}/conversations/:id/messages/:mid/reactions/:emoji`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    ops.unreact(c, message(c, ctx.params.mid, me.id), me.id, ctx.params.emoji)
    return undefined
  })

  r.put(`${CHAT}/conversations/:id/read`, (ctx) => {
    const me = caller(ctx)
    ops.markRead(convs.readable(me.id, ctx.params.id), me.id)
    return undefined
  })

  r.put(`${CHAT}/conversations/:id/messages/:mid/listened`, (ctx) => {
    const me = caller(ctx)
    const c = convs.readable(me.id, ctx.params.id)
    ops.markListened(c, message(c, ctx.params.mid, me.id), me.id)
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

/** The conversation and message behind a message id, for the control API. */
export function messageById(app: App, raw: unknown): { c: Conversation; m: Message } {
  const id = toInt(raw)
  const m = id === null ? undefined : app.state.messages.get(id)
  const c = m ? app.state.conversations.get(m.conversation_id) : undefined
  if (!m || !c) throw notFound('Сообщение не найдено')
  return { c, m }
}
