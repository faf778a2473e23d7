import type { App } from '../app.ts'
import { forbidden, notFound } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { idList, int, queryInt, str } from '../http/validate.ts'
import { profileDto } from '../state/views.ts'
import { CHAT, chatHelpers, type Conversations } from './chat.ts'

const REPORT_MAX = 4000

/** Presence, profiles, aliases, the socket ticket, call history and diagnostics of the chat service. */
export function registerPeopleRoutes(r: Router, app: App, convs: Conversations): void {
  const { s, caller, account } = chatHelpers(app)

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
      convs.post(c, me.id, { type: 'text', body: `Диагностика демонстрации экрана\n${JSON.stringify(report, null, 2).slice(0, REPORT_MAX - 40)}` })
    }
    return undefined
  })
}
