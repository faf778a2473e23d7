import type { App, ProbeMode } from '../app.ts'
import { badRequest, notFound } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { bool, int, optStr, positiveId, str } from '../http/validate.ts'
import { discPng } from '../state/png.ts'
import { messageDto } from '../state/views.ts'
import type { Conversations } from './chat.ts'
import { messageById, type MessageOps } from './messages.ts'
import { updateProfile } from './users.ts'

const P = '/__control'
const MODES = new Set(['up', 'degraded', 'down', 'hang'])

/**
 * Test hooks, mounted only in the development service: no authentication, loopback only.
 * Users are named by {login} or {user_id}.
 */
export function registerControlRoutes(r: Router, app: App, convs: Conversations, ops: MessageOps): void {
  const s = () => app.state
  const userOf = (body: Record<string, unknown>, required = true) => {
    if (typeof body.user_id === 'string') {
      if (!s().users.has(body.user_id) && !s().guests.has(body.user_id)) throw notFound('Нет такого пользователя')
      return body.user_id
    }
    if (typeof body.login === 'string') {
      const u = s().findByLogin(body.login)
      if (!u) throw notFound('Нет такого пользователя')
      return u.id
    }
    if (required) throw badRequest('Укажите «login» или «user_id»')
    return null
  }
  const newest = <T extends { created_at?: number; expires_at: number }>(list: T[]) => list[list.length - 1]

  r.post(`${P}/reset`, async () => {
    await app.reset()
    return { ok: true }
  })

  r.get(`${P}/state`, () => ({
    requests: Object.fromEntries(app.counters),
    connections: app.hub.connectionCount(),
    hung_handshakes: app.hub.hungHandshakeCount(),
    frames: app.hub.stats,
    call_checks: [...s().callChecks.values()].map((c) => ({ check_id: c.check_id, phone: c.phone, status: c.status })),
    desktop_logins: [...s().desktopLogins.values()].map((d) => ({ login_token: d.login_token, status: d.status })),
    faults: app.faults.pending(),
    runtime: app.runtime,
    access_ttl_seconds: app.tokens.accessTtlSeconds,
    users: [...s().users.values()].map((u) => ({ id: u.id, login: u.login, phone: u.phone, nickname: u.nickname })),
  }))

  r.get(`${P}/requests`, (ctx) => {
    const key = `${(ctx.query.get('method') ?? 'GET').toUpperCase()} ${ctx.query.get('path') ?? ''}`
    return { count: app.counters.get(key) ?? 0 }
  })

  r.post(`${P}/clock/advance`, async (ctx) => {
    app.clock.advance(int(await ctx.json(), 'seconds', { min: 0 }) * 1000)
    // What the time ends, ends now (not at the next sweep).
    app.hub.endExpiredGuests()
    return { now: app.clock.iso() }
  })

  r.post(`${P}/config`, async (ctx) => {
    const body = await ctx.json()
    if (body.access_ttl_seconds !== undefined) app.tokens.accessTtlSeconds = int(body, 'access_ttl_seconds', { min: 1 })
    if (body.ring_timeout_ms !== undefined) app.config.ringTimeoutMs = int(body, 'ring_timeout_ms', { min: 10 })
    for (const [key, field] of [['health', 'health'], ['probe_a', 'probeA'], ['probe_b', 'probeB']] as const) {
      if (body[key] === undefined) continue
      if (!MODES.has(String(body[key]))) throw badRequest(`«${key}»: up, degraded, down или hang`)
      app.runtime[field] = body[key] as ProbeMode
    }
    return { runtime: app.runtime, access_ttl_seconds: app.tokens.accessTtlSeconds }
  })

  // Signalling faults of the calls; each field given replaces that switch, a reset clears them.
  r.post(`${P}/calls`, async (ctx) => {
    const body = await ctx.json()
    const calls = app.runtime.calls
    if (body.invite_echo_delay_ms !== undefined) calls.inviteEchoDelayMs = int(body, 'invite_echo_delay_ms', { min: 0, max: 600_000 })
    if (body.accept_delay_ms !== undefined) calls.acceptDelayMs = int(body, 'accept_delay_ms', { min: 0, max: 600_000 })
    calls.dropInviteEcho = bool(body, 'drop_invite_echo', calls.dropInviteEcho)
    return { invite_echo_delay_ms: calls.inviteEchoDelayMs, drop_invite_echo: calls.dropInviteEcho, accept_delay_ms: calls.acceptDelayMs }
  })

  // The screen-share reports the service has stored, oldest first.
  r.get(`${P}/diagnostics`, () => ({ reports: s().diagnostics.reports }))

  r.post(`${P}/faults`, async (ctx) => {
    const body = await ctx.json()
    app.faults.add({
      method: typeof body.method === 'string' ? body.method.toUpperCase() : undefined,
      path: str(body, 'path'),
      exact: body.exact === true,
      mediaId: typeof body.media_id === 'string' ? body.media_id : undefined,
      status: body.status === undefined ? undefined : int(body, 'status', { min: 100, max: 599 }),
      body: body.body,
      text: typeof body.text === 'string' ? body.text : undefined,
      delayMs: body.delay_ms === undefined ? undefined : int(body, 'delay_ms', { min: 0 }),
      drop: body.drop === true,
      hang: body.hang === true,
      passThrough: body.pass_through === true,
      times: int(body, 'times', { fallback: 1, min: 1 }),
    })
    return { pending: app.faults.pending().length }
  })

  r.delete(`${P}/faults`, () => {
    app.faults.clear()
    return undefined
  })

  // ---- sign-in helpers ----

  r.post(`${P}/login`, async (ctx) => {
    const id = userOf(await ctx.json())!
    return { ...app.tokens.issueSession(id), user_id: id }
  })

  r.post(`${P}/tokens/expire`, async (ctx) => {
    const body = await ctx.json()
    return { expired: app.tokens.expire(userOf(body, false), body.refresh === true) }
  })

  const callCheck = (body: Record<string, unknown>) => {
    const list = [...s().callChecks.values()]
    const found = typeof body.check_id === 'string'
      ? s().callChecks.get(body.check_id)
      : typeof body.phone === 'string'
        ? newest(list.filter((c) => c.phone === String(body.phone).replace(/[\s()-]/g, '')))
        : newest(list)
    if (!found) throw notFound('Проверка не найдена')
    return found
  }

  r.post(`${P}/callcheck/confirm`, async (ctx) => {
    const check = callCheck(await ctx.json())
    check.status = 401
    return { check_id: check.check_id, status: check.status }
  })

  r.post(`${P}/callcheck/status`, async (ctx) => {
    const body = await ctx.json()
    const check = callCheck(body)
    check.status = int(body, 'status')
    return { check_id: check.check_id, status: check.status }
  })

  const desktopLogin = (body: Record<string, unknown>) => {
    const found = typeof body.login_token === 'string' ? s().desktopLogins.get(body.login_token) : newest([...s().desktopLogins.values()])
    if (!found) throw notFound('Сессия входа не найдена')
    return found
  }

  r.post(`${P}/qr/approve`, async (ctx) => {
    const body = await ctx.json()
    const login = desktopLogin(body)
    login.user_id = userOf(body, false) ?? 'user-alice'
    login.status = body.status === 'claimed' ? 'claimed' : 'confirmed'
    return { login_token: login.login_token, status: login.status }
  })

  // `all`: every session still waiting, not only the newest (whichever one a page shows).
  r.post(`${P}/qr/expire`, async (ctx) => {
    const body = await ctx.json()
    if (body.all === true) {
      const waiting = [...s().desktopLogins.values()].filter((d) => d.status === 'pending')
      for (const d of waiting) d.status = 'expired'
      return { expired: waiting.length }
    }
    const login = desktopLogin(body)
    login.status = 'expired'
    return { login_token: login.login_token, status: login.status }
  })

  // ---- realtime ----

  // `count` frames back to back: the same one, or, from a `template` text, distinct ones in which
  // «{n}» is the frame's number (from `first`, 1 unless given) and «{pick}» the next item of
  // `pick`, in turn (a burst of messages over several conversations, say).
  r.post(`${P}/ws/push`, async (ctx) => {
    const body = await ctx.json()
    const userId = userOf(body, false) ?? undefined
    const count = body.count === undefined ? 1 : int(body, 'count', { min: 1, max: 1_000_000 })
    let frameAt: (i: number) => string
    if (typeof body.template === 'string') {
      const parts = body.template.split(/(\{n\}|\{pick\})/)
      const first = int(body, 'first', { fallback: 1 })
      const pick = Array.isArray(body.pick) ? body.pick.map(String) : []
      if (parts.includes('{pick}') && pick.length === 0) throw badRequest('«pick»: список значений для «{pick}»')
      frameAt = (i) =>
        parts.map((p) => (p === '{n}' ? String(first + i) : p === '{pick}' ? pick[i % pick.length] : p)).join('')
    } else {
      const text = typeof body.raw === 'string' ? body.raw : JSON.stringify({ event: str(body, 'event'), ...('data' in body ? { data: body.data } : {}) })
      frameAt = () => text
    }
    let reached = 0
    for (let i = 0; i < count; i++) reached = app.hub.pushRaw(frameAt(i), userId)
    return { sockets: reached }
  })

  r.post(`${P}/ws/drop`, async (ctx) => {
    const body = await ctx.json()
    const code = body.code === undefined ? 1012 : int(body, 'code', { min: 0, max: 4999 })
    return { dropped: app.hub.drop(userOf(body, false) ?? undefined, code) }
  })

  // Sockets stay refused for a while, as while the service restarts; tickets are still issued.
  r.post(`${P}/ws/refuse`, async (ctx) => {
    const ms = int(await ctx.json(), 'ms', { min: 0, max: 600_000 })
    app.hub.refuseUntil = Date.now() + ms
    return { until: new Date(app.hub.refuseUntil).toISOString() }
  })

  // The user's list answer carries this many made-up conversations after the real ones (0: none).
  r.post(`${P}/conversations/padding`, async (ctx) => {
    const body = await ctx.json()
    const userId = userOf(body, true)!
    const count = int(body, 'count', { min: 0, max: 200_000 })
    app.runtime.listPadding.set(userId, count)
    return { count }
  })

  // Socket openings get no answer for that long: the handshake of each stays unanswered for ever.
  r.post(`${P}/ws/hang`, async (ctx) => {
    const ms = int(await ctx.json(), 'ms', { min: 0, max: 600_000 })
    app.hub.hangUntil = Date.now() + ms
    return { until: new Date(app.hub.hangUntil).toISOString() }
  })

  // The user's sockets (everybody's without a user), open now or later, send nothing and answer
  // nothing — no event, no pong — while they stay open; `silent: false` ends it.
  r.post(`${P}/ws/silence`, async (ctx) => {
    const body = await ctx.json()
    const silent = bool(body, 'silent', true)
    app.hub.setSilent(userOf(body, false) ?? undefined, silent)
    return { silent }
  })

  // ---- data ----

  // What another user does, through the same code as the real routes: the same checks, answers
  // and events. Messages are named by id alone.

  // A member of the conversation, or (only for sending, as tests have always been able to) a user
  // who is made one.
  r.post(`${P}/messages`, async (ctx) => {
    const body = await ctx.json()
    const sender = userOf(body)!
    const c = s().conversations.get(positiveId(String(body.conversation_id ?? ''), 'conversation_id'))
    if (!c) throw notFound('Беседа не найдена')
    convs.ensureParticipant(c, sender)
    const { message: m } = ops.send(c, sender, body, { makeMedia: true })
    return { id: m.id, data: messageDto(s(), m, sender) }
  })

  /** A user who may read the message's conversation, and the message. */
  const actor = (body: Record<string, unknown>) => {
    const userId = userOf(body)!
    const { c, m } = messageById(app, body.message_id)
    if (!app.hub.canRead(userId, c) || m.deleted_for.has(userId)) throw notFound('Сообщение не найдено')
    return { userId, c, m }
  }

  r.post(`${P}/messages/edit`, async (ctx) => {
    const body = await ctx.json()
    const { userId, c, m } = actor(body)
    ops.edit(c, m, userId, str(body, 'body', { min: 1, max: 4000 }))
    return undefined
  })

  r.post(`${P}/messages/delete`, async (ctx) => {
    const body = await ctx.json()
    const { userId, c, m } = actor(body)
    ops.delete(c, m, userId, body.scope ?? 'for_everyone')
    return undefined
  })

  r.post(`${P}/messages/react`, async (ctx) => {
    const body = await ctx.json()
    const { userId, c, m } = actor(body)
    ops.react(c, m, userId, str(body, 'emoji'))
    return undefined
  })

  r.post(`${P}/messages/unreact`, async (ctx) => {
    const body = await ctx.json()
    const { userId, c, m } = actor(body)
    ops.unreact(c, m, userId, str(body, 'emoji'))
    return undefined
  })

  r.post(`${P}/messages/listened`, async (ctx) => {
    const { userId, c, m } = actor(await ctx.json())
    ops.markListened(c, m, userId)
    return undefined
  })

  r.post(`${P}/read`, async (ctx) => {
    const body = await ctx.json()
    const userId = userOf(body)!
    const c = s().conversations.get(positiveId(String(body.conversation_id ?? ''), 'conversation_id'))
    if (!c || !app.hub.canRead(userId, c)) throw notFound('Беседа не найдена')
    ops.markRead(c, userId)
    return undefined
  })

  r.post(`${P}/presence`, async (ctx) => {
    const body = await ctx.json()
    const userId = userOf(body)!
    if (body.online !== true && body.online !== false && body.online !== null) throw badRequest('«online»: true, false или null')
    const lastSeen = optStr(body, 'last_seen_at') ?? undefined
    if (lastSeen !== undefined && Number.isNaN(Date.parse(lastSeen))) throw badRequest('«last_seen_at» — время ISO')
    app.hub.setPresence(userId, body.online, lastSeen)
    return { user_id: userId, is_online: app.hub.isOnline(userId) }
  })

  // `new_avatar: true` gives the user a freshly made picture as avatar.
  r.post(`${P}/profile`, async (ctx) => {
    const body = await ctx.json()
    const user = s().users.get(userOf(body)!)
    if (!user) throw notFound('Нет такого пользователя')
    const fields: Record<string, unknown> = { ...body }
    delete fields.login
    delete fields.user_id
    delete fields.new_avatar
    if (body.new_avatar === true) {
      const n = s().next('control-avatar')
      const id = `m_avatar_${n}`
      const shade = (n * 47) % 200
      s().media.set(id, { id, owner_id: user.id, bytes: discPng(64, [shade, 100, 220 - shade]), mime_type: 'image/png', file_name: 'avatar.png', width: 64, height: 64, created_at: app.clock.iso() })
      fields.avatar_media_id = id
    }
    updateProfile(app, user, fields)
    return { user_id: user.id, avatar_media_id: user.avatar_media_id }
  })

  r.post(`${P}/contacts/edge`, async (ctx) => {
    const body = await ctx.json()
    const from = userOf({ login: body.from })!
    const to = userOf({ login: body.to })!
    s().addEdge(from, to)
    app.hub.sendToUser(to, 'contacts.edge.incoming', { owner_id: from })
    return undefined
  })

  r.post(`${P}/voice`, async (ctx) => {
    const body = await ctx.json()
    const channelId = str(body, 'channel_id')
    if (!Array.isArray(body.user_ids)) throw badRequest('Поле «user_ids» должно быть списком')
    s().voicePresence.set(channelId, body.user_ids.map(String))
    app.hub.emitVoice(channelId)
    return undefined
  })

  // A crowded community: `channels` more text channels (without a category, after the others) and
  // `members` made-up members (`user-crowd-N`, not users of the service: nobody answers for them).
  r.post(`${P}/community/crowd`, async (ctx) => {
    const body = await ctx.json()
    const communityId = str(body, 'community_id')
    const members = s().members.get(communityId)
    if (!s().communities.has(communityId) || !members) throw notFound('Сообщество не найдено')
    const channels = int(body, 'channels', { fallback: 0, min: 0, max: 50_000 })
    const people = int(body, 'members', { fallback: 0, min: 0, max: 200_000 })
    const at = app.clock.iso()
    for (let i = 1; i <= channels; i++) {
      const id = s().nextText('channel')
      s().channels.set(id, { id, community_id: communityId, name: `канал-${i}`, type: 'text', category_id: null, position: 1000 + i })
    }
    for (let i = 1; i <= people; i++) {
      const userId = `user-crowd-${i}`
      members.set(userId, { user_id: userId, role_ids: [], nickname: `участник-${i}`, joined_at: at })
    }
    return { channels: [...s().channels.values()].filter((c) => c.community_id === communityId).length, members: members.size }
  })

  // The media room's word of a departure, as a media server's webhook tells the real service: the
  // room is the voice channel, and who left it is no longer listed there.
  r.post(`${P}/media-room/webhook`, async (ctx) => {
    const body = await ctx.json()
    if (body.event !== 'participant_left') return undefined
    const field = (v: unknown, key: string) => String((v as Record<string, unknown> | null)?.[key] ?? '')
    const channelId = field(body.room, 'name')
    const identity = field(body.participant, 'identity')
    const users = s().voicePresence.get(channelId)
    const i = users?.indexOf(identity) ?? -1
    if (users && i >= 0) {
      users.splice(i, 1)
      app.hub.emitVoice(channelId)
    }
    return undefined
  })
}
